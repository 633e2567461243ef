// The synchronisation against the fake BRAIN: windows and paging of the whole history
// (including a day that holds more than one listing reaches), direct paging with bounds,
// skips, failures, one synchronisation at a time, and the stop on an account switch.

#include "app_service/alphas/alpha_sync.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>

#include <set>

#include "app_service/alphas/alpha_row_upsert.h"
#include "app_service/alphas/alpha_sync_source.h"
#include "app_service/alphas/job_status.h"
#include "commands/alpha_sync_commands.h"
#include "commands/auth_commands.h"
#include "signin_sync/signed_in_app.h"
#include "signin_sync/stepping_clock.h"
#include "storage/db/app_databases.h"
#include "storage/db/encrypted_db.h"
#include "wqb/client/alpha.h"
#include "wqb/client/auth.h"
#include "wqb/client/brain_client.h"
#include "wqb/session/session_manager.h"

namespace zyq::alphas {
namespace {

using testing_support::AppProcess;

// The workspace user id given to each signed-in process and to the sync source's client.
constexpr const char* kUser = "UX12345";

// Each test gets a fresh temp folder, a started fake server and in-memory credentials. The helpers
// sign a process in, build the sync source, run one sync to its end and compare stored ids with
// the server's.
class AlphaSync : public ::testing::Test {
 protected:
  void SetUp() override {
    // Switches sign-in to an in-memory credential store before any process is created.
    testing_support::use_memory_credential_store();
    ASSERT_TRUE(brain_.start().ok());
  }

  // A process whose session is signed in and whose workspace is the user's.
  std::unique_ptr<AppProcess> signed_in(std::shared_ptr<Clock> clock) {
    // A process over the test folder and the fake server's URL; the clock passed in decides how
    // its waits pass.
    auto p = std::make_unique<AppProcess>(dir_.path(), brain_.base_url(), clock);
    // The outcome must be the authenticated variant. Its session is installed with the same
    // credentials, and only then is the workspace of kUser activated.
    auto outcome = login_with_password(p->app.state->brain_api, *p->app.state->brain_session,
                                       "user@example.com", "secret");
    EXPECT_TRUE(outcome.ok());
    auto* done = std::get_if<BrainLoginAuthenticated>(&*outcome);
    EXPECT_NE(done, nullptr);
    install_brain_session(*p->app.state->brain_session, done->session,
                          {"user@example.com", "secret"});
    testing_support::activate_workspace(*p->app.state, kUser);
    return p;
  }

  // Builds the client from the process state, pins it to kUser and to the given call limits, and
  // wraps it as the sync source.
  AlphaSyncSource source(AppProcess& p, http::CallLimits limits = {}) {
    auto client = make_brain_client(*p.app.state);
    client.workspace_user_id = kUser;
    client.call_limits = limits;
    return brain_alpha_sync_source(client);
  }

  // Runs one sync to its end. It reads the change count before the start, waits for that count to
  // grow by one, and then snapshots the status.
  AlphaSyncStatus run_sync(AppProcess& p, const AlphaSyncRequest& request,
                           const AlphaSyncOptions& options, http::CallLimits limits = {}) {
    auto path = active_workspace_path(p.app.state->storage);
    EXPECT_TRUE(path.ok());
    const int ended = p.changed_count();
    start_alpha_sync(p.app, request, source(p, limits), *path, options);
    EXPECT_TRUE(p.wait_changed(ended + 1));
    return snapshot(*p.app.state->alpha_sync_status);
  }

  // Reads every alpha_id from the active workspace's alphas table.
  std::set<std::string> stored_ids(AppProcess& p) {
    auto db = open_active_workspace_db(p.app.state->storage);
    auto stmt = db->prepare("SELECT alpha_id FROM alphas");
    std::set<std::string> ids;
    while (*stmt->step()) ids.insert(stmt->text(0));
    return ids;
  }

  // Returns the server's ids whose creation time is strictly after `after` and strictly before
  // `before`; an empty bound is no bound. Only ids A000001 to A002000 are probed.
  std::set<std::string> brain_ids(const std::string& after = "", const std::string& before = "") {
    std::set<std::string> ids;
    // Seeded ids are A000001...; added ones are named by the test.
    for (const auto& r : brain_.requests()) (void)r;
    for (int i = 1; i <= 2000; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "A%06d", i);
      auto a = brain_.alpha(id);
      if (!a) continue;
      const std::string created = (*a)["dateCreated"];
      // Bounds are compared as text, so they must share the server's format. An alpha created
      // exactly at `after` is left out.
      if ((!after.empty() && created <= after) || (!before.empty() && created >= before)) continue;
      ids.insert(id);
    }
    return ids;
  }

