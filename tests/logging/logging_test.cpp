/*
 * Tests the log line layout, the size-limited LogFileSink and the per-target levels set by
 * init_logging. SetUp pins the time zone to UTC+8 and gives each test a fresh directory named
 * after the process id and test name. message builds spdlog records with a chosen level, logger
 * name, text and time. These go either to the formatter or straight to a sink driven by a
 * ManualClock, so file names that contain times are reproducible.
 */
#include "lib/logging.h"

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/clock.h"
#include "base/log.h"
#include "base/private_files.h"
#include "lib/log_file_sink.h"

namespace zyq {
namespace {
namespace fs = std::filesystem;

const std::string kProduct = "TolvaneAlpha辅助工具";

// 2026-05-08T06:03:22Z, which is 14:03:22 in UTC+8.
const Clock::TimePoint kNoonish{std::chrono::seconds{1778220202}};

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The POSIX zone "CST-8" means eight hours ahead of UTC, and tzset makes local-time conversion
    // pick it up.
    setenv("TZ", "CST-8", 1);
    tzset();
    // A per-process, per-test name keeps concurrent runs from sharing files.
    dir_ = fs::temp_directory_path() /
           ("zyq-logging-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::set<std::string> names() {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }
  // Only logger name, level, text and time are set; the source location stays empty.
  static spdlog::details::log_msg message(spdlog::level::level_enum level, std::string_view target,
                                          std::string_view text, Clock::TimePoint time = kNoonish) {
    spdlog::details::log_msg msg(spdlog::source_loc{},
                                 spdlog::string_view_t(target.data(), target.size()), level,
                                 spdlog::string_view_t(text.data(), text.size()));
    msg.time = time;
    return msg;
  }

  fs::path dir_;
};

TEST_F(LoggingTest, LineLayoutInLocalTime) {
  // The layout is [date][time][LEVEL][logger] text plus a newline, with upper-case level names and
  // err printed as ERROR.
  const std::vector<std::pair<spdlog::level::level_enum, std::string>> cases = {
      {spdlog::level::info, "[2026-05-08][14:03:22][INFO][zyq_qorvel_lib] hello\n"},
      {spdlog::level::warn, "[2026-05-08][14:03:22][WARN][zyq_qorvel_lib] hello\n"},
      {spdlog::level::err, "[2026-05-08][14:03:22][ERROR][zyq_qorvel_lib] hello\n"},
      {spdlog::level::debug, "[2026-05-08][14:03:22][DEBUG][zyq_qorvel_lib] hello\n"},
      {spdlog::level::trace, "[2026-05-08][14:03:22][TRACE][zyq_qorvel_lib] hello\n"},
  };
  auto formatter = make_log_formatter();
  for (const auto& [level, line] : cases) {
    spdlog::memory_buf_t out;
    formatter->format(message(level, "zyq_qorvel_lib", "hello"), out);
    EXPECT_EQ(std::string(out.data(), out.size()), line);
  }
}

TEST_F(LoggingTest, FileOverLimitIsRenamedAsideAndNothingIsDeleted) {
  auto clock = std::make_shared<ManualClock>(kNoonish);
  // The limit here is 250 bytes. Two 110-byte lines make 220 and stay; a third would make 330, so
  // the file moves aside first.
  auto sink = LogFileSink::open(dir_, kProduct, 250, clock);
  ASSERT_TRUE(sink.ok());
  (*sink)->set_formatter(make_log_formatter());
  const std::string live = kProduct + ".log";
  const std::string aside = kProduct + "_2026-05-08_14-03-22.log";

  // written holds the same formatted bytes, in order, for the final comparison.
  std::string written;
  auto emit = [&](const std::string& text) {
    auto msg = message(spdlog::level::info, "zyq_qorvel_lib::t", text);
    spdlog::memory_buf_t line;
    make_log_formatter()->format(msg, line);
    written += std::string(line.data(), line.size());
    (*sink)->log(msg);
  };
  const std::string text(60, 'x');  // 110-byte lines: two fit under the limit
  emit(text + "1");
  emit(text + "2");
  EXPECT_EQ(names(), std::set<std::string>{live});
  emit(text + "3");  // would pass 200 bytes: the full file moves aside
  EXPECT_EQ(names(), (std::set<std::string>{live, aside}));
  emit(text + "4");
  emit(text + "5");  // same second: the earlier file becomes .bak
  EXPECT_EQ(names(), (std::set<std::string>{live, aside, aside + ".bak"}));
  emit(text + "6");
  emit(text + "7");
  EXPECT_EQ(names(), (std::set<std::string>{live, aside, aside + ".bak", aside + ".bak.bak"}));

  // After 61 seconds the timestamp in the name changes, so a new aside file is created instead of
  // another .bak.
  clock->advance(std::chrono::seconds{61});
  emit(text + "8");
  emit(text + "9");
  const std::string later = kProduct + "_2026-05-08_14-04-23.log";
  EXPECT_TRUE(names().count(later));

  // Every record survives, in order, across the files.
  std::string all = read(dir_ / (aside + ".bak")) + read(dir_ / (aside + ".bak.bak")) +
                    read(dir_ / aside) + read(dir_ / later) + read(dir_ / live);
  EXPECT_EQ(all, written);
}

// On open, a live file already at the limit (200 of 200 bytes) is moved aside at once, and writing
// continues in an empty live file.
TEST_F(LoggingTest, FileAtTheLimitAtStartIsRenamedFirst) {
  const fs::path live = dir_ / (kProduct + ".log");
  std::ofstream(live, std::ios::binary) << std::string(200, 'o');
  auto sink = LogFileSink::open(dir_, kProduct, 200, std::make_shared<ManualClock>(kNoonish));
  ASSERT_TRUE(sink.ok());
  EXPECT_EQ(read(dir_ / (kProduct + "_2026-05-08_14-03-22.log")), std::string(200, 'o'));
  EXPECT_EQ(fs::file_size(live), 0u);

  // Below the limit the file is kept and appended to.
  sink->reset();
  std::ofstream(live, std::ios::binary) << std::string(199, 'p');
  sink = LogFileSink::open(dir_, kProduct, 200, std::make_shared<ManualClock>(kNoonish));
  ASSERT_TRUE(sink.ok());
  EXPECT_EQ(fs::file_size(live), 199u);
}

// create_private_directories returns an error code that is false on success. The new parent and
// logs folder get owner-only rwx, and the log file gets owner read and write only.
TEST_F(LoggingTest, LogFolderAndFileAreReadableByTheUserAlone) {
  const auto logs = dir_ / "state" / "logs";
  auto created = create_private_directories(logs);
  ASSERT_FALSE(created) << created.message();
  auto sink = LogFileSink::open(logs, kProduct, 200, std::make_shared<ManualClock>(kNoonish));
  ASSERT_TRUE(sink.ok());
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(dir_ / "state"), fs::perms::owner_all);
  EXPECT_EQ(mode(logs), fs::perms::owner_all);
  // Opening the sink creates the live file, so it is the only entry.
  ASSERT_EQ(std::distance(fs::directory_iterator(logs), fs::directory_iterator()), 1);
  EXPECT_EQ(mode(fs::directory_iterator(logs)->path()),
            fs::perms::owner_read | fs::perms::owner_write);
}

// Levels also reach loggers created before init_logging. secure_store and the http loggers keep
// only warn and above, and other storage loggers keep info. httpish is not under http, so matching
// goes by whole :: parts. Root records are written under zyq_qorvel_lib.
TEST_F(LoggingTest, LevelsPerTarget) {
  auto early = logger("zyq_qorvel_lib::storage::made_before_init");
  LogSettings settings;
  settings.dir = dir_ / "logs";
  settings.product_name = kProduct;
  settings.to_stdout = false;
  ASSERT_TRUE(init_logging(settings).ok());

  early->info("early info");
  logger("zyq_qorvel_lib::storage::db")->info("own info");
  logger("zyq_qorvel_lib::storage::db")->debug("own debug");
  logger("zyq_qorvel_lib::storage::secure_store")->info("store info");
  logger("zyq_qorvel_lib::storage::secure_store")->warn("store warn");
  logger("zyq_qorvel_lib::http::client")->info("http info");
  logger("zyq_qorvel_lib::http::cookies")->warn("cookie warn");
  logger("zyq_qorvel_lib::httpish")->info("httpish info");
  logger("zyq_qorvel_lib::shell::window")->debug("window debug");
  spdlog::default_logger()->info("root info");

  std::string text = read(settings.dir / (kProduct + ".log"));
  for (const char* kept :
       {"early info", "own info", "store warn", "cookie warn", "httpish info", "root info"})
    EXPECT_NE(text.find(kept), std::string::npos) << kept;
  for (const char* dropped : {"own debug", "store info", "http info", "window debug"})
    EXPECT_EQ(text.find(dropped), std::string::npos) << dropped;
  EXPECT_NE(text.find("][INFO][zyq_qorvel_lib] root info\n"), std::string::npos) << text;
}

// init_logging moves the product's live file aside when it is 5,000,000 bytes or more: 4,999,999
// leaves one file and 5,000,000 leaves two.
TEST_F(LoggingTest, ProductLimitIsFiveMillionBytes) {
  for (std::uintmax_t size : {std::uintmax_t{4'999'999}, std::uintmax_t{5'000'000}}) {
    SCOPED_TRACE(size);
    // Each size starts from an empty directory and runs init_logging again.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path live = dir_ / (kProduct + ".log");
    std::ofstream(live).close();
    fs::resize_file(live, size);
    LogSettings settings;
    settings.dir = dir_;
    settings.product_name = kProduct;
    settings.to_stdout = false;
    ASSERT_TRUE(init_logging(settings).ok());
    EXPECT_EQ(names().size(), size >= 5'000'000 ? 2u : 1u);
  }
}

}  // namespace
}  // namespace zyq
