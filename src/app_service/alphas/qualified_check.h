#pragma once
// The qualified-alpha check: decides for the qualified alphas of the local library
// whether each may be submitted. It refreshes the user's submitted alphas from BRAIN and
// caches their profit-and-loss series, computes each target's self-correlation with
// them, applies the Sharpe override and writes every verdict into `alphas`. One runs at
// a time, as a task of the registry bound to the workspace it started in, so an account
// switch or the exit stops it; it reports through AppState's QualifiedAlphaCheckStatus
// and "alphas:qualified-check-updated", and announces a normal end to Feishu.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app_service/alphas/local_alpha_query.h"
#include "base/result.h"
#include "json/record.h"
#include "runtime/app.h"
#include "wqb/client/brain_client.h"

namespace zyq::alphas {

struct QualifiedAlphaCheckRequest {
  LocalAlphaListQuery query;
  std::optional<std::string> mode;
};

enum class QualifiedAlphaCheckMode { fast, full };

// Absent: fast; "fast" or "full" in any ASCII case; else
// "invalid qualified alpha check mode: {}" with the text as received.
Result<QualifiedAlphaCheckMode> parse_qualified_check_mode(const std::optional<std::string>& mode);

// "快速检查" or "全部检查".
const char* qualified_check_mode_label(QualifiedAlphaCheckMode mode);

// "{mode label} · {range text}" from the query's creation-date bounds.
std::string qualified_check_scope_label(QualifiedAlphaCheckMode mode,
                                        const LocalAlphaListQuery& query);

struct QualifiedCheckOptions {
  std::uint64_t page_size = 100;
  std::chrono::milliseconds detail_interval{500};
  std::chrono::milliseconds page_interval{2000};
  std::size_t batch_size = 100;
};

inline constexpr double kOverrideSharpeMargin = 1.1;

// The command's part after the session check: answers the running check's status
// unchanged, or resets the status, emits it, starts the task writing into
// `workspace_db` and answers the status.
nlohmann::ordered_json start_qualified_alpha_check(App& app,
                                                   const QualifiedAlphaCheckRequest& request,
                                                   QualifiedAlphaCheckMode mode, BrainClient client,
                                                   const std::filesystem::path& workspace_db,
                                                   const QualifiedCheckOptions& options = {});

nlohmann::ordered_json qualified_check_status_answer(App& app);

}  // namespace zyq::alphas

template <>
struct zyq::json::RecordSpec<zyq::alphas::QualifiedAlphaCheckRequest> {
  using R = zyq::alphas::QualifiedAlphaCheckRequest;
  static constexpr std::string_view name = "QualifiedAlphaCheckRequest";
  static constexpr auto fields =
      std::make_tuple(required_field("query", &R::query), optional_field("mode", &R::mode));
};
