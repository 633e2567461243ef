// fake-brain: the fake BRAIN API as a standalone server for end-to-end tests and manual
// trials. Seeded with a few hundred alphas over several months, data sets and fields.
//   fake-brain --port N [--host 127.0.0.1] [--face] [--alphas N] [--library stats]
//              [--username U --password P --user-id ID] [--permissions A,B]
// `--library stats` replaces the seeded alphas by the small library of known statistics.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_brain/fake_brain.h"
#include "fake_brain/stats_library.h"

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 0;
  bool face = false;
  std::string library;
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
    else if (arg == "--username")
      account.username = next();
    else if (arg == "--password")
      account.password = next();
    else if (arg == "--user-id")
      account.user_id = next();
    else if (arg == "--permissions") {
      // Comma-separated; an empty list makes an account without CONSULTANT.
      account.permissions.clear();
      std::string list = next();
      for (std::size_t start = 0; start < list.size();) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        if (comma > start) account.permissions.push_back(list.substr(start, comma - start));
        start = comma + 1;
      }
    } else {
      std::fprintf(stderr,
                   "usage: fake-brain --port N [--host H] [--face] [--alphas N] [--library stats] "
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
  auto started = brain.start(host, port);
  if (!started.ok()) {
    std::fprintf(stderr, "%s\n", started.error().message().c_str());
    return 1;
  }
  std::printf("fake-brain listening on %s\n", brain.base_url().c_str());
  std::fflush(stdout);
  // Serve until killed.
  for (;;) pause();
}
