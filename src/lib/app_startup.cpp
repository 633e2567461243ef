/*
 * Runs the start-up steps in order and stops at the first failure. Logging comes first, then the
 * set-up step that fills app.state, then the notification sink attached to that state.
 */
#include "lib/app_startup.h"

#include "lib/logging.h"
#include "lib/setup.h"
#include "notifications/feishu_sink.h"

namespace zyq {

Status start_app(App& app, const AppContext& context) {
  LogSettings log_settings;
  log_settings.dir = default_log_dir(context.identifier);
  log_settings.product_name = context.product_name;
  ZYQ_TRY_STATUS(init_logging(log_settings));
  ZYQ_TRY(app.state, setup_app_state(app.shell.home_dir()));
  notifications::FeishuPostOptions feishu;
  feishu.clock = app.clock.get();  // the App outlives every task of its pool
  // The sink needs the storage from app.state, so it is made only after set-up has succeeded.
  app.state->notifications =
      notifications::make_feishu_notification_sink(app.pool, app.state->storage, feishu);
  return ok_status();
}

std::string startup_failure_text(const Error& error) {
  return "error while running application: " + error.message();
}

}  // namespace zyq
