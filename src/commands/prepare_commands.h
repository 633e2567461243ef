#pragma once
// The three preparation commands: make sure the step's pool for the request's scope
// exists (reused or generated, with progress events) and answer what a run would take.

#include "app_service/generation/seed_pool_builder.h"
#include "app_service/step1/expression_pool.h"
#include "base/result.h"
#include "runtime/app.h"
#include "runtime/json_text.h"
#include "wqb/client/brain_client.h"
#include "wqb/dto/step_requests.h"

namespace zyq::commands {

// The pool step shared by the preparation and the start of a run: the request is
// validated, then the step's pool is reused or built with the step's progress events.
// The step-1 builder lists data fields through `client` (already checked by the caller).
Result<Step1PoolOutcome> prepare_step1_pool(App& app, const Step1FlowRequest& request, BrainClient client);
Result<SeedPoolOutcome> prepare_step2_pool(App& app, const Step2FlowRequest& request);
Result<SeedPoolOutcome> prepare_step3_pool(App& app, const Step3FlowRequest& request);

Result<JsonText> brain_prepare_step1_run(App& app, const Step1FlowRequest& request);
Result<JsonText> brain_prepare_step2_run(App& app, const Step2FlowRequest& request);
Result<JsonText> brain_prepare_step3_run(App& app, const Step3FlowRequest& request);

}  // namespace zyq::commands
