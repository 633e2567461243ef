// The single-alpha commands through the catalogue against the fake BRAIN: submission
// accepted and refused (with the failing checks the view shows), 4xx/5xx answers as
// rejections, the detail refresh, the consultant description and the list options.

#include <gtest/gtest.h>

#include "alpha_library/library_fixture.h"
#include "commands/alpha_library_commands.h"
#include "commands/catalogue.h"
#include "commands/dispatcher.h"
#include "fake_brain/library_content.h"

namespace zyq::commands {
namespace {

// Each test starts with a single alpha, A1, in the fake BRAIN; the fixture supplies app(), db()
// and brain_.
class AlphaCommands : public testing_support::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    brain_.add_alpha(
        fake_brain::make_alpha("A1", "2026-05-01T10:00:00-04:00", "rank(close)", 1.6, 1.2, 0.2));
  }

  // Looks the command up by name in the catalogue and runs it with args as the call's arguments.
  CommandReply call(const std::string& name, nlohmann::json args) {
    const auto* spec = find_command(name);
    EXPECT_NE(spec, nullptr) << name;
    return run_command(app(), *spec, CommandCall{name, std::move(args)});
  }
  // Replies carry JSON text whether they succeed or fail, so this parses either kind.
  nlohmann::json value(const CommandReply& r) { return nlohmann::json::parse(r.value.text); }
};

TEST_F(AlphaCommands, AcceptedSubmissionThenVerdictThenStoredDetail) {
  auto submitted = call("brain_submit_alpha", {{"alphaId", "A1"}});
  ASSERT_TRUE(submitted.ok) << submitted.value.text;
  // The reply text is compared byte for byte, so key order matters as well as values.
  EXPECT_EQ(submitted.value.text, R"({"alphaId":"A1","statusCode":201,"accepted":true})");

  auto verdict = call("brain_get_alpha_submit_result", {{"alphaId", "A1"}});
  ASSERT_TRUE(verdict.ok) << verdict.value.text;
  EXPECT_EQ(value(verdict)["submitted"], true);

  auto detail = call("brain_sync_alpha_detail", {{"alphaId", "A1"}});
  ASSERT_TRUE(detail.ok) << detail.value.text;
  const std::string text = detail.value.text;
  // rfind from position 0 tests that the written detail starts with id, then alphaType.
  EXPECT_EQ(text.rfind(R"({"id":"A1","alphaType":"REGULAR",)", 0), 0u) << text;
  EXPECT_LT(text.find("\"isMetrics\""), text.find("\"osMetrics\""));
  auto d = value(detail);
  EXPECT_EQ(d["status"], "ACTIVE");
  EXPECT_TRUE(d["osMetrics"].is_null());
  EXPECT_EQ(d["regular"]["code"], "rank(close)");
  // The sync also updates the stored row: the submission date is set and the status is ACTIVE.
  auto row = db().prepare("SELECT date_submitted, status FROM alphas WHERE alpha_id = 'A1'");
  ASSERT_TRUE(*row->step());
  EXPECT_FALSE(row->is_null(0));
  EXPECT_EQ(row->text(1), "ACTIVE");
}

TEST_F(AlphaCommands, RefusedSubmissionCarriesItsFailingChecks) {
  auto checks = nlohmann::json::array({fake_brain::make_check("LOW_SHARPE", "FAIL", 1.1, 1.25),
                                       fake_brain::make_check("SELF_CORRELATION", "FAIL"),
                                       fake_brain::make_check("LOW_FITNESS", "PASS", 1.3, 1.0)});
  // Queues a canned 403 verdict on the submit route so the poll sees a refusal.
  brain_.push_response("GET", "/alphas/A1/submit", fake_brain::submit_verdict(403, checks));
  auto r = call("brain_get_alpha_submit_result", {{"alphaId", "A1"}});
  ASSERT_FALSE(r.ok);
  auto e = value(r);
  EXPECT_EQ(e["message"], "alpha submit failed");
  EXPECT_EQ(e["statusCode"], 403);
  // All three checks reach the error, including the passing one, each with its name and value.
  ASSERT_EQ(e["checks"].size(), 3u);
  EXPECT_EQ(e["checks"][0]["name"], "LOW_SHARPE");
  EXPECT_EQ(e["checks"][0]["value"], 1.1);
}

TEST_F(AlphaCommands, ErrorStatusesAreRejectionsNeverOutcomes) {
  struct Case {
    const char* name;
    const char* method;
    fake_brain::CannedResponse answer;
    const char* command;
  };
  // Each case queues one answer and expects a failed reply whose body is still an object naming
  // the alpha with a message, including an HTML page and an empty 204.
  const std::vector<Case> cases{
      {"submit 500 page",
       "POST",
       {500, {}, "<html>down</html>", "text/html"},
       "brain_submit_alpha"},
      {"submit 400 readable", "POST", fake_brain::submit_verdict(400, nlohmann::json::array()),
       "brain_submit_alpha"},
      {"poll 404", "GET", {404, {}, R"({"detail":"Not found."})"}, "brain_get_alpha_submit_result"},
      {"poll 500 readable", "GET", fake_brain::submit_verdict(500, nlohmann::json::array()),
       "brain_get_alpha_submit_result"},
      {"poll 204 empty", "GET", {204, {}, ""}, "brain_get_alpha_submit_result"},
  };
  for (const auto& c : cases) {
    brain_.push_response(c.method, "/alphas/A1/submit", c.answer);
    auto r = call(c.command, {{"alphaId", "A1"}});
    EXPECT_FALSE(r.ok) << c.name << ": " << r.value.text;
    auto e = value(r);
    ASSERT_TRUE(e.is_object()) << c.name;
    EXPECT_EQ(e["alphaId"], "A1") << c.name;
    EXPECT_TRUE(e["message"].is_string()) << c.name;
  }
}

TEST_F(AlphaCommands, ConsultantDescriptionIsWrittenAndStored) {
  // The id with spaces around it still finds A1.
  auto r = call("brain_prepare_consultant_alpha_submission", {{"input",
                                                               {{"alphaId", " A1 "},
                                                                {"idea", " x "},
                                                                {"dataRationale", "y"},
                                                                {"operatorsRationale", " z"}}}});
  ASSERT_TRUE(r.ok) << r.value.text;
  EXPECT_EQ(r.value.text, "null");
  // The stored description shows each text without its leading spaces and followed by one space.
  EXPECT_EQ((*brain_.alpha("A1"))["regular"]["description"],
            "Idea:x \nRationale for data used:y \nRationale for operators used:z ");
  // The command replies null on success and leaves exactly one local row for the alpha.
  auto row = db().prepare("SELECT COUNT(1) FROM alphas WHERE alpha_id = 'A1'");
  ASSERT_TRUE(*row->step());
  EXPECT_EQ(row->int64(0), 1);

  auto blank = call(
      "brain_prepare_consultant_alpha_submission",
      {{"input",
        {{"alphaId", "  "}, {"idea", "x"}, {"dataRationale", "y"}, {"operatorsRationale", "z"}}}});
  // An id made only of spaces is rejected, with a fixed message as the reply value.
  EXPECT_EQ(value(blank), "Alpha ID 不能为空");
}

TEST_F(AlphaCommands, AlphaListOptions) {
  auto r = call("brain_get_alpha_list_options", {{"userId", "UX12345"}});
  ASSERT_TRUE(r.ok) << r.value.text;
  // The reply keeps BRAIN's actions/GET layout, checked here for a stage field.
  EXPECT_TRUE(value(r)["actions"]["GET"].contains("stage"));
}

}  // namespace
}  // namespace zyq::commands
