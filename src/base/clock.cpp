/*
 * SystemClock reads the real clocks and waits on a stop token. ManualClock keeps wall and steady
 * time under one mutex, moves both only in advance(), and wakes sleepers through one shared
 * condition variable.
 */
#include "base/clock.h"

#include <thread>

namespace zyq {

std::chrono::milliseconds SystemClock::steady_now() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

bool SystemClock::sleep_for(Duration d, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate never holds, so the wait ends only on timeout or on a stop request; the return
  // value tells which.
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

ManualClock::ManualClock(TimePoint start) : now_(start) {}

Clock::TimePoint ManualClock::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

std::chrono::milliseconds ManualClock::steady_now() const {
  std::lock_guard lock(mu_);
  return steady_;
}

bool ManualClock::sleep_for(Duration d, std::stop_token stop) {
  std::unique_lock lock(mu_);
  const auto deadline = steady_ + d;
  // Counting and notifying before blocking lets wait_for_sleepers see this thread, so a test knows
  // the sleeper is blocked before it advances time.
  ++sleepers_;
  cv_.notify_all();
  // Returns false when stopped before the deadline.
  const bool reached = cv_.wait(lock, stop, [&] { return steady_ >= deadline; });
  --sleepers_;
  cv_.notify_all();
  return reached;
}

void ManualClock::advance(Duration d) {
  {
    std::lock_guard lock(mu_);
    now_ += d;
    steady_ += d;
  }
  cv_.notify_all();
}

int ManualClock::sleepers() const {
  std::lock_guard lock(mu_);
  return sleepers_;
}

bool ManualClock::wait_for_sleepers(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return sleepers_ >= n; });
}

std::shared_ptr<Clock> shared_default_clock() {
  static std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

Clock& default_clock() { return *shared_default_clock(); }

}  // namespace zyq
