/*
 * Backs the credential store with libsecret's synchronous calls. Every secret is stored under one
 * schema with "service" and "account" string attributes. Errors pass through fail, which latches
 * the store as unavailable after a bus, I/O or spawn error, so later calls return at once.
 * process_secure_store creates this store lazily under g_mu. install_secure_store swaps in another
 * store and keeps the old one in g_retired.
 */
#include "storage/secure_store/secure_store.h"

#include "base/log.h"

#include <libsecret/secret.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace zyq::secure_store {
namespace {

const SecretSchema* schema() {
  // The attribute list ends with a null name entry. The schema is static so the returned pointer
  // stays valid for every call.
  static const SecretSchema kSchema = {
      "com.pemrox.zyq-qorvel.credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

auto log() { return logger("zyq_qorvel_lib::storage::secure_store"); }

class SecretServiceStore final : public SecureStore {
public:
  Result<std::optional<std::string>> get(const std::string& service,
                                         const std::string& account) override {
    if (unavailable_) return unavailable_error();
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(),
                                                "account", account.c_str(), nullptr);
    if (error) return fail(error);
    // No error and no secret means no item matched the two attributes.
    if (!secret) return std::optional<std::string>{};
    // The secret is copied out before libsecret's buffer is released.
    std::string out(secret);
    secret_password_free(secret);
    return std::optional<std::string>{std::move(out)};
  }

  Status set(const std::string& service, const std::string& account,
             const std::string& secret) override {
    if (unavailable_) return unavailable_error();
    GError* error = nullptr;
    // Display text only: service "s" and account "current" give "s (current)".
    std::string label = service + " (" + account + ")";
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                             secret.c_str(), nullptr, &error, "service",
                                             service.c_str(), "account", account.c_str(), nullptr);
    if (error) return fail(error);
    // A false result without a GError is still reported as a failure.
    if (!ok) return make_error("credential store refused the secret");
    return ok_status();
  }

  Result<bool> remove(const std::string& service, const std::string& account) override {
    if (unavailable_) return unavailable_error();
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service",
                                                  service.c_str(), "account", account.c_str(), nullptr);
    if (error) return fail(error);
    // FALSE means no item matched, which callers treat as "no entry".
    return removed != FALSE;
  }

private:
  Error unavailable_error() const { return make_error("credential store unavailable"); }

  // Once the service cannot be reached it stays unreachable for this process; asking
  // the bus again on every call would only repeat the wait.
  Error fail(GError* error) {
    std::string message = error->message ? error->message : "unknown error";
    // Only these three error domains mark the store unreachable; any other error fails just this
    // call.
    bool unreachable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                       error->domain == G_SPAWN_ERROR;
    g_error_free(error);
    // exchange makes the warning appear only on the first latching error, even with concurrent
    // callers.
    if (unreachable && !unavailable_.exchange(true))
      log()->warn("secret service unavailable, using local copies only: {}", message);
    return make_error("credential store error: " + message);
  }

  std::atomic<bool> unavailable_{false};
};

std::mutex g_mu;
std::shared_ptr<SecureStore> g_store;
// Callers hold plain references, so a replaced store is kept alive.
std::vector<std::shared_ptr<SecureStore>> g_retired;

}  // namespace

std::shared_ptr<SecureStore> make_secret_service_store() {
  return std::make_shared<SecretServiceStore>();
}

SecureStore& process_secure_store() {
  std::lock_guard lock(g_mu);
  if (!g_store) g_store = make_secret_service_store();
  return *g_store;
}

void install_secure_store(std::shared_ptr<SecureStore> store) {
  std::lock_guard lock(g_mu);
  // The previous store is moved to g_retired, never freed, so references returned earlier keep
  // working.
  if (g_store) g_retired.push_back(std::move(g_store));
  g_store = std::move(store);
}

}  // namespace zyq::secure_store
