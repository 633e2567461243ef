// The run creator: what it may draw, the bound (also under simultaneous starts) and the
// restart's resume transaction.

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <set>
#include <thread>

#include "app_service/stage_runner/run_creator.h"
#include "base/expression_hash.h"
#include "generation/workspace_fixture.h"
#include "step_runs/run_table_rows.h"
#include "storage/db/expression_pool_store.h"

namespace zyq {
namespace {

using namespace stage_runner;
using testing_support::insert_expression_row;
using testing_support::insert_run_row;
using testing_support::RunRow;

// Tests the step-run creator over a workspace whose pool "pool-a" holds four expressions, h1 to
// h4, with every run and drawn row removed before each test. create_step_run draws the pool
// entries the request's consumption scope has not used up. It passes over entries held by stopped
// rows and library alphas tagged for the data set, and it refuses at the concurrency bound,
// including when two starts race for the last place. select_run_expressions,
// existing_alpha_expression_hashes and concurrency_bound are checked directly. resume_step_run is
// checked for which rows it puts back, how it recounts the run and which runs it refuses.
class RunCreator : public testing_support::GenerationWorkspace {
 protected:
  void SetUp() override {
    GenerationWorkspace::SetUp();
    // Clears both run tables so each test starts with no runs and no drawn rows; the pool is
    // replaced just after.
    exec("DELETE FROM step_run_expressions; DELETE FROM step_runs;");
    std::vector<PoolExpression> pool;
    for (std::uint64_t i = 1; i <= 4; ++i)
      pool.push_back({"rank(x" + std::to_string(i) + ")", hash(i), i, 5});
    // The pool scope "pool-a" is the scope_hash that request() names, so every request draws from
    // these four.
    ASSERT_TRUE(replace_pool_expressions(storage(), "pool-a", "strategy", "ds_1", pool).ok());
  }

  static std::string hash(std::uint64_t i) { return "h" + std::to_string(i); }

  // max_run defaults to 10, above the pool's four, so a fresh run can take all of them;
  // total_generated 4 matches the pool size.
  StepRunCreateRequest request(std::uint64_t max_run = 10) {
    StepRunCreateRequest r;
    r.run_id_prefix = "step1-run";
    r.step_name = "step1";
    r.strategy_id = "strategy";
    r.dataset_id = "ds_1";
    r.region = "USA";
    r.universe = "TOP3000";
    r.instrument_type = "EQUITY";
    r.neutralization = "SUBINDUSTRY";
    r.delay = 1;
    r.scope_hash = "pool-a";
    r.consumption_scope_hash = "consume-a";
    r.max_run = max_run;
    r.total_generated = 4;
    return r;
  }

  // Returns the hashes written for run_id as a set, dropping order, since the tests only check
  // which were drawn.
  std::set<std::string> drawn_hashes(const std::string& run_id) {
    auto db = open();
    auto stmt = db.prepare("SELECT expression_hash FROM step_run_expressions WHERE run_id = ?1");
    EXPECT_TRUE(stmt.ok());
    stmt->bind_text(1, run_id);
    std::set<std::string> out;
    while (stmt->step().value_or(false)) out.insert(stmt->text(0));
    return out;
  }