  // Keeps only listing calls, the GET on the alphas list, and drops detail fetches.
  std::vector<fake_brain::RecordedRequest> list_requests() {
    std::vector<fake_brain::RecordedRequest> out;
    for (auto& r : brain_.requests())
      if (r.method == "GET" && r.path == "/users/self/alphas") out.push_back(r);
    return out;
  }

  testing_support::TempFolder dir_;
  fake_brain::FakeBrain brain_;
};

// Windows of 40 to 60 alphas and pages of 25, so each window needs at most three pages and a whole
// history needs many windows.
AlphaSyncOptions small_windows() {
  AlphaSyncOptions o;
  o.windows.min_count = 40;
  o.windows.max_count = 60;
  o.page_size = 25;
  return o;
}

TEST_F(AlphaSync, FullSyncPagesEveryWindowOldestFirstAndSkipsKnownAlphas) {
  brain_.seed({320, 6, 7});
  auto clock = std::make_shared<testing_support::SteppingClock>();
  auto p = signed_in(clock);
  // Known with core metrics: listed, skipped, never fetched.
  auto known = get_alpha(make_brain_client(*p->app.state), "A000005");
  ASSERT_TRUE(known.ok());
  ASSERT_TRUE(upsert_alpha(*p->app.state, *known).ok());
  brain_.clear_requests();

  // An empty request has no bounds, so the whole history is synced.
  auto s = run_sync(*p, {}, small_windows());
  EXPECT_TRUE(s.succeeded) << s.last_error.value_or("");
  EXPECT_FALSE(s.is_running);
  EXPECT_TRUE(s.has_attempted);
  EXPECT_EQ(s.phase, "线上 Alpha 同步完成");
  EXPECT_EQ(s.scope_label, "全部数据");
  EXPECT_EQ(stored_ids(*p), brain_ids());
  // synced_count counts only alphas fetched and written, so the alpha known beforehand is in
  // skipped_count instead.
  EXPECT_EQ(s.synced_count, 319u);
  EXPECT_GE(s.skipped_count, 1u);
  // Each listed alpha is either synced or skipped. The total equals the scanned count because
  // nothing failed.
  EXPECT_EQ(s.scanned_count, s.synced_count + s.skipped_count);
  EXPECT_EQ(s.total_count, s.scanned_count);
  EXPECT_EQ(s.failed_count, 0u);
  EXPECT_EQ(brain_.count("GET", "/alphas/A000005"), 0);

  // Pages are asked oldest first within windows of at most 60 alphas.
  for (const auto& r : list_requests()) {
    // No listing offset reaches 60. Each window holds at most 60 alphas, so paging starts again
    // near offset 0 for every window rather than walking one long offset.
    EXPECT_LT(std::stoull(r.params.find("offset")->second), 60u) << r.raw_target;
  }
  // The status was pushed at the start, along the way and at the end.
  auto events = p->events();
  // At least one push at the start, one along the way and one at the end; the last carries the
  // final scanned count.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["phase"], "正在准备同步线上 Alpha");
  EXPECT_EQ(events.back()["phase"], "线上 Alpha 同步完成");
  EXPECT_EQ(events.back()["scannedCount"], s.scanned_count);
}

TEST_F(AlphaSync, DayHoldingMoreThanAListingReachesIsSplitSoNoAlphaIsLeftOut) {
  brain_.seed({40, 2, 3});
  // 150 alphas on one day, a few minutes apart, in BRAIN's own offset.
  for (int i = 0; i < 150; ++i) {
    char id[16], at[40];
    std::snprintf(id, sizeof id, "A%06d", 1000 + i);
    // Two minutes apart, 30 per hour: i=0 gives 08:00, i=29 gives 08:58 and i=30 gives 09:00. One
    // day therefore holds far more than one 60-alpha window, and the sync must split within the
    // day.
    std::snprintf(at, sizeof at, "2026-09-15T%02d:%02d:00-05:00", 8 + i / 30, (i % 30) * 2);
    brain_.add_alpha(fake_brain::make_alpha(id, at, "rank(close)", 1.5, 1.2, 0.1));
  }
  auto p = signed_in(std::make_shared<testing_support::SteppingClock>());
  auto s = run_sync(*p, {}, small_windows());
  EXPECT_TRUE(s.succeeded) << s.last_error.value_or("");
  EXPECT_EQ(stored_ids(*p), brain_ids());
  // The 150 added alphas plus the 40 seeded ones, all new to this workspace.
  EXPECT_EQ(s.synced_count, 190u);
  for (const auto& r : list_requests()) {
    // Even within that crowded day, no offset reaches 60.
    EXPECT_LT(std::stoull(r.params.find("offset")->second), 60u) << r.raw_target;
  }
}

TEST_F(AlphaSync, BoundsPageNewestFirstWithTheFiltersAsGiven) {
  brain_.seed({320, 6, 7});
  auto p = signed_in(std::make_shared<testing_support::SteppingClock>());
  // Bounds carry a time-zone offset and are expected in the requests unchanged.
  const std::string from = "2026-07-01T00:00:00-05:00", to = "2026-09-01T00:00:00-05:00";
  AlphaSyncOptions o;
  o.page_size = 30;
  // page_size 30 with the default windows. A bounded sync pages directly, newest first, instead of
  // splitting into windows.
  auto s = run_sync(*p, {from, to}, o);
  EXPECT_TRUE(s.succeeded);
  // The scope label joins the two bounds as given.
  EXPECT_EQ(s.scope_label, from + " 至 " + to);
  EXPECT_EQ(stored_ids(*p), brain_ids(from, to));
  EXPECT_EQ(s.total_count, brain_ids(from, to).size());
  auto reqs = list_requests();
  ASSERT_FALSE(reqs.empty());
  // The first listing call orders by descending creation time and carries both bounds verbatim as
  // the dateCreated filters.
  EXPECT_EQ(reqs.front().params.find("order")->second, "-dateCreated");
  EXPECT_EQ(reqs.front().params.find("dateCreated>")->second, from);
  EXPECT_EQ(reqs.front().params.find("dateCreated<")->second, to);
}

TEST_F(AlphaSync, FirstPageFailingThreeTimesEndsWithoutSuccess) {
  brain_.seed({20, 1, 1});
  auto p = signed_in(std::make_shared<testing_support::SteppingClock>());
  // Three queued 503 answers on the listing path. The expected three listing calls show the first
  // page gets three attempts and then the sync stops.
  for (int i = 0; i < 3; ++i) brain_.push_response("GET", "/users/self/alphas", {503, {}, "busy"});
  auto s = run_sync(*p, {"2026-01-01", std::nullopt}, {});
  EXPECT_FALSE(s.succeeded);
  EXPECT_TRUE(s.has_attempted);
  // One failure is counted for the page that never came, and the last error names the HTTP status.
  EXPECT_EQ(s.failed_count, 1u);
  EXPECT_EQ(s.phase, "线上 Alpha 同步结束，但存在失败记录");
  ASSERT_TRUE(s.last_error);
  EXPECT_NE(s.last_error->find("HTTP 503"), std::string::npos) << *s.last_error;
  EXPECT_EQ(list_requests().size(), 3u);
  EXPECT_EQ(s.scope_label, "全部数据");
}

TEST_F(AlphaSync, FailedDetailIsTriedAgainThenCountedToldAndFetchedNextTime) {
  brain_.seed({10, 1, 1});
  auto p = signed_in(std::make_shared<testing_support::SteppingClock>());
  // A 404 is BRAIN's refusal: not tried again. Three 500s exhaust the attempts.
  brain_.push_response("GET", "/alphas/A000002", {404, {}, ""});
  for (int i = 0; i < 3; ++i) brain_.push_response("GET", "/alphas/A000001", {500, {}, ""});
  // Ten alphas: A000002 is refused once and A000001 fails all three attempts. So eight are synced
  // and two fail, yet the run still reports succeeded.
  auto s = run_sync(*p, {}, {});
  EXPECT_TRUE(s.succeeded);
  EXPECT_EQ(s.failed_count, 2u);
  EXPECT_EQ(s.synced_count, 8u);
  EXPECT_EQ(brain_.count("GET", "/alphas/A000001"), 3);
  EXPECT_EQ(brain_.count("GET", "/alphas/A000002"), 1);
  // Alphas left out are told, with the last reason, though later alphas were written.
  EXPECT_EQ(s.phase, "线上 Alpha 同步结束，但存在失败记录");
  ASSERT_TRUE(s.last_error);
  EXPECT_NE(s.last_error->find("详情失败：接口返回异常状态（HTTP "), std::string::npos)
      << *s.last_error;
  // A000001 was never written, even though alphas after it were.
  EXPECT_EQ(stored_ids(*p).count("A000001"), 0u);

  // The second run fetches only the two that were left out, skips the eight already stored, and
  // ends without an error.
  auto again = run_sync(*p, {}, {});
  EXPECT_EQ(again.synced_count, 2u);
  EXPECT_EQ(again.skipped_count, 8u);
  EXPECT_EQ(again.phase, "线上 Alpha 同步完成");
  EXPECT_FALSE(again.last_error);
  EXPECT_EQ(stored_ids(*p).size(), 10u);
}

TEST_F(AlphaSync, SecondStartAnswersTheRunningStatusAndAnAccountSwitchStopsIt) {
  brain_.seed({30, 1, 1});
  // With a ManualClock, time passes only when the test advances it, so the sync stays parked in
  // its first wait.
  auto clock = std::make_shared<ManualClock>();
  auto p = signed_in(clock);
  // The command starts the sync and answers at once with a running status.
  auto first = commands::brain_sync_all_alphas(p->app, {});
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ((*first)["isRunning"], true);
  ASSERT_TRUE(clock->wait_for_sleepers(1));  // paused after its first detail fetch

  // The running status as the command would answer it, kept to compare with the second start.
  auto running = write_alpha_sync_status(snapshot(*p->app.state->alpha_sync_status));
  // A second start with other bounds begins nothing new: it answers the running status and leaves
  // a single live task.
  auto second = commands::brain_sync_all_alphas(p->app, {"2026-01-01", "2026-01-02"});
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, running);
  EXPECT_EQ(p->app.tasks.live_keys().size(), 1u);

