#pragma once
// The ways other rooms reach a database: the active workspace and the bootstrap
// database, both through the reused keyed connections of AppStorage.

#include <filesystem>
#include <string>

#include "app_state/app_storage.h"
#include "base/result.h"
#include "storage/db/connection.h"

namespace zyq {

inline constexpr const char* kWorkspaceNotInitialized =
    "当前 Brain 账号工作区未初始化，请先完成 Brain 登录";

// AppStorage for a data folder and key: bootstrap path, empty slot, a new pool.
AppStorage make_app_storage(std::filesystem::path app_data_dir, std::string db_key);

// A connection (validated, with the reset rule) to a database of this installation.
Result<DbConnection> open_storage_db(const AppStorage& storage, const std::filesystem::path& path);

// The database of the active workspace; refused with kWorkspaceNotInitialized before
// any activation. The slot lock is held only to copy the path.
Result<DbConnection> open_active_workspace_db(const AppStorage& storage);

// The bootstrap database "app-bootstrap-encrypted.db".
Result<DbConnection> open_bootstrap_db(const AppStorage& storage);

Error workspace_lock_error();

// At exit, after the long tasks ended: every pooled connection is closed, so each
// database's write-ahead log is checkpointed into its file.
void close_app_databases(const AppStorage& storage);

}  // namespace zyq
