/*
 * Tracks one Entry per key from start until its body returns. The entry holds the stop source
 * whose token the body receives, a done flag and the running thread's id, all guarded by mu_ and
 * signalled through cv_. start reserves the key before queueing on the pool, and the wrapped body
 * releases the key when it returns or throws. The stop-and-join calls copy entries out under the
 * lock, then wait on each done flag without holding it.
 */
#include "runtime/task_registry.h"

#include <thread>

#include "runtime/worker_pool.h"

namespace zyq {

struct TaskRegistry::Entry {
  std::stop_source stop;
  bool done = false;
  std::thread::id runner;
};

Status TaskRegistry::start(const std::string& key, Body body) {
  // Shared between the map and the job, so a waiter keeps the entry after its key is erased.
  auto entry = std::make_shared<Entry>();
  {
    std::lock_guard lock(mu_);
    if (closed_) return make_error("task " + key + " cannot start: the application is shutting down");
    if (live_.count(key)) return make_error("task " + key + " is already running");
    // The key is reserved before the pool sees the job, so a second start for the same key fails
    // even before the first body begins.
    live_.emplace(key, entry);
  }
  bool queued = pool_.spawn([this, key, entry, body = std::move(body)] {
    {
      std::lock_guard lock(mu_);
      // Until this runs, runner is a default id that matches no thread; wait_for compares it to
      // tell a self-join.
      entry->runner = std::this_thread::get_id();
    }
    try {
      body(entry->stop.get_token());
    } catch (...) {
      // The pool logs exceptions; the entry must still be released.
      std::lock_guard lock(mu_);
      entry->done = true;
      auto it = live_.find(key);
      // Erases only when the map still holds this same entry.
      if (it != live_.end() && it->second == entry) live_.erase(it);
      cv_.notify_all();
      // Rethrown so the pool's worker logs it.
      throw;
    }
    std::lock_guard lock(mu_);
    entry->done = true;
    auto it = live_.find(key);
    if (it != live_.end() && it->second == entry) live_.erase(it);
    cv_.notify_all();
  });
  // The pool refused the job because it is shutting down, so the reserved key is released and
  // start fails.
  if (!queued) {
    std::lock_guard lock(mu_);
    live_.erase(key);
    return make_error("task " + key + " cannot start: the application is shutting down");
  }
  return ok_status();
}

bool TaskRegistry::is_live(const std::string& key) const {
  std::lock_guard lock(mu_);
  return live_.count(key) > 0;
}

std::vector<std::string> TaskRegistry::live_keys() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> keys;
  for (auto& [k, e] : live_) keys.push_back(k);
  return keys;
}

void TaskRegistry::request_stop(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = live_.find(key);
  if (it != live_.end()) it->second->stop.request_stop();
}

void TaskRegistry::wait_for(const std::shared_ptr<Entry>& entry) {
  std::unique_lock lock(mu_);
  // A body joining itself would wait forever on its own done flag, so only the stop request
  // stands.
  if (entry->runner == std::this_thread::get_id()) return;
  // done is set under mu_ before notify_all, so this predicate cannot miss the change.
  cv_.wait(lock, [&] { return entry->done; });
}

void TaskRegistry::stop_and_join(const std::string& key) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mu_);
    auto it = live_.find(key);
    if (it == live_.end()) return;
    entry = it->second;
  }
  entry->stop.request_stop();
  wait_for(entry);
}

void TaskRegistry::stop_all_and_join() {
  std::vector<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard lock(mu_);
    for (auto& [k, e] : live_) entries.push_back(e);
  }
  // Every stop is requested before the first wait, so the tasks wind down together rather than one
  // after another.
  for (auto& e : entries) e->stop.request_stop();
  for (auto& e : entries) wait_for(e);
}

}  // namespace zyq

namespace zyq {

void TaskRegistry::close_and_join() {
  {
    std::lock_guard lock(mu_);
    // Set before the entries are collected, so a start either lands among them or is refused.
    closed_ = true;
  }
  stop_all_and_join();
}

}  // namespace zyq
