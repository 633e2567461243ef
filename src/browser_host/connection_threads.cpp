/*
 * Runs each connection on its own detached thread up to max_connections. Jobs beyond the limit, or
 * enqueued once stopping, run one at a time on a single overflow thread. That thread sets a
 * thread-local flag, which handlers read through over_capacity.
 */
#include "browser_host/connection_threads.h"

namespace zyq::browser_host {
namespace {

// Set only on the overflow thread.
thread_local bool t_over_capacity = false;

}  // namespace

ConnectionThreads::ConnectionThreads(std::size_t max_connections)
    : max_connections_(max_connections), overflow_thread_([this] { run_overflow(); }) {}

ConnectionThreads::~ConnectionThreads() { shutdown(); }

bool ConnectionThreads::over_capacity() { return t_over_capacity; }

void ConnectionThreads::enqueue(std::function<void()> fn) {
  std::unique_lock lock(mu_);
  if (live_ >= max_connections_ || stopping_) {
    // The job still has to run: it is what reads, answers and closes the socket.
    overflow_.push_back(std::move(fn));
    cv_.notify_all();
    return;
  }
  ++live_;
  lock.unlock();
  std::thread([this, fn = std::move(fn)] {
    fn();
    std::lock_guard done(mu_);
    // Decremented under the lock and notified, so that shutdown's wait for zero live threads
    // wakes.
    --live_;
    cv_.notify_all();
  }).detach();
}

void ConnectionThreads::run_overflow() {
  t_over_capacity = true;
  std::unique_lock lock(mu_);
  while (true) {
    cv_.wait(lock, [&] { return stopping_ || !overflow_.empty(); });
    // Returns only when stopping with nothing queued, so pending overflow jobs still run first.
    if (overflow_.empty()) return;
    auto fn = std::move(overflow_.front());
    overflow_.pop_front();
    lock.unlock();
    fn();
    lock.lock();
  }
}

void ConnectionThreads::shutdown() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  // Waits for the per-connection threads before joining the overflow thread.
  cv_.wait(lock, [&] { return live_ == 0; });
  lock.unlock();
  if (overflow_thread_.joinable()) overflow_thread_.join();
}

}  // namespace zyq::browser_host