  // Another account signs in: the synchronisation ends before its workspace opens and
  // writes nothing anywhere.
  brain_.add_account({"other@example.com", "pw", "UY999", {}, false, false, {}});
  // Activating another user's workspace stops and joins the live sync first. The change count
  // stays at 1, and nothing reaches the new workspace.
  auto st = commands::activate_signed_in_workspace(p->app, "UY999");
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_TRUE(p->app.tasks.live_keys().empty());
  auto s = snapshot(*p->app.state->alpha_sync_status);
  EXPECT_FALSE(s.is_running);
  EXPECT_FALSE(s.succeeded);
  EXPECT_EQ(s.synced_count, 0u);
  EXPECT_TRUE(stored_ids(*p).empty());  // the new account's workspace
  EXPECT_EQ(p->changed_count(), 1);
}

TEST_F(AlphaSync, BoundsThatAreNoDatesAreRefusedBeforeAnythingStarts) {
  auto p = signed_in(std::make_shared<testing_support::SteppingClock>());
  // A 5000-character value, so the test can check that the refusal message stays short.
  const std::string huge(5000, 'x');
  // Each request must be refused before anything starts: a word in place of a date, a month 13
  // with day 45, and an overlong value.
  for (const AlphaSyncRequest& bad :
       {AlphaSyncRequest{"yesterday", std::nullopt}, AlphaSyncRequest{"2026-03-01", "2026-13-45"},
        AlphaSyncRequest{huge, huge}}) {
    auto refused = commands::brain_sync_all_alphas(p->app, bad);
    ASSERT_FALSE(refused.ok());
    // Each message starts with the same sync prefix and stays under 200 bytes.
    EXPECT_EQ(refused.error().message().rfind("同步", 0), 0u) << refused.error().message();
    EXPECT_LT(refused.error().message().size(), 200u);
  }
  EXPECT_EQ(snapshot(*p->app.state->alpha_sync_status).phase, "");  // nothing started
  EXPECT_EQ(list_requests().size(), 0u);
}

