#pragma once
// Owner of the long tasks (run executors, library jobs): at most one live task per
// key (a run id), each stoppable through its stop token and joinable, so that exit and
// an account switch can stop every task and wait until none can still write.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.h"

namespace zyq {

class WorkerPool;

class TaskRegistry {
public:
  using Body = std::function<void(std::stop_token)>;

  explicit TaskRegistry(WorkerPool& pool) : pool_(pool) {}
  ~TaskRegistry() { close_and_join(); }

  // Starts `body` on the pool as the live task of `key`. Fails when a task of that key
  // is still live or the pool no longer runs work. The entry is removed when the body
  // returns.
  Status start(const std::string& key, Body body);

  bool is_live(const std::string& key) const;
  std::vector<std::string> live_keys() const;

  // Asks the task to stop and returns at once (no-op without a live task).
  void request_stop(const std::string& key);
  // Asks the task to stop and waits until its body has returned. Called from inside
  // the task itself it only requests the stop.
  void stop_and_join(const std::string& key);
  // Stops every live task, then waits for all of them (account switch).
  void stop_all_and_join();
  // As stop_all_and_join, and refuses every later start (exit).
  void close_and_join();

private:
  struct Entry;
  void wait_for(const std::shared_ptr<Entry>& entry);

  WorkerPool& pool_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::shared_ptr<Entry>> live_;
  bool closed_ = false;
};

}  // namespace zyq
