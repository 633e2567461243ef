/*
 * Checks the command catalogue against a hand-written table, and checks that every built command
 * refuses malformed arguments through the dispatcher. Each expected row gives a command's name,
 * run mode, guard and ordered argument keys. From those rows, argument_types works out the
 * declared type of each command's first key. The second test uses that type to build a value the
 * reader must refuse and to predict the exact reason. The first test compares the catalogue row by
 * row and through find_command, while the second drives run_command with missing, misshaped,
 * numeric, bytes and snake_case inputs.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/clock.h"
#include "commands/catalogue.h"
#include "commands/dispatcher.h"
#include "shell_core/recording_shell.h"

namespace zyq::commands {
namespace {

// One expected catalogue row. The keys vector is compared whole against the binding's keys, so
// both their order and their count must match.
struct Expected {
  const char* name;
  Runs runs;
  Guard guard;
  std::vector<std::string_view> keys;
};

// One-letter aliases keep each table row on one line: S and T pick the run mode, and N, G and B
// pick the guard.
constexpr Runs S = Runs::kSync;
constexpr Runs T = Runs::kTask;
constexpr Guard N = Guard::kNone;
constexpr Guard G = Guard::kWorkspace;
constexpr Guard B = Guard::kInBody;

// Built once in a function-local static and shared by both tests. Its row order must match
// command_catalogue() exactly, because the first test compares the two by index.
const std::vector<Expected>& expected_catalogue() {
  static const std::vector<Expected> rows = {
      {"brain_login", T, N, {"input"}},
      {"brain_complete_biometric_login", T, N, {"input"}},
      {"brain_bootstrap_auth_state", T, N, {}},
      {"close_startup_splashscreen", T, N, {}},
      {"get_runtime_timing_config", S, N, {}},
      {"brain_prepare_step1_run", T, G, {"request"}},
      {"brain_prepare_step2_run", T, G, {"request"}},
      {"brain_prepare_step3_run", T, G, {"request"}},
      {"brain_start_step1_run", T, G, {"request"}},
      {"brain_start_step2_run", T, G, {"request"}},
      {"brain_start_step3_run", T, G, {"request"}},
      {"brain_list_step1_runs", T, N, {}},
      {"brain_list_step2_runs", T, N, {}},
      {"brain_list_step3_runs", T, N, {}},
      {"brain_stop_step1_run", T, N, {"runId"}},
      {"brain_stop_step2_run", T, N, {"runId"}},
      {"brain_stop_step3_run", T, N, {"runId"}},
      {"brain_delete_step1_run", T, N, {"runId"}},
      {"brain_delete_step2_run", T, N, {"runId"}},
      {"brain_delete_step3_run", T, N, {"runId"}},
      {"brain_restart_step1_run", T, G, {"runId"}},
      {"brain_restart_step2_run", T, G, {"runId"}},
      {"brain_restart_step3_run", T, G, {"runId"}},
      {"brain_get_task_concurrency_status", T, N, {}},
      {"brain_get_simulation_rate_limit_status", T, N, {}},
      {"brain_sync_all_alphas", T, B, {"request"}},
      {"brain_get_alpha_sync_status", T, N, {}},
      {"brain_list_local_alphas", T, N, {"query"}},
      {"brain_get_stats_dashboard", T, N, {}},
      {"brain_get_parameter_performance_stats", T, N, {}},
      {"brain_sync_alpha_detail", T, G, {"alphaId"}},
      {"brain_get_alpha_submit_result", T, B, {"alphaId"}},
      {"brain_prepare_consultant_alpha_submission", T, G, {"input"}},
      {"brain_get_alpha_bootstrap_state", T, N, {}},
      {"brain_start_qualified_alpha_check", T, G, {"request"}},
      {"brain_get_qualified_alpha_check_status", T, N, {}},
      {"brain_submit_alpha", T, B, {"alphaId"}},
      {"brain_get_data_sets", T, G, {"query"}},
      {"brain_get_simulation_options", T, G, {}},
      {"brain_get_alpha_list_options", T, G, {"userId"}},
      {"brain_get_challenge_leaderboard", T, G, {}},
      {"get_feishu_notification_config", S, N, {}},
      {"save_feishu_notification_config", S, N, {"input"}},
      {"send_feishu_test_notification", T, N, {}},
      {"fetch_app_update", T, N, {}},
      {"install_app_update", T, N, {"metadata", "onEvent"}},
      {"app_get_gold_group_qr", T, N, {"input"}},
      {"app_get_master_group_qr", T, N, {}},
  };
  return rows;
}

// The declared type of each command's first key: "text" or the record's name.
const std::map<std::string, std::string>& argument_types() {
  // The immediately invoked lambda fills the map on the first call only. Entries are keyed
  // "name.firstKey". Commands with no keys get no entry, and only the first key is ever typed.
  static const std::map<std::string, std::string> types = [] {
    std::map<std::string, std::string> t;
    for (const auto& row : expected_catalogue()) {
      if (row.keys.empty()) continue;
      const std::string name = row.name;
      const std::string key(row.keys.front());
      std::string type = "text";
      // Every "input" key outside the three named commands falls through to the login record. For
      // example, brain_complete_biometric_login.input maps to BrainLoginInput.
      if (key == "input") {
        type = name == "brain_prepare_consultant_alpha_submission" ? "ConsultantAlphaDescriptionInput"
               : name == "save_feishu_notification_config"         ? "FeishuNotificationConfigInput"
               : name == "app_get_gold_group_qr"                   ? "GoldGroupQrLookupInput"
                                                                   : "BrainLoginInput";
      } else if (key == "request") {
        // Step numbers are matched by substring before the exact-name check. For example,
        // brain_restart_step2_run never reaches here because its key is runId, while
        // brain_start_step2_run.request becomes Step2FlowRequest. The only other request key left,
        // on brain_start_qualified_alpha_check, takes the fallback.
        type = name.find("step1") != std::string::npos   ? "Step1FlowRequest"
               : name.find("step2") != std::string::npos ? "Step2FlowRequest"
               : name.find("step3") != std::string::npos ? "Step3FlowRequest"
               : name == "brain_sync_all_alphas"         ? "AlphaSyncRequest"
                                                         : "QualifiedAlphaCheckRequest";
      } else if (key == "query") {
        // Only brain_list_local_alphas and brain_get_data_sets declare "query", and the second one
        // takes the fallback.
        type = name == "brain_list_local_alphas" ? "LocalAlphaListQuery" : "DataSetQuery";
      } else if (key == "metadata") {
        type = "AppUpdateMetadata";
      }
      // Keys such as runId, alphaId and userId keep the default "text".
      t[name + "." + key] = type;
    }
    return t;
  }();
  return types;
}

TEST(Catalogue, HoldsTheFortyEightCommandsWithHowTheyRunAndTheirKeys) {
  auto table = command_catalogue();
  const auto& expected = expected_catalogue();
  // ASSERT rather than EXPECT, because the loop below indexes both tables by i, and a size
  // mismatch would read past the shorter one.
  ASSERT_EQ(table.size(), expected.size());
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(table[i].name, expected[i].name);
    EXPECT_EQ(table[i].runs, expected[i].runs);
    EXPECT_EQ(table[i].guard, expected[i].guard);
    EXPECT_EQ(table[i].binding.keys, expected[i].keys);
    // set::insert reports false in .second when the name is already present, which is how a
    // repeated name is caught.
    EXPECT_TRUE(names.insert(table[i].name).second) << "duplicate name";
    EXPECT_GE(table[i].name.size(), 11u);
    EXPECT_LE(table[i].name.size(), 41u);
    // Looking up by name must give the address of this very row, so lookup by name and lookup by
    // position agree.
    EXPECT_EQ(find_command(expected[i].name), &table[i]);
  }
}

// Every built command refuses a call that lacks one of its keys, or carries bytes,
// with the decoding text, before its guard or body can run.
TEST(Catalogue, EachBuiltCommandDecodesItsKeysAsDeclared) {
  testing::RecordingShell shell;
  App app(shell, std::make_shared<ManualClock>(), 2);
  for (const auto& row : command_catalogue()) {
    // Rows with no keys have nothing to decode.
    if (!row.binding.invoke || row.binding.keys.empty()) continue;
    SCOPED_TRACE(std::string(row.name));
    const std::string name(row.name);
    const std::string first(row.binding.keys.front());
    // The only key sent is unrelated, so decoding fails on the first declared key. The expected
    // reply is the refusal text JSON-encoded, because replies carry JSON text.
    CommandReply missing = run_command(app, row, {name, {{"unrelated", 1}}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value.text,
              nlohmann::json(invalid_args_text(name, first, "command " + name + " missing required key " + first))
                  .dump());
    // Texts and records are told apart by what their readers refuse.
    const std::string& type = argument_types().at(name + "." + first);
    // A text key gets an empty object and a record key gets a string. For example,
    // brain_login.input is BrainLoginInput, so the test sends "x" and expects the reason 'invalid
    // type: string "x", expected struct BrainLoginInput'.
    const nlohmann::json wrong = type == "text" ? nlohmann::json::object() : nlohmann::json("x");
    const std::string reason = type == "text" ? "invalid type: map, expected a string"
                                               : "invalid type: string \"x\", expected struct " + type;
    CommandReply shaped = run_command(app, row, {name, {{first, wrong}}});
    EXPECT_EQ(shaped.value.text, nlohmann::json(invalid_args_text(name, first, reason)).dump());
    // No declared argument is a bare number: the reader's reason follows the prefix.
    CommandReply mistyped = run_command(app, row, {name, {{first, 12345}}});
    EXPECT_FALSE(mistyped.ok);
    // Only the prefix is checked, because the reason after it depends on the reader. rfind(prefix,
    // 0) == 0 is a starts-with test, and the leading quote is the opening quote of the JSON
    // string.
    EXPECT_EQ(mistyped.value.text.rfind("\"invalid args `" + first + "` for command `" + name + "`: ", 0), 0u)
        << mistyped.value.text;
    // The third field marks a bytes payload. The refusal still names the first declared key, even
    // though no keys were sent.
    CommandReply bytes = run_command(app, row, {name, nlohmann::json::object(), true});
    EXPECT_EQ(bytes.value.text,
              nlohmann::json(invalid_args_text(name, first,
                                               "command " + name + " expected a value for key " + first +
                                                   " but the IPC call used a bytes payload"))
                  .dump());
    // A snake_case spelling of a camelCase key is no key at all.
    std::string snake;
    // Each capital letter becomes an underscore plus its lower-case form, so runId becomes run_id
    // and alphaId becomes alpha_id. Keys that are already lower case, such as input, come out
    // unchanged and are skipped below.
    for (char c : first) {
      if (c >= 'A' && c <= 'Z') {
        snake += '_';
        snake += static_cast<char>(c - 'A' + 'a');
      } else {
        snake += c;
      }
    }
    if (snake != first) {
      // Only the snake_case form is sent, and the reply must still report the camelCase key as
      // missing, so decoding never rewrites key spellings.
      CommandReply reply = run_command(app, row, {name, {{snake, "x"}}});
      EXPECT_NE(reply.value.text.find("missing required key " + first), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace zyq::commands
