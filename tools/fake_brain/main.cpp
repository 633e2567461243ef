// fake-brain: the fake BRAIN API as a standalone server for end-to-end tests and manual
// trials. Seeded with a few hundred alphas over several months, data sets and fields;
// a second port scripts it while it runs (fake_brain/control_server.h).
//   fake-brain --port N [--host 127.0.0.1] [--face] [--alphas N] [--library stats]
//              [--progress-polls N] [--simulation-ends LIST] [--alpha-less-polls N]
//              [--alpha-detail-failures N] [--patch-failures N]
//              [--username U --password P --user-id ID] [--permissions A,B]
// `--library stats` replaces the seeded alphas by the small library of known statistics.
// The simulation faults are those of the control port (fake_brain/control_server.h).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_brain/control_server.h"
#include "fake_brain/fake_brain.h"
#include "fake_brain/stats_library.h"

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 0;
  bool face = false;
  std::string library;
  // The simulation script as the flags set it; the fake's defaults where they are silent.
  zyq::fake_brain::FakeSimulations script;
  zyq::fake_brain::SeedOptions seed;
  zyq::fake_brain::FakeAccount account{"user@example.com", "secret", "UX12345"};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "missing value after %s\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--port")
      port = std::atoi(next().c_str());
    else if (arg == "--host")
      host = next();
    else if (arg == "--face")
      face = true;
    else if (arg == "--alphas")
      seed.alpha_count = std::atoi(next().c_str());
    else if (arg == "--library")
      library = next();
    else if (arg == "--progress-polls")
      script.progress_polls = std::atoi(next().c_str());
    else if (arg == "--simulation-ends") {
      auto ends = zyq::fake_brain::simulation_ends_named(next());
      if (!ends) {
        std::fprintf(stderr, "--simulation-ends lists complete, error, warning, warning-alpha\n");
        return 2;
      }
      script.end_cycle = std::move(*ends);
    } else if (arg == "--alpha-less-polls")
      script.alpha_less_polls = std::atoi(next().c_str());
    else if (arg == "--alpha-detail-failures")
      script.alpha_detail_failures = std::atoi(next().c_str());
    else if (arg == "--patch-failures")
      script.patch_failures = std::atoi(next().c_str());
    else if (arg == "--username")
      account.username = next();
    else if (arg == "--password")
      account.password = next();
    else if (arg == "--user-id")
      account.user_id = next();
    else if (arg == "--permissions") {
      // Comma-separated; empty for an account without any (no CONSULTANT: a bound of 3 runs).
      account.permissions = zyq::fake_brain::comma_separated(next());
    } else {
      std::fprintf(stderr,
                   "usage: fake-brain --port N [--host H] [--face] [--alphas N] [--library stats] "
                   "[--progress-polls N] [--simulation-ends LIST] [--alpha-less-polls N] "
                   "[--alpha-detail-failures N] [--patch-failures N] "
                   "[--username U --password P --user-id ID] [--permissions A,B]\n");
      return 2;
    }
  }
  zyq::fake_brain::FakeBrain brain;
  account.face_required = face;
  brain.add_account(account);
  brain.seed(seed);
  if (library == "stats") {
    zyq::fake_brain::seed_stats_library(brain, std::chrono::system_clock::now());
  } else if (!library.empty()) {
    std::fprintf(stderr, "unknown library %s\n", library.c_str());
    return 2;
  }
  // Nothing was simulated yet: the fake's simulations are the script as it stands.
  brain.script_simulations(
      [&](zyq::fake_brain::FakeSimulations& sims) { sims = std::move(script); });
  auto started = brain.start(host, port);
  if (!started.ok()) {
    std::fprintf(stderr, "%s\n", started.error().message().c_str());
    return 1;
  }
  // Tests script the running fake through this port; printed before the address line
  // that starters wait for, so it is known by then.
  zyq::fake_brain::ControlServer control(brain);
  auto controlled = control.start(host);
  if (!controlled.ok()) {
    std::fprintf(stderr, "%s\n", controlled.error().message().c_str());
    return 1;
  }
  std::printf("fake-brain control on %s\n", control.base_url().c_str());
  std::printf("fake-brain listening on %s\n", brain.base_url().c_str());
  std::fflush(stdout);
  // Serve until killed.
  for (;;) pause();
}
