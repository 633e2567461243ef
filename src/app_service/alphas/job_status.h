#pragma once
// The JSON form and the events of the library jobs' progress records
// (app_state/library_job_status.h).

#include <nlohmann/json.hpp>

#include "app_state/library_job_status.h"

namespace zyq {
class EventHub;
}

namespace zyq::alphas {

// The JSON form: absent texts written as null, never left out.
nlohmann::ordered_json write_alpha_sync_status(const AlphaSyncStatus& status);
nlohmann::ordered_json write_qualified_check_status(const QualifiedAlphaCheckStatus& status);

// Emit "alphas:sync-updated" / "alphas:qualified-check-updated" with a copy of the
// record; the caller holds the record's lock. A failed emission is dropped.
void emit_alpha_sync_updated(EventHub& events, const AlphaSyncStatus& status);
void emit_qualified_check_updated(EventHub& events, const QualifiedAlphaCheckStatus& status);

}  // namespace zyq::alphas