  // Region, universe, delay, instrument type and decay are fixed to match request(), so only the
  // tag, the neutralization and the hash vary between cases; a null tag is bound through
  // bind_opt_text.
  void alpha(const std::string& id, const std::string& hash, const std::optional<std::string>& tag,
             const std::string& neutralization = "SUBINDUSTRY") {
    auto db = open();
    auto stmt = db.prepare(
        "INSERT INTO alphas (alpha_id, tag, region, universe, delay, instrument_type, "
        "neutralization, status, expression, expression_hash, decay, date_created, last_synced_at) "
        "VALUES (?1, ?2, 'USA', 'TOP3000', 1, 'EQUITY', ?3, 'UNSUBMITTED', 'e', ?4, 5, "
        "'2024-01-01', 'x')");
    ASSERT_TRUE(stmt.ok()) << stmt.error().full();
    stmt->bind_text(1, id).bind_opt_text(2, tag).bind_text(3, neutralization).bind_text(4, hash);
    auto st = stmt->run();
    ASSERT_TRUE(st.ok()) << st.error().full();
  }
};

TEST_F(RunCreator, WritesAQueuedRunOfTheUsableExpressions) {
  auto created = create_step_run(storage(), request());
  ASSERT_TRUE(created.ok()) << created.error().full();
  EXPECT_EQ(created->mode, "fresh");
  const StepRunRecord& run = created->run;
  // The id is the request's prefix, a dash and a generated part.
  EXPECT_TRUE(run.id.starts_with("step1-run-"));
  EXPECT_EQ(run.status, "queued");
  EXPECT_EQ(run.current_stage, "dispatching");
  EXPECT_EQ(run.total_scheduled, 4u);
  EXPECT_EQ(run.total_generated, 4u);
  EXPECT_EQ(run.created_at, run.updated_at);
  // The pattern matches ids ending in ":00000" plus one more character, so the test expects all
  // four drawn rows pending with a zero-padded one-digit suffix.
  EXPECT_EQ(count("SELECT COUNT(1) FROM step_run_expressions WHERE status = 'pending' AND id LIKE "
                  "'%:00000_'"),
            4);

  // The same consumption scope has nothing left; the next start is told so.
  auto again = create_step_run(storage(), request());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), no_new_expressions_message("step1"));
  // A reused pool under a new consumption scope finds all four unused again; the test expects mode
  // "resumed" and an id different from the first run's.
  auto reused = request();
  reused.pool_reused = true;
  reused.consumption_scope_hash = "consume-b";
  auto other_scope = create_step_run(storage(), reused);
  ASSERT_TRUE(other_scope.ok());
  EXPECT_EQ(other_scope->mode, "resumed");
  EXPECT_NE(other_scope->run.id, run.id);
}

TEST_F(RunCreator, ExcludesHeldExpressionsAndLibraryAlphasOfTheDataSetTag) {
  {
    auto db = open();
    // The old run is completed but shares consumption scope consume-a, so its rows decide what the
    // new run may draw from that scope.
    insert_run_row(db, {.id = "old", .status = "completed", .consumption = "consume-a"});
    insert_expression_row(db, "old", 1, "stopped", hash(1));        // held by a stopped run
    insert_expression_row(db, "old", 2, "invalid", hash(2));        // failed: may run again
    insert_expression_row(db, "old", 3, "submit_failed", hash(3));  // failed: may run again
  }
  // h4 becomes a library alpha tagged for ds_1 under the request's settings and is excluded; h1 is
  // held by the stopped row, which leaves only h2 and h3.
  alpha("a-tag", hash(4), "ds_1_USA_step1");
  auto created = create_step_run(storage(), request());
  ASSERT_TRUE(created.ok()) << created.error().full();
  EXPECT_EQ(drawn_hashes(created->run.id), (std::set<std::string>{hash(2), hash(3)}));
}

TEST_F(RunCreator, TagExclusionIsTheDataSetIdThenAnUnderscore) {
  struct Case {
    std::optional<std::string> tag;
    std::string neutralization;
    bool excluded;
  };
  const Case cases[] = {
      {"ds_1_USA_step1", "SUBINDUSTRY", true},
      {"DS_1_usa_step2", "SUBINDUSTRY", true},    // LIKE ignores ASCII case
      {"dsX1_USA_step1", "SUBINDUSTRY", false},   // "_" of the id is no wildcard
      {"ds_12_USA_step1", "SUBINDUSTRY", false},  // another data set that begins the same
      {"ds_1", "SUBINDUSTRY", false},
      {std::nullopt, "SUBINDUSTRY", false},
      {"ds_1_USA_step1", "MARKET", false},
  };
  // n gives each case its own alpha id.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag.value_or("<no tag>") + " " + c.neutralization);
    // Each case starts from an empty alphas table, so only its own alpha can match.
    exec("DELETE FROM alphas;");
    alpha("a" + std::to_string(++n), hash(1), c.tag, c.neutralization);
    auto db = open();
    // The exclusion uses the settings alpha() writes, with neutralization SUBINDUSTRY and data set
    // ds_1, so the MARKET case differs only by neutralization.
    auto hashes = existing_alpha_expression_hashes(
        db, AlphaExclusion{"EQUITY", "USA", "TOP3000", 1, "SUBINDUSTRY", std::string("ds_1")});
    ASSERT_TRUE(hashes.ok()) << hashes.error().full();
    EXPECT_EQ(hashes->count(hash(1)) == 1, c.excluded);
  }
}

