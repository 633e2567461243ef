/*
 * Stops every active run of the open workspace as a user stop, using the App's storage and clock.
 */
#include "lib/exit_runs.h"

#include "app_state/app_state.h"
#include "storage/db/active_runs.h"
#include "storage/db/app_databases.h"
#include "storage/db/step_run_store.h"

namespace zyq {

Status stop_active_runs_on_exit(App& app) {
  // With no set-up state there is no workspace storage, so this fails rather than doing nothing.
  if (!app.state) return make_error(kWorkspaceNotInitialized);
  const AppStorage& storage = app.state->storage;
  ZYQ_TRY(auto runs, list_active_runs(storage));
  for (const auto& run : runs)
    ZYQ_TRY_STATUS(stop_step_run(storage, run.id, kUserStopStageText, *app.clock));
  return ok_status();
}

}  // namespace zyq
