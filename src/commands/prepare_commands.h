#pragma once
// The three preparation commands: make sure the step's pool for the request's scope
// exists (reused or generated, with progress events) and answer what a run would take.

#include "base/result.h"
#include "runtime/app.h"
#include "runtime/json_text.h"
#include "wqb/dto/step_request_arguments.h"
#include "wqb/dto/step_requests.h"

namespace zyq::commands {

Result<JsonText> brain_prepare_step1_run(App& app, const Step1FlowRequest& request);
Result<JsonText> brain_prepare_step2_run(App& app, const Step2FlowRequest& request);
Result<JsonText> brain_prepare_step3_run(App& app, const Step3FlowRequest& request);

}  // namespace zyq::commands
