#pragma once
// A clock whose waits pass at once: each sleep moves time forward by its length, so a
// task paced in seconds runs through in microseconds.

#include <mutex>

#include "base/clock.h"

namespace zyq::testing_support {

class SteppingClock final : public Clock {
public:
  TimePoint now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  std::chrono::milliseconds steady_now() const override {
    std::lock_guard lock(mu_);
    return steady_;
  }
  bool sleep_for(Duration d, std::stop_token stop = {}) override {
    if (stop.stop_requested()) return false;
    std::lock_guard lock(mu_);
    now_ += d;
    steady_ += d;
    slept_ += d;
    return true;
  }
  Duration slept() const {
    std::lock_guard lock(mu_);
    return slept_;
  }

private:
  mutable std::mutex mu_;
  TimePoint now_{std::chrono::seconds{1'780'000'000}};
  std::chrono::milliseconds steady_{0};
  Duration slept_{0};
};

}  // namespace zyq::testing_support
