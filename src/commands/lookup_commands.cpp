#include "commands/lookup_commands.h"

#include "app_state/app_state.h"
#include "wqb/client/discovery.h"
#include "wqb/client/options.h"

namespace zyq::commands {
namespace {

// The client bodies answer compact JSON already written in their records' key order.
Result<JsonText> as_json_text(Result<std::string>&& answer) {
  if (!answer.ok()) return std::move(answer).error();
  return JsonText{std::move(answer).value()};
}

}  // namespace

Result<JsonText> brain_get_data_sets(App& app, const DataSetQuery& query) {
  return as_json_text(zyq::brain_get_data_sets(*app.state, query));
}

Result<JsonText> brain_get_simulation_options(App& app) {
  return as_json_text(zyq::brain_get_simulation_options(*app.state));
}

}  // namespace zyq::commands
