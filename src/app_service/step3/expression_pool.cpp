/*
 * Builds the step-3 pool by passing the shared seed-pool builder a profile that names
 * step3_default as the generator and supplies its user-facing texts.
 */
#include "app_service/step3/expression_pool.h"

#include "app_service/step3/step3_generator.h"

namespace zyq {
namespace {

// Progress and error texts, in the order SeedStepProfile declares them; each {} takes a count, and
// in the last one it takes the unknown strategy name.
const SeedStepProfile kStep3Profile{
    SeedStep::Step3,
    &step3_default,
    "正在筛选 step2 种子",
    "正在从本地二阶段 Alpha 中筛选可用种子",
    "已找到 {} 个 step2 种子，直接复用 step3 表达式池",
    "已筛出 {} 个 step2 种子，正在生成三阶段表达式",
    "已生成 {} 条三阶段表达式，正在写入本地表达式池",
    "当前筛选条件下未找到可用于 step3 的 step2 alpha 表达式",
    "未知的 step3 生成策略: {}",
};

}  // namespace

Result<SeedPoolOutcome> build_step3_expression_pool(const AppStorage& storage,
                                                    const Step3FlowRequest& request,
                                                    const PoolProgressSink* sink) {
  return build_seed_expression_pool(storage, kStep3Profile, make_seed_pool_request(request), sink);
}

}  // namespace zyq
