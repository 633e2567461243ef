/*
 * A fixed set of threads takes jobs from one mutex-guarded queue. shutdown refuses new jobs,
 * requests the pool's stop token and wakes every thread; the threads drain what is already queued,
 * then return and are joined. TaskGroup counts the jobs it spawns and wait blocks until that count
 * is back to zero.
 */
#include "runtime/worker_pool.h"

#include "base/log.h"

namespace zyq {

WorkerPool::WorkerPool(std::size_t threads) {
  // With zero threads queued jobs would never run, so there is at least one.
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::shutdown() {
  {
    std::lock_guard lock(mu_);
    // The destructor calls shutdown again; once the threads are gone the call returns at once.
    if (closed_ && threads_.empty()) return;
    closed_ = true;
  }
  stop_.request_stop();
  cv_.notify_all();
  for (auto& t : threads_) {
    // A job that shuts the pool down from a worker cannot join its own thread, so that thread is
    // detached.
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    else if (t.joinable()) t.detach();
  }
  threads_.clear();
}

bool WorkerPool::spawn(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    queue_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      // The queue is empty here only when closed_, so a thread exits only after the queue has
      // drained.
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      logger("zyq_qorvel_lib::runtime")->error("task ended with an exception: {}", e.what());
    } catch (...) {
      logger("zyq_qorvel_lib::runtime")->error("task ended with an unknown exception");
    }
  }
}

void TaskGroup::spawn(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    // Counted before the job is queued, so wait cannot return before the job starts.
    ++running_;
  }
  // Kept in a shared_ptr so the job is still there to run inline if the pool drops the wrapper.
  auto shared = std::make_shared<std::function<void()>>(std::move(job));
  bool queued = pool_.spawn([this, shared] {
    struct Finish {
      TaskGroup* group;
      // Runs on scope exit, so a job that throws still counts as finished.
      ~Finish() { group->finish_one(); }
    } finish{this};
    (*shared)();
  });
  if (!queued) {
    (*shared)();
    finish_one();
  }
}

void TaskGroup::finish_one() {
  std::lock_guard lock(mu_);
  if (--running_ == 0) cv_.notify_all();
}

void TaskGroup::wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return running_ == 0; });
}

}  // namespace zyq