TEST_F(RunCreator, RefusesAtTheBoundWithTheBound) {
  {
    auto db = open();
    // Five runs of another consumption scope. The default request is refused, so at least three of
    // them count toward the bound of 3.
    for (auto status : {"queued", "running", "stopping", "waiting_biometric", "stopped"}) {
      insert_run_row(db,
                     {.id = std::string("r-") + status, .status = status, .consumption = "other"});
    }
  }
  auto refused = create_step_run(storage(), request());
  ASSERT_FALSE(refused.ok());
  // The refusal message names the bound, 3 here.
  EXPECT_EQ(refused.error().message(), "现在同时运行的任务已经有 3 个了，请等其中一个跑完后再添加");
  auto consultant = request();
  // A limit of 8, the value concurrency_bound gives a consultant, leaves room for the same
  // request.
  consultant.concurrency_limit = 8;
  EXPECT_TRUE(create_step_run(storage(), consultant).ok());
}

TEST_F(RunCreator, TwoStartsAtTheLastPlaceAdmitOne) {
  {
    auto db = open();
    // Two active runs leave exactly one place under the default bound of 3.
    insert_run_row(db, {.id = "a1", .status = "running", .consumption = "other"});
    insert_run_row(db, {.id = "a2", .status = "queued", .consumption = "other"});
  }
  // The barrier releases both threads together, so the two creates overlap instead of running one
  // after the other.
  std::barrier go(2);
  // Each slot starts as an error and is overwritten by its own thread.
  Result<CreatedStepRun> results[2] = {make_error("not run"), make_error("not run")};
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] {
      auto r = request(1);
      // Separate consumption scopes give both starts something to draw, so only the bound can
      // refuse one of them.
      r.consumption_scope_hash = "consume-" + std::to_string(i);  // both have expressions to draw
      go.arrive_and_wait();
      results[i] = create_step_run(storage(), r);
    });
  }
  for (auto& t : threads) t.join();
  const int admitted = (results[0].ok() ? 1 : 0) + (results[1].ok() ? 1 : 0);
  EXPECT_EQ(admitted, 1);
  for (const auto& r : results) {
    if (!r.ok()) {
      EXPECT_EQ(r.error().message(), "现在同时运行的任务已经有 3 个了，请等其中一个跑完后再添加");
    }
  }
  // Three active runs in all: the two inserted and the single admitted one.
  EXPECT_EQ(
      count("SELECT COUNT(1) FROM step_runs WHERE status IN ('queued', 'running', 'stopping')"), 3);
}

TEST_F(RunCreator, ShuffleDependsOnTheSeedAndKeepsEveryUsableEntry) {
  std::vector<PoolExpression> pool;
  // Forty entries with sequence numbers 1 to 40.
  for (std::uint64_t i = 1; i <= 40; ++i) pool.push_back({"e", hash(i), i, 5});
  const std::unordered_set<std::string> consumed{hash(1)}, existing{hash(2)};
  // h1 is consumed and h2 already exists, so 38 entries remain, and a maximum of 100 keeps all of
  // them; seeds 1 and 2 give the two orders compared.
  auto a = select_run_expressions(pool, consumed, existing, 100, 1);
  auto b = select_run_expressions(pool, consumed, existing, 100, 2);
  ASSERT_EQ(a.size(), 38u);
  auto seqs = [](const std::vector<PoolExpression>& v) {
    std::vector<std::uint64_t> out;
    for (const auto& e : v) out.push_back(e.sequence_no);
    return out;
  };
  const auto order = seqs(a);
  EXPECT_NE(order, seqs(b));
  auto sorted = order;
  std::sort(sorted.begin(), sorted.end());
  // The smallest kept sequence number is 3, because entries 1 and 2 were filtered out.
  EXPECT_EQ(sorted.front(), 3u);
  // A smaller run takes the first entries of the same order.
  EXPECT_EQ(seqs(select_run_expressions(pool, consumed, existing, 5, 1)),
            std::vector<std::uint64_t>(order.begin(), order.begin() + 5));
}