TEST_F(AlphaSync, StatusBeforeAnySyncAndTheLibraryStartUpState) {
  // A process that is never signed in. Its status is the empty default, the start-up query is
  // refused, and a sync start is refused without touching the status.
  auto p = std::make_unique<AppProcess>(dir_.path(), brain_.base_url(),
                                        std::make_shared<testing_support::SteppingClock>());
  auto status = commands::brain_get_alpha_sync_status(p->app);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(
      status->dump(),
      R"({"isRunning":false,"hasAttempted":false,"succeeded":false,"phase":"","scopeLabel":null,)"
      R"("totalCount":0,"scannedCount":0,"syncedCount":0,"skippedCount":0,"failedCount":0,)"
      R"("lastError":null,"startedAt":null,"finishedAt":null})");

  auto before_sign_in = commands::brain_get_alpha_bootstrap_state(p->app);
  ASSERT_FALSE(before_sign_in.ok());
  EXPECT_EQ(before_sign_in.error().message(), "当前 Brain 账号工作区未初始化，请先完成 Brain 登录");
  auto refused = commands::brain_sync_all_alphas(p->app, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(snapshot(*p->app.state->alpha_sync_status).phase, "");  // untouched

  brain_.seed({1, 1, 1});
  // Replaces the unsigned process with a signed-in one over the same folder.
  p = signed_in(std::make_shared<testing_support::SteppingClock>());
  auto empty = commands::brain_get_alpha_bootstrap_state(p->app);
  ASSERT_TRUE(empty.ok());
  // A fresh workspace holds no alphas, so an initial sync is required. After one sync stores the
  // single alpha, it no longer is.
  EXPECT_EQ(empty->dump(), R"({"alphaCount":0,"requiresInitialSync":true})");
  run_sync(*p, {}, {});
  EXPECT_EQ(commands::brain_get_alpha_bootstrap_state(p->app)->dump(),
            R"({"alphaCount":1,"requiresInitialSync":false})");
}

// A workspace that cannot be read is moved aside at the sign-in that finds it, and the
// next look at the library's start-up state tells the user once.
TEST_F(AlphaSync, AMovedAsideWorkspaceIsToldOnceAtTheNextStart) {
  brain_.seed({1, 1, 1});
  auto p = signed_in(std::make_shared<testing_support::SteppingClock>());
  EXPECT_EQ(commands::brain_get_alpha_bootstrap_state(p->app)->dump(),
            R"({"alphaCount":0,"requiresInitialSync":true})");
  // Destroying the process closes the workspace, so its file can be found and overwritten.
  p.reset();
  std::vector<std::filesystem::path> workspaces;
  // Finds the single encrypted workspace file by its name pattern anywhere under the test folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
    const auto name = entry.path().filename().string();
    if (name.starts_with("workspace-") && name.ends_with("-encrypted.db")) workspaces.push_back(entry.path());
  }
  ASSERT_EQ(workspaces.size(), 1u);
  // Removes the -wal and -shm companions, so only the damaged main file is left.
  for (const auto& companion : {std::string("-wal"), std::string("-shm")})
    std::filesystem::remove(workspaces[0].string() + companion);
  {
    // Overwrites the file with 8192 bytes of 'x', which can no longer be read as the workspace
    // database.
    std::ofstream damaged(workspaces[0], std::ios::binary | std::ios::trunc);
    damaged << std::string(8192, 'x');
  }

  // This sign-in finds the damaged file and moves it aside. The first start-up query then carries
  // a notice naming that file, and a fresh workspace requires an initial sync.
  p = signed_in(std::make_shared<testing_support::SteppingClock>());
  auto told = commands::brain_get_alpha_bootstrap_state(p->app);
  ASSERT_TRUE(told.ok()) << told.error().full();
  ASSERT_TRUE(told->contains("movedAsideNotice"));
  const std::string notice = (*told)["movedAsideNotice"];
  EXPECT_NE(notice.find(workspaces[0].filename().string()), std::string::npos) << notice;
  EXPECT_NE(notice.find("已损坏或无法读取"), std::string::npos) << notice;
  EXPECT_EQ((*told)["requiresInitialSync"], true);
  // Asked again, the notice is gone, so it is told only once.
  EXPECT_EQ(commands::brain_get_alpha_bootstrap_state(p->app)->dump(),
            R"({"alphaCount":0,"requiresInitialSync":true})");
}

