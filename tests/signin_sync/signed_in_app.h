#pragma once
// An application handle over a fake BRAIN on loopback: recording shell, shared state in
// a throw-away data folder, saved credentials in memory.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brain_client/brain_test_env.h"
#include "fake_brain/fake_brain.h"
#include "runtime/app.h"
#include "shell_core/recording_shell.h"
#include "signin_sync/workspace_fixture.h"
#include "storage/db/bootstrap_db.h"
#include "storage/secure_store/memory_secure_store.h"
#include "wqb/session/brain_session.h"

namespace zyq::testing_support {

// One process of the application: a restart is a second SignedInApp on the same folder.
struct AppProcess {
  AppProcess(const std::filesystem::path& dir, const std::string& brain_base, std::shared_ptr<Clock> clock)
      : app(shell, clock, 16) {
    app.state = make_test_state(dir, zyq::testing::test_brain_config(brain_base));
    app.state->brain_session = make_brain_session_manager(clock);
    auto db = open_bootstrap_db(app.state->storage);
    EXPECT_TRUE(db.ok());
    if (db.ok()) {
      EXPECT_TRUE(apply_bootstrap_schema(*db).ok());
    }
    app.events.listen("alphas:sync-updated", [this](const std::string&, const std::string& payload) {
      std::lock_guard lock(mu);
      sync_events.push_back(nlohmann::json::parse(payload));
    });
    app.events.listen("alphas:changed", [this](const std::string&, const std::string&) {
      std::lock_guard lock(mu);
      ++changed_events;
      cv.notify_all();
    });
  }
  ~AppProcess() { app.tasks.stop_all_and_join(); }

  // Waits (real time, bounded) until `n` "alphas:changed" events arrived.
  bool wait_changed(int n = 1) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return changed_events >= n; });
  }
  int changed_count() {
    std::lock_guard lock(mu);
    return changed_events;
  }
  std::vector<nlohmann::json> events() {
    std::lock_guard lock(mu);
    return sync_events;
  }

  zyq::testing::RecordingShell shell;
  App app;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<nlohmann::json> sync_events;
  int changed_events = 0;
};

// Credentials live in memory for the whole test binary (no Secret Service on CI).
inline void use_memory_credential_store() {
  static bool installed = [] {
    secure_store::install_secure_store(std::make_shared<secure_store::MemorySecureStore>());
    return true;
  }();
  (void)installed;
}

}  // namespace zyq::testing_support
