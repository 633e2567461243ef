#pragma once
// The one shared application state, built by the set-up step and fetched by every
// command and task. Each mutable member is a shared handle with a lock of its own;
// a subsystem adds its member the same way (a shared_ptr to its own guarded type),
// without touching the others.

#include <memory>
#include <optional>
#include <string>

#include "app_state/app_storage.h"
#include "app_state/brain_api_config.h"
#include "app_state/guarded.h"
#include "app_state/library_job_status.h"
#include "app_state/maker_service_settings.h"
#include "app_state/notification_sink.h"
#include "app_state/simulation_rate_limit.h"

namespace zyq {

// Owned by the BRAIN session room; carries its own two locks.
class BrainSessionManager;

struct AppState {
  BrainApiConfig brain_api;      // read-only
  std::string app_api_base_url;  // read-only
  MakerServiceSettings maker_service;  // read-only
  AppStorage storage;
  // Created by the session room's factory (see the set-up step); null until it exists.
  std::shared_ptr<BrainSessionManager> brain_session;
  // The BRAIN user id of the open workspace, trimmed; set last by the activation.
  std::shared_ptr<Guarded<std::optional<std::string>>> workspace_user_id =
      std::make_shared<Guarded<std::optional<std::string>>>();
  std::shared_ptr<alphas::AlphaSyncStatusCell> alpha_sync_status =
      std::make_shared<alphas::AlphaSyncStatusCell>();
  std::shared_ptr<alphas::QualifiedCheckStatusCell> qualified_check_status =
      std::make_shared<alphas::QualifiedCheckStatusCell>();
  std::shared_ptr<Guarded<SimulationRateLimitState>> simulation_rate_limit =
      std::make_shared<Guarded<SimulationRateLimitState>>();
  // Receives the Feishu events; null sends nothing. Installed once by the set-up step
  // (or a test) before the first command.
  std::shared_ptr<notifications::NotificationSink> notifications;
  // Further members (run registry, ...) follow here, each a shared handle with its own lock.
};

}  // namespace zyq

namespace zyq {

// A state with the initial values of every member (no workspace, empty job records,
// rate limit unknown).
std::shared_ptr<AppState> make_app_state(BrainApiConfig brain_api, std::string app_api_base_url,
                                         AppStorage storage);

}  // namespace zyq