// Rows in the write-ahead log only are one damaged log away from being lost: each page
// written is checkpointed into the database file, and a clean stop empties the log.
TEST_F(AlphaSync, SyncedRowsAreInTheDatabaseFileAndACleanStopEmptiesTheLog) {
  brain_.seed({300, 6, 7});
  auto p = signed_in(std::make_shared<testing_support::SteppingClock>());
  auto s = run_sync(*p, {}, small_windows());
  ASSERT_EQ(s.synced_count, 300u);
  // Path and key of the live workspace, used to open a copy of its main file alone.
  const auto path = *active_workspace_path(p->app.state->storage);
  const std::string& key = *p->app.state->storage.db_key;
  // Copies only the database file, without its log, and counts the alphas in the copy. A result of
  // -1 means the copy could not be opened or queried.
  const auto main_file_rows = [&](const char* name) {
    const auto copy = dir_.path() / name;
    std::filesystem::copy_file(path, copy);  // the database file alone, without its log
    auto db = open_encrypted_db(copy, key);
    EXPECT_TRUE(db.ok()) << db.error().full();
    return db.ok() ? db->query_int64("SELECT COUNT(*) FROM alphas").value_or(-1) : -1;
  };
  // All 300 rows are in the main file while the process still runs, so each written page was
  // checkpointed.
  EXPECT_EQ(main_file_rows("while-running.db"), 300);

  // A clean stop: every task is joined and the databases are closed before the log is checked.
  p->app.tasks.stop_all_and_join();
  close_app_databases(p->app.state->storage);
  std::error_code ec;
  const auto wal_size = std::filesystem::file_size(path.string() + "-wal", ec);
  // A missing log file sets ec, which also passes.
  EXPECT_TRUE(ec || wal_size == 0) << wal_size;
  EXPECT_EQ(main_file_rows("after-stop.db"), 300);
}

