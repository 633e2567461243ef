#pragma once
// A throw-away data folder with the shared state of a signed-out application, whose
// workspaces are real encrypted databases.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app_state/app_state.h"
#include "storage/db/app_databases.h"
#include "storage/db/workspace_db.h"
#include "storage_db/storage_test_util.h"

namespace zyq::testing_support {

inline const std::string& kTestDbKey = kKeyA;

// The storage tests' temporary folder.
using TempFolder = TempDir;

inline std::shared_ptr<AppState> make_test_state(const std::filesystem::path& dir,
                                                 BrainApiConfig brain_api = {}) {
  return make_app_state(std::move(brain_api), "", make_app_storage(dir, kTestDbKey));
}

// Makes `user_id`'s workspace the active one.
inline void activate_workspace(AppState& state, const std::string& user_id) {
  auto st = activate_brain_workspace(state, user_id, [](InterruptedRunNotice) {});
  ASSERT_TRUE(st.ok()) << st.error().message();
}

}  // namespace zyq::testing_support
