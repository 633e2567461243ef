#include "notifications/feishu_sink.h"

#include <exception>

#include "base/log.h"
#include "base/white_space.h"
#include "notifications/event_cards.h"
#include "notifications/feishu_config.h"
#include "runtime/worker_pool.h"

namespace zyq::notifications {
namespace {

auto log() { return logger("zyq_qorvel_lib::notifications"); }

class FeishuNotificationSink final : public NotificationSink {
 public:
  FeishuNotificationSink(WorkerPool& pool, AppStorage storage, FeishuPostOptions options)
      : pool_(pool), storage_(std::move(storage)), options_(options) {}

  void deliver(NotificationEvent event) override {
    // Starters call this under their own locks: it only queues, and nothing it meets
    // may reach them.
    try {
      auto stop = pool_.stop_token();
      pool_.spawn([storage = storage_, options = options_, stop, event = std::move(event)] {
        if (stop.stop_requested()) return;
        try {
          (void)notify_feishu_event(storage, event, options);
        } catch (const std::exception& e) {
          log()->warn("feishu notification task failed: {}", e.what());
        }
      });
    } catch (...) {
    }
  }

 private:
  WorkerPool& pool_;
  AppStorage storage_;
  FeishuPostOptions options_;
};

}  // namespace

NotifyOutcome notify_feishu_event(const AppStorage& storage, const NotificationEvent& event,
                                  const FeishuPostOptions& options) {
  auto config = load_feishu_config(storage);
  if (!config.ok()) return NotifyOutcome::skipped;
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