// BRAIN misbehaving during a full synchronisation of 300 alphas. Whatever the fault, no
// damaged id reaches the library, a run that left alphas out says so, and once the
// faults stop the library holds exactly the account's alphas.
struct SyncFault {
  // Used as the suffix of each instance's name.
  const char* name;
  // Queues or sets canned answers on the fake server before the sync starts.
  std::function<void(fake_brain::FakeBrain&)> inject;
  bool recovered_in_first_run;  // transient: the retries alone mend it
};

// Parameterised over kSyncFaults, reusing the AlphaSync fixture and its helpers.
class AlphaSyncFaults : public AlphaSync, public ::testing::WithParamInterface<SyncFault> {};

// Returns id's detail body with each occurrence of the id damaged by an 0xFF byte after its third
// character, which is never valid UTF-8. The search resumes past each replacement.
std::string with_damaged_id(fake_brain::FakeBrain& brain, const std::string& id) {
  std::string body = brain.alpha(id)->dump();
  const std::string damaged = id.substr(0, 3) + "\xFF" + id.substr(3);
  for (auto at = body.find(id); at != std::string::npos; at = body.find(id, at + damaged.size()))
    body.replace(at, id.size(), damaged);
  return body;
}

constexpr const char* kList = "/users/self/alphas";

// Faults queued with push_response carry recovered_in_first_run true and are mended by retries.
// Those set with set_response keep failing until clear_responses, so their first run counts
// failures.
const SyncFault kSyncFaults[] = {
    {"InvalidUtf8DetailOnce",
     [](fake_brain::FakeBrain& b) {
       b.push_response("GET", "/alphas/A000007", {200, {}, with_damaged_id(b, "A000007")});
     },
     true},
    {"InvalidUtf8DetailEveryTime",
     [](fake_brain::FakeBrain& b) {
       b.set_response("GET", "/alphas/A000007", {200, {}, with_damaged_id(b, "A000007")});
     },
     false},
    {"InvalidUtf8ListPage",
     [](fake_brain::FakeBrain& b) {
       b.push_response("GET", kList, {200, {}, R"({"count":1,"results":[{"id":"A0\xFF"}]})"});
     },
     true},
    {"TenPercentOfDetails502",
     [](fake_brain::FakeBrain& b) {
       // Every tenth alpha from A000001 gets one HTML 502 answer, so 30 details fail once each.
       for (int i = 1; i <= 300; i += 10) {
         char id[16];
         std::snprintf(id, sizeof id, "A%06d", i);
         b.push_response("GET", std::string("/alphas/") + id,
                         {502, {}, "<html>Bad Gateway</html>", "text/html"});
       }
     },
     true},
    {"DetailsAlways502",
     [](fake_brain::FakeBrain& b) {
       // Two details fail on every call, one with 502 and one with 503.
       b.set_response("GET", "/alphas/A000011", {502, {}, ""});
       b.set_response("GET", "/alphas/A000012", {503, {}, ""});
     },
     false},
    {"HungListCall",
     [](fake_brain::FakeBrain& b) {
       fake_brain::CannedResponse hung{200, {}, R"({"count":0,"results":[]})"};
       // A listing answer delayed 5 seconds, longer than the 2-second limits the test passes.
       hung.delay = std::chrono::milliseconds(5000);
       b.push_response("GET", kList, hung);
     },
     true},
    {"TruncatedListPage",
     [](fake_brain::FakeBrain& b) {
       // A listing body that breaks off inside an id, with cut_short_length set.
       fake_brain::CannedResponse cut{200, {}, R"({"count":300,"results":[{"id":"A0)"};
       cut.cut_short_length = 4000;
       b.push_response("GET", kList, cut);
     },
     true},
    {"GarbageListPage",
     [](fake_brain::FakeBrain& b) {
       // A listing body that is not JSON at all.
       b.push_response("GET", kList, {200, {}, "\x01\x02garbage"});
     },
     true},
    {"HtmlListPage",
     [](fake_brain::FakeBrain& b) {
       b.push_response("GET", kList,
                       {200, {}, "<html><body>maintenance</body></html>", "text/html"});
     },
     true},
};

