/*
 * One start-up command waits, then replaces the splash window with the main window. The other
 * reports the three pacing intervals to the front end as millisecond counts.
 */
#include "commands/startup_commands.h"

namespace zyq::commands {

Result<JsonText> close_startup_splashscreen(App& app) {
  // The wait is given the pool's stop token rather than blocking unconditionally.
  app.clock->sleep_for(kSplashCloseDelay, app.pool.stop_token());
  if (app.shell.has_window(kSplashWindow)) (void)app.shell.close_window(kSplashWindow);
  if (app.shell.has_window(kMainWindow)) {
    (void)app.shell.show_window(kMainWindow);
    (void)app.shell.focus_window(kMainWindow);
  }
  return JsonText::null();
}

Result<JsonText> get_runtime_timing_config(App&) {
  nlohmann::ordered_json out;
  out["alphaSyncDetailIntervalMs"] = kAlphaSyncDetailInterval.count();
  out["alphaSyncPageIntervalMs"] = kAlphaSyncPageInterval.count();
  out["alphaSubmitPollIntervalMs"] = kAlphaSubmitPollInterval.count();
  return JsonText::of(out);
}

}  // namespace zyq::commands
