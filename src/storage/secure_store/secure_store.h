#pragma once
// The platform credential store: secrets keyed by (service, account).
// Nothing relies on it to persist; every caller keeps its own copy and treats a
// failure here as "no entry" after logging it.

#include "base/result.h"

#include <memory>
#include <optional>
#include <string>

namespace zyq::secure_store {

class SecureStore {
public:
  virtual ~SecureStore() = default;
  // The secret, or nullopt when the store has no entry.
  virtual Result<std::optional<std::string>> get(const std::string& service,
                                                 const std::string& account) = 0;
  virtual Status set(const std::string& service, const std::string& account,
                     const std::string& secret) = 0;
  // True when an entry was deleted, false when there was none.
  virtual Result<bool> remove(const std::string& service, const std::string& account) = 0;
};

// The Secret Service through libsecret. Once the service proves unreachable, later
// calls fail at once instead of asking the bus again.
std::shared_ptr<SecureStore> make_secret_service_store();

// The process-wide store (the Secret Service unless another one is installed).
SecureStore& process_secure_store();
void install_secure_store(std::shared_ptr<SecureStore> store);

}  // namespace zyq::secure_store