TEST_F(RunCreator, ResumePutsBackWhatCanContinueAndRecounts) {
  {
    auto db = open();
    insert_run_row(db, {.id = "r1", .status = "stopped"});
    int seq = 0;
    // Seven rows on r1 with sequence numbers 1 to 7: three stopped, one submit_failed, two
    // completed and one invalid.
    for (auto status :
         {"stopped", "stopped", "stopped", "submit_failed", "completed", "completed", "invalid"}) {
      insert_expression_row(db, "r1", ++seq, status);
    }
    // "done" holds only a completed row, so a resume finds nothing to put back; "finished" is a
    // completed run.
    insert_run_row(db, {.id = "done", .status = "stopped"});
    insert_expression_row(db, "done", 1, "completed");
    insert_run_row(db, {.id = "finished", .status = "completed"});
  }
  // The third argument is the concurrency bound and the fourth the refusal format, with {}
  // replaced by the bound, as the last call shows.
  auto resumed = resume_step_run(storage(), "r1", 3, "limit {}");
  ASSERT_TRUE(resumed.ok()) << resumed.error().full();
  EXPECT_TRUE(*resumed);
  // The three stopped rows and the submit_failed row go back to pending, which makes 4.
  EXPECT_EQ(
      count("SELECT COUNT(1) FROM step_run_expressions WHERE run_id = 'r1' AND status = 'pending'"),
      4);
  // Totals are recounted from the rows: two completed and one invalid. cursor 7 equals r1's row
  // count, and finished_at is cleared as the run is queued.
  EXPECT_EQ(count("SELECT COUNT(1) FROM step_runs WHERE id = 'r1' AND status = 'queued' AND "
                  "finished_at IS NULL "
                  "AND total_completed = 2 AND total_invalid = 1 AND cursor = 7"),
            1);

  // r1 is now queued, so a second resume is refused as active.
  auto again = resume_step_run(storage(), "r1", 3, "limit {}");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), kRunActiveCannotRestart);
  // Nothing to put back gives ok with false, and the run stays stopped.
  auto nothing = resume_step_run(storage(), "done", 3, "limit {}");
  ASSERT_TRUE(nothing.ok());
  EXPECT_FALSE(*nothing);
  EXPECT_EQ(count("SELECT COUNT(1) FROM step_runs WHERE id = 'done' AND status = 'stopped'"), 1);
  EXPECT_EQ(resume_step_run(storage(), "finished", 3, "limit {}").error().message(),
            kCompletedRunCannotRestart);
  EXPECT_EQ(resume_step_run(storage(), "nope", 3, "limit {}").error().message(), kRunNotFound);
  // With bound 1 the queued r1 fills the only place, so "done" gets the formatted refusal instead
  // of the empty-resume result it got with bound 3.
  EXPECT_EQ(resume_step_run(storage(), "done", 1, "limit {}").error().message(), "limit 1");
}

TEST(ConcurrencyBound, ConsultantAsAWholeEntryIgnoringCase) {
  // The cases expect 8 only when an entry equals "consultant" ignoring case; a longer word, a
  // leading space, a prefix or no entries give 3.
  const std::pair<std::vector<std::string>, std::uint64_t> cases[] = {
      {{"CONSULTANT"}, 8},
      {{"x", "consultant"}, 8},
      {{"ConSultant"}, 8},
      {{"CONSULTANTS"}, 3},
      {{" CONSULTANT"}, 3},
      {{"PRE_CONSULTANT"}, 3},
      {{}, 3},
  };
  for (const auto& [permissions, bound] : cases) EXPECT_EQ(concurrency_bound(permissions), bound);
}

}  // namespace
}  // namespace zyq
