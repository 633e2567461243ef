#pragma once
// The step-run commands: start, list, stop, delete and restart of the runs of each step,
// and the concurrency and rate-limit status.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"
#include "runtime/app.h"
#include "runtime/json_text.h"
#include "storage/db/step_run_store.h"
#include "wqb/dto/step_requests.h"

namespace zyq::commands {

inline constexpr const char* kRunDeleteWhileActive = "运行中的任务不能直接删除，请先停止任务";
inline constexpr const char* kNothingLeftToResume =
    "这个任务已经没有剩下可继续跑的表达式了。可以新建一个任务或换参数再试。";
inline constexpr const char* kResumedButNotLoaded = "任务恢复成功但读取任务失败";
inline constexpr const char* kRunStartFailed =
    "任务已写入但没能启动，已自动停止，可点击继续运行重试";
inline constexpr const char* kLimitReachedForRestartStep1 =
    "现在同时运行的任务已经有 {} 个了，请等其中一个跑完后再重跑";
inline constexpr const char* kLimitReachedForRestart =
    "现在同时运行的任务已经有 {} 个了，请等其中一个跑完后再继续";

// The run of `run_id` when it belongs to `step_name`: "任务不存在" when no row has the id,
// "任务 {run id} 不属于 {step}" when it is another step's.
Result<StepRunRecord> load_step_run_for_step(const AppStorage& storage, std::string_view run_id,
                                             std::string_view step_name);

Result<JsonText> brain_start_step1_run(App& app, const Step1FlowRequest& request);
Result<JsonText> brain_start_step2_run(App& app, const Step2FlowRequest& request);
Result<JsonText> brain_start_step3_run(App& app, const Step3FlowRequest& request);

Result<JsonText> brain_list_step1_runs(App& app);
Result<JsonText> brain_list_step2_runs(App& app);
Result<JsonText> brain_list_step3_runs(App& app);

// The live executor ends before the stop is written; the stop's writes are one transaction.
Result<JsonText> brain_stop_step1_run(App& app, const std::string& run_id);
Result<JsonText> brain_stop_step2_run(App& app, const std::string& run_id);
Result<JsonText> brain_stop_step3_run(App& app, const std::string& run_id);

Result<JsonText> brain_delete_step1_run(App& app, const std::string& run_id);
Result<JsonText> brain_delete_step2_run(App& app, const std::string& run_id);
Result<JsonText> brain_delete_step3_run(App& app, const std::string& run_id);

// A restart waits for the run's previous executor to end, so a run never has two.
Result<JsonText> brain_restart_step1_run(App& app, const std::string& run_id);
Result<JsonText> brain_restart_step2_run(App& app, const std::string& run_id);
Result<JsonText> brain_restart_step3_run(App& app, const std::string& run_id);

// {"activeCount", "maxConcurrent", "availableCount"}.
Result<nlohmann::ordered_json> brain_get_task_concurrency_status(App& app);
// {"limit", "remaining", "resetSeconds", "updatedAt"}, null for what is unknown.
Result<nlohmann::ordered_json> brain_get_simulation_rate_limit_status(App& app);

}  // namespace zyq::commands
