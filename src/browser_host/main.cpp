// zyq-qorvel-browser-host [--port N]: the application in an ordinary browser.

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/clock.h"
#include "browser_host/browser_host.h"
#include "browser_host/scaled_clock.h"
#include "lib/app_context.h"
#include "lib/app_startup.h"
#include "storage/db/app_databases.h"

namespace {

// SIGINT and SIGTERM, blocked in every thread so that only sigwait takes them: stopping
// the host takes locks, which a signal handler must not.
sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

constexpr const char* kUsage =
    "usage: zyq-qorvel-browser-host [--port N]\n"
    "Serves the application to a browser on 127.0.0.1 and prints its address with the\n"
    "access token. --port N listens on port N (default: a free port).\n";

// Exits with the usage for --help, or with it and status 2 for anything it does not know.
int parse_port(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    char* end = nullptr;
    if (arg == "--port" && i + 1 < argc) {
      const long value = std::strtol(argv[++i], &end, 10);
      if (*end == '\0' && end != argv[i] && value >= 0 && value <= 65535) {
        port = static_cast<int>(value);
        continue;
      }
    }
    std::fprintf(stderr, "zyq-qorvel-browser-host: bad argument: %s\n%s", argv[i], kUsage);
    std::exit(2);
  }
  return port;
}

}  // namespace

int main(int argc, char** argv) {
  const int port = parse_port(argc, argv);
  // Before any thread starts, so that every one inherits the mask.
  const sigset_t signals = stop_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  zyq::AppContext context = zyq::build_app_context();
  zyq::browser_host::BrowserShell shell;
  // Tests may run the waits of commands and tasks faster.
  std::shared_ptr<zyq::Clock> clock = zyq::shared_default_clock();
  if (auto scale = zyq::browser_host::parse_time_scale(std::getenv("ZYQ_TEST_TIME_SCALE"))) {
    clock = std::make_shared<zyq::browser_host::ScaledClock>(*scale);
  }
  zyq::App app(shell, clock);

  if (auto started = zyq::start_app(app, context); !started.ok()) {
    std::fprintf(stderr, "%s\n", zyq::startup_failure_text(started.error()).c_str());
    return 1;
  }

  auto token = zyq::browser_host::generate_token();
  if (!token.ok()) {
    std::fprintf(stderr, "%s\n", token.error().message().c_str());
    return 1;
  }
  zyq::browser_host::BrowserHost host(app, shell, context, token.value());
  if (auto bound = host.bind(port); !bound.ok()) {
    std::fprintf(stderr, "%s\n", bound.error().message().c_str());
    return 1;
  }
  int exit_code = 0;
  shell.on_exit([&](int code) {
    exit_code = code;
    host.stop();
  });
  std::atomic<bool> serving{true};
  std::thread signal_waiter([&] {
    int signal = 0;
    sigwait(&signals, &signal);
    if (serving) host.stop();
  });

  std::printf("%s\n", host.address().c_str());
  std::fflush(stdout);
  host.run();
  // The waiter still waits when the host stopped for another reason: wake it.
  serving = false;
  pthread_kill(signal_waiter.native_handle(), SIGTERM);
  signal_waiter.join();

  // Long tasks end before the process does; commands still in flight do not hold it
  // open (every write they make is its own transaction).
  app.tasks.close_and_join();
  if (app.state) zyq::close_app_databases(app.state->storage);
  spdlog::shutdown();
  std::fflush(nullptr);
  std::_Exit(exit_code);
}