TEST_P(AlphaSyncFaults, LibraryEndsWithExactlyTheAccountsAlphasAndEveryMissIsTold) {
  brain_.seed({300, 6, 7});
  auto p = signed_in(std::make_shared<testing_support::SteppingClock>());
  // Faults are injected after sign-in, so they touch only the sync's calls.
  GetParam().inject(brain_);
  // A short guard so that a hung call costs the test little real time, yet long enough
  // that an answering call is never cut on a loaded machine.
  const http::CallLimits limits{std::chrono::milliseconds(2000), std::chrono::seconds(2)};
  auto s = run_sync(*p, {}, small_windows(), limits);
  EXPECT_TRUE(s.succeeded) << s.last_error.value_or("");
  // Whatever the fault, every stored id must be one the server knows, so no damaged id reaches the
  // library.
  for (const auto& id : stored_ids(*p))
    EXPECT_TRUE(brain_.alpha(id)) << "not an id of the account: " << id;
  // For transient faults, retries mend everything and the library matches the server after the
  // first run. For lasting faults, failures are counted, the last error starts with the
  // user-facing prefix, and fewer than 300 alphas are stored.
  if (GetParam().recovered_in_first_run) {
    EXPECT_EQ(s.failed_count, 0u) << s.last_error.value_or("");
    EXPECT_EQ(s.phase, "线上 Alpha 同步完成");
    EXPECT_EQ(stored_ids(*p), brain_ids());
  } else {
    EXPECT_GT(s.failed_count, 0u);
    EXPECT_EQ(s.phase, "线上 Alpha 同步结束，但存在失败记录");
    ASSERT_TRUE(s.last_error);
    EXPECT_EQ(s.last_error->rfind("拉取 Alpha ", 0), 0u) << *s.last_error;  // Chinese, for the user
    EXPECT_LT(stored_ids(*p).size(), 300u);
  }

  // With every canned answer cleared, a second run must fill in what was left out and end with
  // exactly the server's alphas.
  brain_.clear_responses();
  auto again = run_sync(*p, {}, small_windows(), limits);
  EXPECT_EQ(again.phase, "线上 Alpha 同步完成");
  EXPECT_EQ(again.failed_count, 0u);
  EXPECT_EQ(stored_ids(*p), brain_ids());
}

// Names each instance after its fault's name field.
INSTANTIATE_TEST_SUITE_P(Faults, AlphaSyncFaults, ::testing::ValuesIn(kSyncFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AlphaSync, ListPageFailuresAreToldInChinese) {
  brain_.seed({20, 1, 1});
  auto p = signed_in(std::make_shared<testing_support::SteppingClock>());
  // Three HTML answers use up the first page's attempts. The run fails, and its last error starts
  // with the unparseable-listing message.
  for (int i = 0; i < 3; ++i)
    brain_.push_response("GET", kList, {200, {}, "<html>maintenance</html>", "text/html"});
  auto s = run_sync(*p, {"2026-01-01", std::nullopt}, {});
  EXPECT_FALSE(s.succeeded);
  ASSERT_TRUE(s.last_error);
  EXPECT_EQ(s.last_error->rfind("拉取线上 Alpha 列表失败：Brain 返回的内容无法解析", 0), 0u)
      << *s.last_error;
}

}  // namespace
}  // namespace zyq::alphas
