#pragma once
// The maker-service commands: the latest-version query, the update installation with
// its progress channel, and the two community group lookups.

#include <chrono>

#include "app_api/group_qr.h"
#include "app_updates/latest_version.h"
#include "base/result.h"
#include "commands/progress_channel.h"
#include "runtime/app.h"
#include "runtime/json_text.h"

namespace zyq::commands {

// After a successful installation the new program is started and this one ends, once
// the front end has had time to say so.
inline constexpr std::chrono::milliseconds kUpdateRelaunchDelay{1500};

// An AppUpdateMetadata for a newer version with a download for this platform, or null.
Result<JsonText> fetch_app_update(App& app);

// Installs the offer, relaying the download's progress on `on_event`; answers null,
// then starts the new program and ends this one.
Result<JsonText> install_app_update(App& app, const app_updates::AppUpdateMetadata& metadata,
                                    const ProgressChannel& on_event);

// GoldGroupQrInfo of the consultants' group.
Result<JsonText> app_get_master_group_qr(App& app);

// GoldGroupQrInfo of the gold-tier group, for the open workspace's BRAIN user.
Result<JsonText> app_get_gold_group_qr(App& app, const app_api::GoldGroupQrLookupInput& input);

}  // namespace zyq::commands
