// The executor's own CPU against a fake BRAIN in another process (so the process CPU
// measured here is the executor's: its HTTP client, its store writes, its bookkeeping).
//   BM_SimulationRoundTrip: runs of 20 expressions whose simulations finish at once;
//     CPU per simulation (POST, poll, alpha load, PATCH, library row, counters).
//   BM_FourCallsAlone: the same four BRAIN calls of one simulation through the same client,
//     with no store, no labels and no bookkeeping: the part of the round trip that is the
//     HTTP client and the kernel's loopback.
//   BM_DurableWritesAlone: the two writes of one simulation that a crash must find (its
//     simulation id; then the library row with its completion), with no HTTP: the store's
//     part of the round trip.
//   BM_EightRunsPollingMinute: 8 runs following simulations that stay in progress, over
//     one minute of poll time (a manual clock moved in 5 s steps); CPU per minute.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "app_service/alphas/alpha_row_upsert.h"
#include "app_service/stage_runner/run_executor.h"
#include "app_service/stage_runner/simulation_dispatch.h"
#include "app_service/stage_runner/simulation_monitor.h"
#include "step_runs/run_rows.h"
#include "step_runs/standalone_app.h"
#include "storage/db/app_databases.h"
#include "storage/db/step_run_store.h"
#include "wqb/client/alpha.h"
#include "wqb/client/simulation.h"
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

// User and system CPU of the whole process so far, in milliseconds.
struct CpuSplit {
  double user = 0, system = 0;
};
CpuSplit process_cpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return {ms(u.ru_utime), ms(u.ru_stime)};
}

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
  CpuSplit spent;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string run_id = "step1-run-bench-" + std::to_string(n++);
    (void)testing_support::insert_step_run(b.app.state->storage, run_id, kPerRun);
    const CpuSplit before = process_cpu();
    state.ResumeTiming();
    stage_runner::run_step_executor(b.app, b.inputs(run_id), {});
    const CpuSplit after = process_cpu();
    spent.user += after.user - before.user;
    spent.system += after.system - before.system;
  }
  state.SetItemsProcessed(state.iterations() * kPerRun);
  // The kernel's share holds the loopback delivery of every request into the fake's
  // socket, which runs on the sending thread.
  const double sims = static_cast<double>(state.iterations() * kPerRun);
  state.counters["user_ms_per_sim"] = spent.user / sims;
  state.counters["sys_ms_per_sim"] = spent.system / sims;
}
BENCHMARK(BM_SimulationRoundTrip)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

void BM_FourCallsAlone(benchmark::State& state) {
  BenchApp b("0", std::make_shared<InstantClock>());
  if (!b.ok) return state.SkipWithError("fake BRAIN or workspace did not start");
  const BrainClient client = b.inputs("none").client;
  SimulationRequest request;
  request.settings = default_simulation_settings();
  request.regular = "rank(close)";
  const std::string url = brain_url(client, "/simulations");
  BrainAlphaPatch patch;
  patch.name = "bench";
  patch.color = "GREEN";
  patch.tags = std::vector<std::string>{"step1_bench"};
  for (auto _ : state) {
    auto posted = send_with_expiry_rule(client, "POST /simulations", [&](const BrainSession& s) {
      return build_simulation_request(s, url, request);
    });
    if (!posted.ok()) return state.SkipWithError("POST failed");
    const auto location = http::find_header(posted->headers, "location");
    const auto id = location ? stage_runner::simulation_id_from_location(*location) : std::nullopt;
    if (!id) return state.SkipWithError("no simulation id");
    auto polled = stage_runner::poll_simulation(client, *id);
    if (!polled.ok() || !polled->alpha) return state.SkipWithError("poll failed");
    if (!get_alpha(client, *polled->alpha).ok() || !patch_alpha(client, *polled->alpha, patch).ok())
      return state.SkipWithError("alpha calls failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FourCallsAlone)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);

void BM_DurableWritesAlone(benchmark::State& state) {
  constexpr int kExpressions = 200;
  BenchApp b("0", std::make_shared<InstantClock>());
  if (!b.ok) return state.SkipWithError("fake BRAIN or workspace did not start");
  const AppStorage& storage = b.app.state->storage;
  // One alpha as BRAIN answers it, from a real run against the fake.
  (void)testing_support::insert_step_run(storage, "step1-run-seed", 1);
  stage_runner::run_step_executor(b.app, b.inputs("step1-run-seed"), {});
  std::string seed_id;
  if (auto db = open_active_workspace_db(storage); db.ok())
    if (auto st = db->prepare("SELECT alpha_id FROM alphas LIMIT 1"); st.ok() && *st->step())
      seed_id = st->text(0);
  auto loaded = get_alpha(b.inputs("none").client, seed_id);
  if (!loaded.ok()) return state.SkipWithError("no alpha from the fake");
  AlphaItemDto alpha = std::move(loaded).value();

  const std::string run_id = "step1-run-floor";
  (void)testing_support::insert_step_run(storage, run_id, kExpressions, "running");
  auto record = load_step_run(storage, run_id);
  if (!record.ok() || !*record) return state.SkipWithError("run row missing");
  auto cache = RunCounterCache::from_record(**record);
  std::uint64_t seq = 0;
  for (auto _ : state) {
    ++seq;
    RunExpressionUpdate running;
    running.expression_id = step_run_expression_id(run_id, seq);
    running.expression = run_id + ":rank(field_" + std::to_string(seq) + ")";
    running.sequence_no = seq;
    running.previous_status = "dispatching";
    running.new_status = "running";
    running.simulation_id = "floor" + std::to_string(seq);
    RunProgressWrite first;
    first.expression = &running;
    first.stage = "submitted";
    if (!write_run_progress(storage, run_id, *cache, first).ok())
      return state.SkipWithError("running write failed");

    alpha.id = "FLOOR" + std::to_string(seq);
    RunExpressionUpdate completed = running;
    completed.previous_status = "running";
    completed.new_status = "completed";
    completed.alpha_id = alpha.id;
    RunProgressWrite second;
    second.rows = [&alpha](DbConnection& db, const std::string& now) -> Status {
      ZYQ_TRY(auto writer, alphas::AlphaRowWriter::prepare(db));
      return writer.write(alpha, now);
    };
    second.unqualified = 1;
    second.expression = &completed;
    second.stage = "storing";
    if (!write_run_progress(storage, run_id, *cache, second).ok())
      return state.SkipWithError("completion write failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DurableWritesAlone)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);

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
