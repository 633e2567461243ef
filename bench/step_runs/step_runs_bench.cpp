// The executor's own CPU against a fake BRAIN in another process (so the process CPU
// measured here is the executor's: its HTTP client, its store writes, its bookkeeping).
//   BM_SimulationRoundTrip: runs of 20 expressions whose simulations finish at once;
//     CPU per simulation (POST, poll, alpha load, PATCH, library row, counters).
//   BM_EightRunsPollingMinute: 8 runs following simulations that stay in progress, over
//     one minute of poll time (a manual clock moved in 5 s steps); CPU per minute.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "app_service/stage_runner/run_executor.h"
#include "step_runs/run_rows.h"
#include "step_runs/standalone_app.h"
#include "wqb/client/workspace_guard.h"

namespace {

using namespace zyq;

struct FakeProcess {
  explicit FakeProcess(const std::string& progress_polls) {
    int out[2];
    if (pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execl(ZYQ_FAKE_BRAIN, "fake-brain", "--port", "0", "--alphas", "0", "--progress-polls",
            progress_polls.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    // The fake prints its control address first; the BRAIN address is the "listening on" line.
    char line[256] = {};
    while (f && std::fgets(line, sizeof line, f)) {
      const std::string text(line);
      if (text.find("listening on") == std::string::npos) continue;
      const auto at = text.find("http://");
      if (at != std::string::npos) base = text.substr(at, text.find_first_of("\r\n", at) - at);
      break;
    }
  }
  ~FakeProcess() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  pid_t pid = -1;
  std::string base;
};

struct BenchApp {
  BenchApp(const std::string& progress_polls, std::shared_ptr<Clock> clock)
      : fake(progress_polls),
        dir(std::filesystem::temp_directory_path() / ("zyq-bench-" + std::to_string(getpid()))),
        app(shell, clock, 16) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ok = !fake.base.empty() && testing_support::open_signed_in_app(app, dir, fake.base, clock).ok();
  }
  ~BenchApp() {
    app.tasks.stop_all_and_join();
    std::filesystem::remove_all(dir);
  }
  stage_runner::RunExecutorInputs inputs(const std::string& run_id) {
    return {run_id, "step1:runs-updated", app.state->storage,
            *require_workspace_session(*app.state)};
  }
  FakeProcess fake;
  std::filesystem::path dir;
  testing_support::QuietShell shell;
  App app;
  bool ok = false;
};

// Every wait passes at once.
class InstantClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::system_clock::now(); }
  std::chrono::milliseconds steady_now() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
  }
  bool sleep_for(Duration, std::stop_token stop = {}) override { return !stop.stop_requested(); }
};

void BM_SimulationRoundTrip(benchmark::State& state) {
  constexpr int kPerRun = 20;
  BenchApp b("0", std::make_shared<InstantClock>());
  if (!b.ok) return state.SkipWithError("fake BRAIN or workspace did not start");
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string run_id = "step1-run-bench-" + std::to_string(n++);
    (void)testing_support::insert_step_run(b.app.state->storage, run_id, kPerRun);
    state.ResumeTiming();
    stage_runner::run_step_executor(b.app, b.inputs(run_id), {});
  }
  state.SetItemsProcessed(state.iterations() * kPerRun);
}
BENCHMARK(BM_SimulationRoundTrip)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_EightRunsPollingMinute(benchmark::State& state) {
  constexpr int kRuns = 8;
  auto clock = std::make_shared<ManualClock>();
  BenchApp b("100000000", clock);
  if (!b.ok) return state.SkipWithError("fake BRAIN or workspace did not start");
  for (int r = 0; r < kRuns; ++r) {
    const std::string run_id = "step1-run-poll-" + std::to_string(r);
    (void)testing_support::insert_step_run(b.app.state->storage, run_id, 1);
    (void)stage_runner::start_run_executor(b.app, b.inputs(run_id));
  }
  // Let every run reach its poll loop first.
  clock->wait_for_sleepers(kRuns, std::chrono::seconds(30));
  for (int i = 0; i < 6; ++i) {
    clock->advance(std::chrono::seconds(5));
    clock->wait_for_sleepers(kRuns, std::chrono::seconds(30));
  }
  for (auto _ : state) {
    for (int step = 0; step < 12; ++step) {  // one minute of 5 s polls
      clock->advance(std::chrono::seconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      clock->wait_for_sleepers(kRuns, std::chrono::seconds(30));
    }
  }
  state.counters["polls_per_minute"] = kRuns * 12;
}
BENCHMARK(BM_EightRunsPollingMinute)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
