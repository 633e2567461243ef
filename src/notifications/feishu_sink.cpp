/*
 * Delivers events to Feishu without blocking the caller. deliver puts the event on a queue under
 * the mutex and starts a pool job only while fewer than kMaxSenders jobs are running. Each job
 * drains the queue one event at a time through notify_feishu_event. The queue check and the sender
 * count are both changed under the same lock, so every queued event is either picked up by a
 * running sender or causes a new one to start.
 */
#include "notifications/feishu_sink.h"

#include <deque>
#include <exception>
#include <mutex>

#include "base/log.h"
#include "base/white_space.h"
#include "notifications/event_cards.h"
#include "notifications/feishu_config.h"
#include "runtime/worker_pool.h"

namespace zyq::notifications {
namespace {

auto log() { return logger("zyq_qorvel_lib::notifications"); }

// Blocking posts hold pool threads that runs need too, so a robot that hangs may keep
// only a few of them; further events wait here for a free sender.
constexpr int kMaxSenders = 4;

class FeishuNotificationSink final : public NotificationSink,
                                     public std::enable_shared_from_this<FeishuNotificationSink> {
 public:
  FeishuNotificationSink(WorkerPool& pool, AppStorage storage, FeishuPostOptions options)
      : pool_(pool), storage_(std::move(storage)), options_(options) {}

  void deliver(NotificationEvent event) override {
    // Starters call this under their own locks: it only queues, and nothing it meets
    // may reach them.
    try {
      std::lock_guard lock(mu_);
      pending_.push_back(std::move(event));
      // With the sender limit reached, the event simply waits in the queue; a running sender's
      // loop will reach it.
      if (senders_ >= kMaxSenders) return;
      // The job holds a shared pointer to the sink, so the sink stays alive while any job is
      // running.
      auto self = shared_from_this();
      // The count rises only if the pool took the job. If spawn refuses, the event stays queued
      // for a later sender.
      if (pool_.spawn([self] { self->send_pending(); })) ++senders_;
    } catch (...) {
    }
  }

 private:
  void send_pending() {
    const auto stop = pool_.stop_token();
    for (;;) {
      NotificationEvent event;
      {
        std::lock_guard lock(mu_);
        // A stop request drops every queued event. The count is lowered under the same lock as
        // deliver's check, so a later deliver will start a fresh sender.
        if (pending_.empty() || stop.stop_requested()) {
          pending_.clear();
          --senders_;
          return;
        }
        event = std::move(pending_.front());
        pending_.pop_front();
      }
      // The outcome is ignored here because notify_feishu_event already logs a failed post.
      try {
        (void)notify_feishu_event(storage_, event, options_);
      } catch (const std::exception& e) {
        log()->warn("feishu notification task failed: {}", e.what());
      }
    }
  }

  WorkerPool& pool_;
  const AppStorage storage_;
  const FeishuPostOptions options_;
  std::mutex mu_;
  std::deque<NotificationEvent> pending_;
  int senders_ = 0;
};

}  // namespace

NotifyOutcome notify_feishu_event(const AppStorage& storage, const NotificationEvent& event,
                                  const FeishuPostOptions& options) {
  auto config = load_feishu_config(storage);
  // Unreadable settings end silently as skipped, like empty ones.
  if (!config.ok()) return NotifyOutcome::skipped;
  // An address or secret made only of white space counts as empty; the post itself uses the stored
  // values as they are.
  if (trim_white_space(config->webhook_url).empty() || trim_white_space(config->secret).empty()) {
    return NotifyOutcome::skipped;
  }
  if (!event_enabled(config->event_settings, event)) return NotifyOutcome::skipped;
  auto posted =
      post_feishu_card(build_event_card(event), config->webhook_url, config->secret, options);
  if (!posted.ok()) {
    log()->warn("feishu notification was not delivered: {}", posted.error().full());
    return NotifyOutcome::failed;
  }
  return NotifyOutcome::sent;
}

std::shared_ptr<NotificationSink> make_feishu_notification_sink(WorkerPool& pool,
                                                                AppStorage storage,
                                                                FeishuPostOptions options) {
  return std::make_shared<FeishuNotificationSink>(pool, std::move(storage), options);
}

}  // namespace zyq::notifications
