#include "app_service/stage_runner/run_executor.h"

namespace zyq::stage_runner {

Status start_run_executor(App& app, RunExecutorInputs inputs) {
  auto shared = std::make_shared<RunExecutorInputs>(std::move(inputs));
  const std::string key = shared->run_id;
  return app.tasks.start(key, [&app, shared](std::stop_token stop) {
    run_step_executor(app, *shared, std::move(stop));
  });
}

void run_step_executor(App&, const RunExecutorInputs&, std::stop_token) {
  // Stub: the executor follows.
}

}  // namespace zyq::stage_runner
