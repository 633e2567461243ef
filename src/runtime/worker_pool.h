#pragma once
// The one fixed pool of worker threads that runs spawned commands and tasks.
// Bodies block (libcurl, SQLCipher, Clock waits), so the pool is sized for many
// concurrent waits rather than for the number of cores.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace zyq {

class WorkerPool {
public:
  static constexpr std::size_t kDefaultThreads = 64;

  explicit WorkerPool(std::size_t threads = kDefaultThreads);
  ~WorkerPool();  // requests stop, lets queued work run (it sees the stop), joins
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job`; false once the pool is shutting down (the job is dropped).
  bool spawn(std::function<void()> job);

  // Requested when the pool shuts down; long waits may pass it to Clock::sleep_for.
  std::stop_token stop_token() const { return stop_.get_token(); }

  void shutdown();

private:
  void work();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::stop_source stop_;
  bool closed_ = false;
  std::vector<std::thread> threads_;
};

// Children of one task (for example the per-expression work of a run): spawned on the
// pool and waited for together, so the parent never returns while a child still runs.
class TaskGroup {
public:
  explicit TaskGroup(WorkerPool& pool) : pool_(pool) {}
  ~TaskGroup() { wait(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs `job` on the pool, or inline when the pool no longer accepts work.
  void spawn(std::function<void()> job);
  void wait();

private:
  void finish_one();

  WorkerPool& pool_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t running_ = 0;
};

}  // namespace zyq
