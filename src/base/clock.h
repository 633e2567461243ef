#pragma once
// One injectable clock for every wait (poll intervals, back-offs, limit waits,
// stall detection). Tests use ManualClock and never sleep for real seconds.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

namespace zyq {

class Clock {
public:
  using Duration = std::chrono::milliseconds;
  using TimePoint = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  // Wall-clock "now" (UTC time point).
  virtual TimePoint now() const = 0;
  // Monotonic milliseconds since an arbitrary origin.
  virtual std::chrono::milliseconds steady_now() const = 0;
  // Sleeps for `d`, or less when `stop` is requested. Returns false if stopped.
  virtual bool sleep_for(Duration d, std::stop_token stop = {}) = 0;
};

class SystemClock final : public Clock {
public:
  TimePoint now() const override { return std::chrono::system_clock::now(); }
  std::chrono::milliseconds steady_now() const override;
  bool sleep_for(Duration d, std::stop_token stop = {}) override;
};

// Time moves only when a test advances it; sleepers wake when their deadline passes.
class ManualClock final : public Clock {
public:
  explicit ManualClock(TimePoint start = TimePoint{std::chrono::seconds{1'700'000'000}});
  TimePoint now() const override;
  std::chrono::milliseconds steady_now() const override;
  bool sleep_for(Duration d, std::stop_token stop = {}) override;

  void advance(Duration d);
  // Number of threads currently blocked in sleep_for (lets tests wait for a sleeper).
  int sleepers() const;
  // Blocks until at least n threads sleep, or `timeout` of real time passes.
  bool wait_for_sleepers(int n, std::chrono::milliseconds timeout = std::chrono::seconds{10}) const;

private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  TimePoint now_;
  std::chrono::milliseconds steady_{0};
  int sleepers_ = 0;
};

// The process-wide clock (a SystemClock unless a test installs another).
Clock& default_clock();
std::shared_ptr<Clock> shared_default_clock();

}  // namespace zyq
