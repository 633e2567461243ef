/*
 * Builds the step-2 pool by passing the shared seed-pool builder a profile that names
 * step2_default as the generator and supplies its user-facing texts.
 */
#include "app_service/step2/expression_pool.h"

#include "app_service/step2/step2_generator.h"

namespace zyq {
namespace {

// Progress and error texts, in the order SeedStepProfile declares them; each {} takes a count, and
// in the last one it takes the unknown strategy name.
const SeedStepProfile kStep2Profile{
    SeedStep::Step2,
    &step2_default,
    "正在筛选 step1 种子",
    "正在从本地一阶段 Alpha 中筛选可用种子",
    "已找到 {} 个 step1 种子，直接复用 step2 表达式池",
    "已筛出 {} 个 step1 种子，正在生成二阶段表达式",
    "已生成 {} 条二阶段表达式，正在写入本地表达式池",
    "当前筛选条件下未找到可用于 step2 的 step1 alpha 表达式",
    "未知的 step2 生成策略: {}",
};

}  // namespace

Result<SeedPoolOutcome> build_step2_expression_pool(const AppStorage& storage,
                                                    const Step2FlowRequest& request,
                                                    const PoolProgressSink* sink) {
  return build_seed_expression_pool(storage, kStep2Profile, make_seed_pool_request(request), sink);
}

}  // namespace zyq
