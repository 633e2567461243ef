#pragma once
// The workspace database a library job started in. Every connection of the job opens
// this path, so a job still finishing after an account switch can never write into the
// workspace that became active meanwhile.

#include <filesystem>

#include "app_state/app_storage.h"
#include "base/result.h"
#include "storage/db/app_databases.h"
#include "storage/db/connection.h"

namespace zyq::alphas {

struct BoundWorkspace {
  AppStorage storage;
  std::filesystem::path db_path;

  Result<DbConnection> open() const { return open_storage_db(storage, db_path); }
};

}  // namespace zyq::alphas
