#pragma once
// The application handle: what commands and detached tasks reach besides their
// arguments. One per process (tests build their own with a recording Shell and a
// ManualClock). Members are set up before the first command can arrive; `state` is
// filled by the set-up step.

#include <atomic>
#include <memory>

#include "base/clock.h"
#include "runtime/event_hub.h"
#include "runtime/shell.h"
#include "runtime/task_registry.h"
#include "runtime/worker_pool.h"

namespace zyq {

struct AppState;

struct App {
  App(Shell& shell, std::shared_ptr<Clock> clock, std::size_t threads = WorkerPool::kDefaultThreads)
      : shell(shell), clock(std::move(clock)), events(&shell), pool(threads), tasks(pool) {}

  Shell& shell;
  std::shared_ptr<Clock> clock;
  EventHub events;
  std::shared_ptr<AppState> state;  // registered by the set-up step
  std::atomic<bool> exit_started{false};  // the stop-on-exit routine runs once
  // Declared last so the registry (joined first) and then the pool end before the rest.
  WorkerPool pool;
  TaskRegistry tasks;
};

}  // namespace zyq
