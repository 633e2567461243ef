/*
 * Keeps secrets in a map keyed by the (service, account) pair, guarded by one mutex. While
 * failing_ is set, get, set and remove return the same "unavailable" error without touching the
 * map. peek ignores failing_, so tests can inspect what was stored even while calls fail.
 */
#include "storage/secure_store/memory_secure_store.h"

namespace zyq::secure_store {

Result<std::optional<std::string>> MemorySecureStore::get(const std::string& service,
                                                          const std::string& account) {
  std::lock_guard lock(mu_);
  if (failing_) return make_error("credential store unavailable");
  auto it = entries_.find({service, account});
  if (it == entries_.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

Status MemorySecureStore::set(const std::string& service, const std::string& account,
                              const std::string& secret) {
  std::lock_guard lock(mu_);
  if (failing_) return make_error("credential store unavailable");
  // A second set for the same pair overwrites the earlier secret.
  entries_[{service, account}] = secret;
  return ok_status();
}

Result<bool> MemorySecureStore::remove(const std::string& service, const std::string& account) {
  std::lock_guard lock(mu_);
  if (failing_) return make_error("credential store unavailable");
  // erase returns the number removed (0 or 1), so an absent entry gives false rather than an
  // error.
  return entries_.erase({service, account}) > 0;
}

void MemorySecureStore::set_failing(bool failing) {
  std::lock_guard lock(mu_);
  failing_ = failing;
}

std::optional<std::string> MemorySecureStore::peek(const std::string& service,
                                                   const std::string& account) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find({service, account});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

}  // namespace zyq::secure_store
