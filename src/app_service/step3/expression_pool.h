#pragma once
// The step-3 pool: seeds from step-2 alphas, wrapped by "step3_default".

#include "app_service/generation/seed_pool_builder.h"
#include "wqb/dto/step_requests.h"

namespace zyq {

Result<SeedPoolOutcome> build_step3_expression_pool(const AppStorage& storage,
                                                    const Step3FlowRequest& request,
                                                    const PoolProgressSink* sink);

}  // namespace zyq
