#pragma once
// A store that lives in memory, with switchable failures; for tests and for hosts
// without any credential store.

#include "storage/secure_store/secure_store.h"

#include <map>
#include <mutex>
#include <utility>

namespace zyq::secure_store {

class MemorySecureStore final : public SecureStore {
public:
  Result<std::optional<std::string>> get(const std::string& service,
                                         const std::string& account) override;
  Status set(const std::string& service, const std::string& account,
             const std::string& secret) override;
  Result<bool> remove(const std::string& service, const std::string& account) override;

  // While set, every call fails as an unreachable store would.
  void set_failing(bool failing);
  std::optional<std::string> peek(const std::string& service, const std::string& account) const;

private:
  mutable std::mutex mu_;
  bool failing_ = false;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace zyq::secure_store
