/*
 * Tests the key rules of TaskRegistry over a WorkerPool. A key may hold one live task at a time,
 * and stopping waits for the task's body to return. stop_all reaches tasks still queued behind
 * busy threads, and a task may stop its own key from inside its body. The last test covers
 * TaskGroup: its wait returns once every spawned child has run, and once the pool is shut down it
 * runs children inline.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "runtime/task_registry.h"
#include "runtime/worker_pool.h"

namespace zyq {
namespace {

TEST(TaskRegistry, OneLiveTaskPerKeyUntilItsBodyReturns) {
  WorkerPool pool(4);
  TaskRegistry tasks(pool);
  // The shared future keeps the first run-a body blocked until the test releases it, so the key
  // stays live while the duplicate start is tried.
  std::promise<void> release;
  auto released = release.get_future().share();
  ASSERT_TRUE(tasks.start("run-a", [released](std::stop_token) { released.wait(); }).ok());
  // A second start on a live key is refused with a message naming the key, while a different key
  // starts freely.
  auto second = tasks.start("run-a", [](std::stop_token) {});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "task run-a is already running");
  EXPECT_TRUE(tasks.start("run-b", [](std::stop_token) {}).ok());
  EXPECT_TRUE(tasks.is_live("run-a"));

  // Release must come before stop_and_join. The body ignores its stop token and returns only once
  // the future is ready, so joining first would wait forever.
  release.set_value();
  tasks.stop_and_join("run-a");
  EXPECT_FALSE(tasks.is_live("run-a"));
  // After the join the key is free again and can be started anew.
  EXPECT_TRUE(tasks.start("run-a", [](std::stop_token) {}).ok());
}

TEST(TaskRegistry, StopAllRequestsEveryStopAndWaitsForEveryBody) {
  WorkerPool pool(2);  // fewer threads than tasks: queued ones still see their stop
  TaskRegistry tasks(pool);
  std::atomic<int> finished{0};
  for (int i = 0; i < 4; ++i) {
    // Four tasks on two threads, so two bodies wait in the queue and must still see their stop
    // when they finally start.
    ASSERT_TRUE(tasks
                    .start("run-" + std::to_string(i),
                           [&](std::stop_token st) {
                             while (!st.stop_requested()) std::this_thread::yield();
                             // Counted only after this body's own token asked it to stop.
                             ++finished;
                           })
                    .ok());
  }
  // Returns only after all four bodies have counted, so finished is 4 and no key stays live.
  tasks.stop_all_and_join();
  EXPECT_EQ(finished, 4);
  EXPECT_TRUE(tasks.live_keys().empty());
}

TEST(TaskRegistry, ATaskMayStopItselfWithoutDeadlock) {
  WorkerPool pool(2);
  TaskRegistry tasks(pool);
  std::promise<bool> saw_stop;
  ASSERT_TRUE(tasks
                  .start("self",
                         [&](std::stop_token st) {
                           // Stopping its own key from inside the body must request the stop and
                           // return without waiting on itself. The token then shows the request.
                           tasks.stop_and_join("self");
                           saw_stop.set_value(st.stop_requested());
                         })
                  .ok());
  // Blocks until the body reports; true shows the self-stop was requested and the call came back.
  EXPECT_TRUE(saw_stop.get_future().get());
}

TEST(TaskGroup, WaitsForEveryChild) {
  WorkerPool pool(3);
  std::atomic<int> done{0};
  {
    TaskGroup group(pool);
    for (int i = 0; i < 20; ++i) group.spawn([&] { ++done; });
    // wait returns only after all 20 children have run on the three threads.
    group.wait();
    EXPECT_EQ(done, 20);
  }
  pool.shutdown();
  // After shutdown, spawn runs the child at once on the calling thread, so done reaches 21 without
  // any wait.
  TaskGroup after(pool);  // a closed pool runs children inline
  after.spawn([&] { ++done; });
  EXPECT_EQ(done, 21);
}

}  // namespace
}  // namespace zyq
