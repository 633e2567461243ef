#include "storage/keys/db_key.h"
#include "storage/secure_store/secure_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace zyq::secure_store {
namespace {
namespace fs = std::filesystem;

// Where no Secret Service can be reached, every call is an error value (never an abort
// or a wait), and the database key still comes from its own file.
TEST(SecretServiceStore, UnreachableServiceGivesErrorsAndStartUpGoesOn) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zyq-test-bus", 1);
  unsetenv("DISPLAY");
  auto store = make_secret_service_store();
  EXPECT_FALSE(store->get("zyq.test", "a").ok());
  EXPECT_FALSE(store->set("zyq.test", "a", "secret").ok());
  EXPECT_FALSE(store->remove("zyq.test", "a").ok());

  const fs::path dir = fs::temp_directory_path() / ("zyq-secret-service-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto first = keys::load_or_create_db_key(dir, *store);
  ASSERT_TRUE(first.ok()) << first.error().full();
  auto second = keys::load_or_create_db_key(dir, *store);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, *second);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zyq::secure_store
