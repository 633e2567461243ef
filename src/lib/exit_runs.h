#pragma once
// The stop of active runs at exit: every run of the open workspace that is queued,
// running or stopping ends as a user stop (expressions stopped, totals recounted,
// status "stopped" with the resume hint and a finish time). Other runs, a run waiting
// for face re-authentication among them, are left alone.

#include "base/result.h"
#include "runtime/app.h"

namespace zyq {

// Newest run first; the first failure ends the loop and is returned.
Status stop_active_runs_on_exit(App& app);

}  // namespace zyq
