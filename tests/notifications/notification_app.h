#pragma once
// An application handle over a throw-away data folder, for the notification commands,
// the sink and its starters; a recording sink stands in for Feishu where a test looks
// at what the starters hand over.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "app_state/notification_sink.h"
#include "commands/catalogue.h"
#include "commands/dispatcher.h"
#include "runtime/app.h"
#include "shell_core/recording_shell.h"
#include "signin_sync/workspace_fixture.h"
#include "storage/db/bootstrap_db.h"

namespace zyq::testing_support {

class RecordingSink final : public notifications::NotificationSink {
 public:
  void deliver(notifications::NotificationEvent event) override {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
  }
  std::vector<notifications::NotificationEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<notifications::NotificationEvent> events_;
};

struct NotificationApp {
  NotificationApp() : app(shell, clock, 8) {
    app.state = make_test_state(dir.path());
    auto db = open_bootstrap_db(app.state->storage);
    EXPECT_TRUE(db.ok() && apply_bootstrap_schema(*db).ok());
  }
  ~NotificationApp() { app.tasks.stop_all_and_join(); }

  commands::CommandReply call(const std::string& name,
                              nlohmann::json args = nlohmann::json::object()) {
    const auto* spec = commands::find_command(name);
    EXPECT_NE(spec, nullptr) << name;
    commands::CommandCall c;
    c.name = name;
    c.args = std::move(args);
    return commands::run_command(app, *spec, c);
  }
  // The rejection text of a call that must fail.
  std::string error_of(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto reply = call(name, std::move(args));
    EXPECT_FALSE(reply.ok) << reply.value.text;
    return nlohmann::json::parse(reply.value.text).get<std::string>();
  }

  // Writes the settings row as given, bypassing the save command's checks.
  void store_raw(const std::string& value) {
    auto db = open_bootstrap_db(app.state->storage);
    ASSERT_TRUE(db.ok());
    auto stmt = db->prepare(
        "INSERT OR REPLACE INTO bootstrap_meta(key, value) VALUES('notifications.feishu.config', "
        "?1)");
    ASSERT_TRUE(stmt.ok());
    stmt->bind_text(1, value);
    ASSERT_TRUE(stmt->run().ok());
  }
  std::optional<std::string> stored() {
    auto db = open_bootstrap_db(app.state->storage);
    auto stmt =
        db->prepare("SELECT value FROM bootstrap_meta WHERE key = 'notifications.feishu.config'");
    if (!stmt.ok() || !*stmt->step()) return std::nullopt;
    return stmt->text(0);
  }

  TempFolder dir;
  zyq::testing::RecordingShell shell;
  std::shared_ptr<ManualClock> clock =
      std::make_shared<ManualClock>(ManualClock::TimePoint{std::chrono::seconds{1'778'209'445}});
  App app;
};

}  // namespace zyq::testing_support
