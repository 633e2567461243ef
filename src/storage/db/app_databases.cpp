/*
 * Builds the AppStorage bundle and hands out connections to its databases. Every open goes through
 * open_storage_db, which uses the shared pool when there is one and otherwise opens the encrypted
 * file directly.
 */
#include "storage/db/app_databases.h"

#include "storage/db/connection_pool.h"
#include "storage/db/encrypted_db.h"

namespace zyq {

AppStorage make_app_storage(std::filesystem::path app_data_dir, std::string db_key) {
  AppStorage storage;
  // Computed before app_data_dir is moved into the storage on the next line; swapping the two
  // would join the file name onto a moved-from path.
  storage.bootstrap_db_path = app_data_dir / kBootstrapDbFileName;
  storage.app_data_dir = std::move(app_data_dir);
  // Held by shared pointers, so copies of an AppStorage share one key, one workspace slot and one
  // pool.
  storage.db_key = std::make_shared<const std::string>(std::move(db_key));
  storage.active_workspace = std::make_shared<ActiveWorkspaceSlot>();
  storage.db_pool = std::make_shared<DbConnectionPool>();
  return storage;
}

Error workspace_lock_error() { return Error("failed to lock active workspace"); }

void close_app_databases(const AppStorage& storage) {
  if (storage.db_pool) storage.db_pool->close_all();
}

Result<DbConnection> open_storage_db(const AppStorage& storage, const std::filesystem::path& path) {
  const std::string& key = storage.db_key ? *storage.db_key : std::string();
  if (storage.db_pool) return storage.db_pool->acquire(path, key);
  return open_or_reset_encrypted_db(key, path);
}

Result<DbConnection> open_active_workspace_db(const AppStorage& storage) {
  std::filesystem::path path;
  {
    if (!storage.active_workspace) return Error(kWorkspaceNotInitialized);
    ActiveWorkspaceSlot::Lock lock(*storage.active_workspace);
    // A lock that reports itself unusable yields workspace_lock_error, which is distinct from the
    // not-initialized error of an empty slot.
    if (!lock.usable()) return workspace_lock_error();
    if (!lock.value()) return Error(kWorkspaceNotInitialized);
    path = lock.value()->db_path;
  }
  // Opened after the block ends, so the slot lock is not held during a keyed open.
  return open_storage_db(storage, path);
}

Result<DbConnection> open_bootstrap_db(const AppStorage& storage) {
  return open_storage_db(storage, storage.bootstrap_db_path);
}

}  // namespace zyq
