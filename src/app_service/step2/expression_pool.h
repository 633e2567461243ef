#pragma once
// The step-2 pool: seeds from step-1 alphas, wrapped by "step2_default".

#include "app_service/generation/seed_pool_builder.h"
#include "wqb/dto/step_requests.h"

namespace zyq {

Result<SeedPoolOutcome> build_step2_expression_pool(const AppStorage& storage,
                                                    const Step2FlowRequest& request,
                                                    const PoolProgressSink* sink);

}  // namespace zyq
