/*
 * Writes the two library job progress records as JSON and sends them as events. ordered_json keeps
 * insertion order, so the keys go out in the order written. Optional texts pass through or_null
 * and become null when empty. The emitters serialise the record and discard the emission result.
 */
#include "app_service/alphas/job_status.h"

#include "runtime/event_hub.h"
#include "runtime/json_text.h"

namespace zyq::alphas {
nlohmann::ordered_json write_alpha_sync_status(const AlphaSyncStatus& s) {
  // Starting from an explicit object keeps the result an object even before any key is set.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["isRunning"] = s.is_running;
  j["hasAttempted"] = s.has_attempted;
  j["succeeded"] = s.succeeded;
  j["phase"] = s.phase;
  // scopeLabel, lastError and the two timestamps are optional texts; empty ones are written as
  // null, so every key is always present.
  j["scopeLabel"] = or_null(s.scope_label);
  j["totalCount"] = s.total_count;
  j["scannedCount"] = s.scanned_count;
  j["syncedCount"] = s.synced_count;
  j["skippedCount"] = s.skipped_count;
  j["failedCount"] = s.failed_count;
  j["lastError"] = or_null(s.last_error);
  j["startedAt"] = or_null(s.started_at);
  j["finishedAt"] = or_null(s.finished_at);
  return j;
}

nlohmann::ordered_json write_qualified_check_status(const QualifiedAlphaCheckStatus& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["isRunning"] = s.is_running;
  j["phase"] = s.phase;
  j["scopeLabel"] = or_null(s.scope_label);
  j["totalSubmittedCount"] = s.total_submitted_count;
  j["processedSubmittedCount"] = s.processed_submitted_count;
  j["cachedSubmittedCount"] = s.cached_submitted_count;
  j["totalTargetCount"] = s.total_target_count;
  j["processedTargetCount"] = s.processed_target_count;
  j["successTargetCount"] = s.success_target_count;
  j["failedTargetCount"] = s.failed_target_count;
  j["submittableTargetCount"] = s.submittable_target_count;
  j["blockedTargetCount"] = s.blocked_target_count;
  // currentAlphaId is null whenever no alpha is being checked.
  j["currentAlphaId"] = or_null(s.current_alpha_id);
  j["lastError"] = or_null(s.last_error);
  j["startedAt"] = or_null(s.started_at);
  j["finishedAt"] = or_null(s.finished_at);
  return j;
}

// The result of emit is cast away, so a failed event never reaches the job that reported progress.
void emit_alpha_sync_updated(EventHub& events, const AlphaSyncStatus& status) {
  (void)events.emit(kAlphasSyncUpdated, write_alpha_sync_status(status));
}

void emit_qualified_check_updated(EventHub& events, const QualifiedAlphaCheckStatus& status) {
  (void)events.emit(kAlphasQualifiedCheckUpdated, write_qualified_check_status(status));
}

}  // namespace zyq::alphas
