// zyq-qorvel: the desktop application.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "base/clock.h"
#include "base/log.h"
#include "lib/app_context.h"
#include "lib/app_startup.h"
#include "lib/exit_handling.h"
#include "lib/setup.h"
#include "runtime/app.h"
#include "shell/gtk_shell.h"
#include "shell/main_thread.h"
#include "storage/db/app_databases.h"

namespace {

constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// The context is built on a thread of its own with an 8 MiB stack.
zyq::AppContext build_context_on_big_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStackBytes);
  std::optional<zyq::AppContext> context;
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* out) -> void* {
        static_cast<std::optional<zyq::AppContext>*>(out)->emplace(zyq::build_app_context());
        return nullptr;
      },
      &context);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!context) std::exit(1);
  return std::move(*context);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  zyq::shell::mark_main_thread();

  zyq::AppContext context = build_context_on_big_stack();
  zyq::shell::GtkShell shell(context);
  zyq::App app(shell, zyq::shared_default_clock());

  // WebKit's processes take longer to come up than the set-up step (whose key derivation
  // alone takes about a tenth of a second), and they need the main loop to do so: the
  // set-up step runs on a thread of its own meanwhile. The shell serves no command and
  // shows no window before it has succeeded; when it fails the process ends with none.
  std::thread setup([&app, &shell, &context] {
    if (auto started = zyq::start_app(app, context); !started.ok()) {
      fatal(zyq::startup_failure_text(started.error()));
    }
    zyq::shell::run_on_main([&app, &shell] {
      shell.start(app);
      // SIGTERM (a logout, an update's restart) leaves like a confirmed close, so the runs
      // are stopped and the databases closed instead of the process vanishing mid-write.
      g_unix_signal_add(
          SIGTERM,
          [](gpointer data) -> gboolean {
            zyq::stop_runs_on_exit(*static_cast<zyq::App*>(data));
            return G_SOURCE_REMOVE;
          },
          &app);
    });
  });
  auto data_dir = zyq::resolve_app_data_dir(shell.home_dir());
  shell.open_windows(data_dir.ok() ? data_dir.value() : std::filesystem::path());
  gtk_main();
  setup.join();

  // Registered tasks were stopped and joined by the exit routine; commands still in
  // flight must not hold the process open.
  int code = shell.exit_code();
  if (app.state) zyq::close_app_databases(app.state->storage);
  spdlog::shutdown();
  std::fflush(nullptr);
  std::_Exit(code);
}
