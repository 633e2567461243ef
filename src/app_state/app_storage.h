#pragma once
// What the storage code needs: where the databases lie, the one database key, the
// active workspace slot and the pool of keyed connections.

#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zyq {

class DbConnectionPool;

struct ActiveWorkspace {
  std::string brain_user_id;  // exactly as passed to the activation (not trimmed)
  std::filesystem::path db_path;
  // Set once the upgrade and the recovery of interrupted runs have succeeded; until
  // then activating the same user again repeats them.
  bool prepared = false;
};

// The active-workspace slot behind a plain (blocking) mutex. A holder that unwinds
// while holding it leaves it unusable, which every later user reports.
class ActiveWorkspaceSlot {
public:
  class Lock {
  public:
    explicit Lock(ActiveWorkspaceSlot& slot)
        : slot_(slot), lock_(slot.mu_), exceptions_(std::uncaught_exceptions()) {}
    ~Lock() {
      if (std::uncaught_exceptions() > exceptions_) slot_.poisoned_ = true;
    }
    bool usable() const { return !slot_.poisoned_; }
    std::optional<ActiveWorkspace>& value() { return slot_.value_; }

  private:
    ActiveWorkspaceSlot& slot_;
    std::lock_guard<std::mutex> lock_;
    int exceptions_;
  };

  // For tests of the unusable-lock path.
  void poison_for_test() {
    std::lock_guard lock(mu_);
    poisoned_ = true;
  }

private:
  std::mutex mu_;
  bool poisoned_ = false;
  std::optional<ActiveWorkspace> value_;
};

struct AppStorage {
  std::filesystem::path app_data_dir;
  std::filesystem::path bootstrap_db_path;  // app_data_dir / "app-bootstrap-encrypted.db"
  std::shared_ptr<const std::string> db_key;
  std::shared_ptr<ActiveWorkspaceSlot> active_workspace;
  std::shared_ptr<DbConnectionPool> db_pool;  // keyed connections, reused per database
};

inline constexpr const char* kBootstrapDbFileName = "app-bootstrap-encrypted.db";

}  // namespace zyq
