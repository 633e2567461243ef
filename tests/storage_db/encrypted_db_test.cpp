#include "storage/db/encrypted_db.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

#include "storage/db/connection_pool.h"
#include "storage_test_util.h"

namespace zyq {
namespace {

using namespace testing_support;

TEST(EncryptedDb, FilesOnDiskAreEncryptedWithCipherVersion455) {
  TempDir dir;
  const auto path = dir.path() / "enc.db";
  const std::string marker = "clear-text-marker-0123456789";
  auto db = open_encrypted_db(path, kKeyA);
  ASSERT_TRUE(db.ok()) << db.error().full();
  // The engine reports "4.5.5 community".
  EXPECT_TRUE(query_text(*db, "PRAGMA cipher_version").starts_with("4.5.5"))
      << query_text(*db, "PRAGMA cipher_version");
  ASSERT_TRUE(db->exec("PRAGMA journal_mode = WAL; CREATE TABLE t(v TEXT); INSERT INTO t VALUES('" +
                       marker + "');")
                  .ok());
  // Both the main file and the write-ahead log must hide the text.
  for (const auto& file : db_file_set(path)) {
    if (!std::filesystem::exists(file) || file.string().ends_with("-shm")) continue;
    const std::string bytes = read_file(file);
    EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos) << file;
    EXPECT_EQ(bytes.find(marker), std::string::npos) << file;
  }
  db->close();
  const std::string bytes = read_file(path);
  ASSERT_GT(bytes.size(), 0u);
  EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos);
  EXPECT_EQ(bytes.find(marker), std::string::npos);

  auto again = open_encrypted_db(path, kKeyA);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(query_text(*again, "SELECT v FROM t"), marker);
}

TEST(EncryptedDb, KeyWithSingleQuoteIsSentDoubled) {
  TempDir dir;
  const std::string key = "it's'a key";
  exec_with_key(dir.path() / "q.db", key, "CREATE TABLE t(x); INSERT INTO t VALUES(7);");
  auto db = open_encrypted_db(dir.path() / "q.db", key);
  ASSERT_TRUE(db.ok()) << db.error().full();
  EXPECT_EQ(query_text(*db, "SELECT x FROM t"), "7");
}

TEST(EncryptedDb, MissingFileIsCreatedWithoutMovingAnything) {
  TempDir dir;
  auto db = open_or_reset_encrypted_db(kKeyA, dir.path() / "new.db");
  ASSERT_TRUE(db.ok()) << db.error().full();
  EXPECT_EQ(query_text(*db, "SELECT COUNT(1) FROM sqlite_master"), "0");
  EXPECT_TRUE(names_starting_with(dir.path(), "new.db.unreadable").empty());
}

struct UnreadableCase {
  const char* name;
  // Writes the unreadable database at the path.
  void (*make)(const std::filesystem::path&);
  std::vector<const char*> companions;  // suffixes of companion files present
};

void make_foreign_key_db(const std::filesystem::path& path) {
  exec_with_key(path, kKeyB, "CREATE TABLE mine(v TEXT); INSERT INTO mine VALUES('keep me');");
}
void make_plain_text_file(const std::filesystem::path& path) {
  write_file(path, std::string(8192, 'x'));
}
void make_truncated_db(const std::filesystem::path& path) {
  make_foreign_key_db(path);
  std::filesystem::resize_file(path, 100);
}

class UnreadableDb : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableDb, IsMovedAsideWithCompanionsAndReplacedByEmptyDatabase) {
  const auto& c = GetParam();
  TempDir dir;
  const auto path = dir.path() / "data.db";
  c.make(path);
  const std::string original = read_file(path);
  for (const char* suffix : c.companions)
    write_file(path.string() + suffix, std::string("c") + suffix);

  auto db = open_or_reset_encrypted_db(kKeyA, path);
  ASSERT_TRUE(db.ok()) << db.error().full();
  EXPECT_EQ(query_text(*db, "SELECT COUNT(1) FROM sqlite_master"), "0");

  auto aside = names_starting_with(dir.path(), "data.db");
  // The new database (and whatever companions the engine made) plus one moved copy each.
  std::vector<std::string> moved;
  for (const auto& name : aside) {
    if (name.find(".unreadable-") != std::string::npos) moved.push_back(name);
  }
  ASSERT_EQ(moved.size(), 1 + c.companions.size());
  for (const auto& name : moved) {
    // name + ".unreadable-" + YYYYmmdd-HHMMSS
    auto pos = name.find(".unreadable-");
    std::string stamp = name.substr(pos + 12);
    EXPECT_EQ(stamp.size(), 15u) << name;
    EXPECT_EQ(stamp[8], '-') << name;
    std::string source = name.substr(0, pos);
    if (source == "data.db") {
      EXPECT_EQ(read_file(dir.path() / name), original);
    } else {
      EXPECT_EQ(read_file(dir.path() / name), "c" + source.substr(7));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableDb,
    ::testing::Values(UnreadableCase{"foreign_key", make_foreign_key_db, {}},
                      UnreadableCase{
                          "foreign_key_with_wal_shm", make_foreign_key_db, {"-wal", "-shm"}},
                      UnreadableCase{"foreign_key_with_journal", make_foreign_key_db, {"-journal"}},
                      UnreadableCase{"plain_text", make_plain_text_file, {"-wal"}},
                      UnreadableCase{"truncated", make_truncated_db, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A database of another key left with its write-ahead log (as after a crash): the
// log holds rows that are not in the main file yet, and must survive the move.
TEST(EncryptedDb, ForeignWriteAheadLogIsMovedAsideIntact) {
  TempDir dir;
  const auto live = dir.path() / "live.db";
  const auto path = dir.path() / "crashed.db";
  auto writer = open_encrypted_db(live, kKeyB);
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE(writer
                  ->exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                         "CREATE TABLE t(v TEXT); INSERT INTO t VALUES('only in the log');")
                  .ok());
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::copy_file(live.string() + suffix, path.string() + suffix);
  }
  const std::string wal = read_file(path.string() + "-wal");
  ASSERT_GT(wal.size(), 0u);

  ASSERT_TRUE(open_or_reset_encrypted_db(kKeyA, path).ok());
  auto moved = names_starting_with(dir.path(), "crashed.db-wal.unreadable-");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(read_file(dir.path() / moved[0]), wal);

  // Put the moved copies back under another name: the old key still reads every row.
  const auto restored = dir.path() / "restored.db";
  for (const auto& name : names_starting_with(dir.path(), "crashed.db")) {
    auto pos = name.find(".unreadable-");
    if (pos == std::string::npos) continue;
    std::filesystem::copy_file(dir.path() / name, restored.string() + name.substr(10, pos - 10));
  }
  auto old = open_encrypted_db(restored, kKeyB);
  ASSERT_TRUE(old.ok()) << old.error().full();
  EXPECT_EQ(query_text(*old, "SELECT v FROM t"), "only in the log");
}

// A crash leaves rows only in the write-ahead log. A log whose header was damaged since
// would be dropped by the engine whole, without a word: it is moved aside with its
// database instead. A log that ends inside a frame is what a kill between a frame's two
// writes leaves: it is read as it is (every complete committed frame kept) and a copy of
// it stays beside it. An intact log is read as it is.
TEST(EncryptedDb, DamagedWriteAheadLogIsMovedAsideNotDropped) {
  struct Damage {
    const char* name;
    std::string (*apply)(std::string wal);
    bool damaged;
    bool torn = false;
  };
  const Damage damages[] = {
      {"intact", [](std::string wal) { return wal; }, false},
      {"torn_last_frame", [](std::string wal) { return wal.substr(0, wal.size() - 100); }, false,
       true},
      {"cut_in_half", [](std::string wal) { return wal.substr(0, wal.size() / 2); }, false, true},
      {"first_4k_zeroed",
       [](std::string wal) { return std::string(4096, '\0') + wal.substr(4096); }, true},
  };
  TempDir dir;
  const auto live = dir.path() / "live.db";
  auto writer = open_encrypted_db(live, kKeyA);
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE(writer
                  ->exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                         "CREATE TABLE t(v TEXT);")
                  .ok());
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(
        writer->exec("INSERT INTO t VALUES(printf('%0500d', " + std::to_string(i) + "))").ok());
  }
  const std::string wal = read_file(live.string() + "-wal");
  ASSERT_GT(wal.size(), 8192u);

  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    const auto path = dir.path() / (std::string(d.name) + ".db");
    std::filesystem::copy_file(live, path);
    write_file(path.string() + "-wal", d.apply(wal));
    bool moved_aside = false;
    auto db = open_or_reset_encrypted_db(kKeyA, path, {&moved_aside});
    ASSERT_TRUE(db.ok()) << db.error().full();
    EXPECT_EQ(moved_aside, d.damaged);
    auto aside = names_starting_with(dir.path(), std::string(d.name) + ".db-wal.unreadable-");
    if (!d.damaged) {
      // Each insert was a transaction of its own: a cut drops the ones from the cut on,
      // and nothing before it.
      const int rows = std::stoi(query_text(*db, "SELECT COUNT(*) FROM t"));
      if (d.torn) {
        EXPECT_GT(rows, 0);
        EXPECT_LT(rows, 300);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(read_file(dir.path() / aside[0]), d.apply(wal));
      } else {
        EXPECT_EQ(rows, 300);
        EXPECT_TRUE(aside.empty());
      }
      continue;
    }
    // The damaged log is kept as it was, beside its database; the new one is empty.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(dir.path() / aside[0]), d.apply(wal));
    EXPECT_EQ(names_starting_with(dir.path(), std::string(d.name) + ".db.unreadable-").size(), 1u);
    EXPECT_EQ(query_text(*db, "SELECT COUNT(*) FROM sqlite_master"), "0");
  }
}

TEST(EncryptedDb, MovedAsideTwiceInOneSecondKeepsBothCopies) {
  TempDir dir;
  const auto path = dir.path() / "twice.db";
  for (int i = 0; i < 2; ++i) {
    std::filesystem::remove(path);
    make_foreign_key_db(path);
    ASSERT_TRUE(open_or_reset_encrypted_db(kKeyA, path).ok());
  }
  // Even within one second the second move must not overwrite the first copy.
  EXPECT_EQ(names_starting_with(dir.path(), "twice.db.unreadable-").size(), 2u);
}

// Counts the pauses and returns at once, so the retry pacing costs no real time.
class CountingClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::system_clock::now(); }
  std::chrono::milliseconds steady_now() const override { return std::chrono::milliseconds{0}; }
  bool sleep_for(Duration d, std::stop_token = {}) override {
    total_ms += static_cast<int>(d.count());
    ++sleeps;
    return true;
  }
  std::atomic<int> sleeps{0};
  std::atomic<int> total_ms{0};
};

// Sets or clears the immutable attribute; false where the file system or the
// process's rights do not allow it.
bool set_immutable(const std::filesystem::path& path, bool on) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

TEST(EncryptedDb, CompanionThatCannotBeMovedStopsAfterFiveAttempts) {
  TempDir dir;
  const auto path = dir.path() / "stuck.db";
  make_foreign_key_db(path);
  for (const char* suffix : {"-wal", "-shm", "-journal"})
    write_file(path.string() + suffix, suffix);
  const std::filesystem::path wal = path.string() + "-wal";
  if (!set_immutable(wal, true)) GTEST_SKIP() << "immutable files not available here";

  CountingClock clock;
  auto db = open_or_reset_encrypted_db(kKeyA, path, {.clock = &clock});
  set_immutable(wal, false);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().message(), "failed to remove stale database file " + wal.string());
  EXPECT_EQ(clock.sleeps, 5);
  EXPECT_EQ(clock.total_ms, 500);
  // The main file was moved first; the files after the stuck one stay where they were.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(names_starting_with(dir.path(), "stuck.db.unreadable-").size(), 1u);
  EXPECT_EQ(read_file(wal), "-wal");
  EXPECT_EQ(read_file(path.string() + "-shm"), "-shm");
  EXPECT_EQ(read_file(path.string() + "-journal"), "-journal");

  // Next time the orphaned log files are moved aside too before the new database starts.
  auto next = open_or_reset_encrypted_db(kKeyA, path, {.clock = &clock});
  ASSERT_TRUE(next.ok()) << next.error().full();
  EXPECT_EQ(names_starting_with(dir.path(), "stuck.db-wal.unreadable-").size(), 1u);
  EXPECT_EQ(names_starting_with(dir.path(), "stuck.db-journal.unreadable-").size(), 1u);
}

TEST(EncryptedDb, OtherFailuresLeaveFilesUntouched) {
  TempDir dir;
  // A folder where the database should be: the engine cannot open it as a file.
  const auto path = dir.path() / "folder.db";
  std::filesystem::create_directory(path);
  auto db = open_or_reset_encrypted_db(kKeyA, path);
  ASSERT_FALSE(db.ok());
  EXPECT_TRUE(db.error().message().starts_with("failed to open database at ") ||
              db.error().message().starts_with("failed to validate encrypted database at "))
      << db.error().full();
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_TRUE(names_starting_with(dir.path(), "folder.db.unreadable").empty());
}

TEST(EncryptedDb, WrongKeyWithoutResetIsAValidationError) {
  TempDir dir;
  const auto path = dir.path() / "v.db";
  make_foreign_key_db(path);
  auto db = open_encrypted_db(path, kKeyA);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().message(), "failed to validate encrypted database at " + path.string());
  EXPECT_EQ(db.error().root(), "file is not a database");
}

TEST(ConnectionPool, ReusesKeyedConnectionsAndResetsTheirState) {
  TempDir dir;
  const auto path = dir.path() / "pool.db";
  DbConnectionPool pool;
  sqlite3* first_handle = nullptr;
  {
    auto db = pool.acquire(path, kKeyA);
    ASSERT_TRUE(db.ok()) << db.error().full();
    first_handle = db->handle();
    ASSERT_TRUE(
        db->exec("CREATE TABLE t(x); PRAGMA foreign_keys = ON; BEGIN; INSERT INTO t VALUES(1);")
            .ok());
  }
  EXPECT_EQ(pool.idle_count(path), 1u);
  {
    auto db = pool.acquire(path, kKeyA);
    ASSERT_TRUE(db.ok());
    EXPECT_EQ(db->handle(), first_handle);
    EXPECT_EQ(pool.idle_count(path), 0u);
    // What the earlier user left open was rolled back; foreign keys are off again.
    EXPECT_TRUE(db->autocommit());
    EXPECT_EQ(query_text(*db, "SELECT COUNT(1) FROM t"), "0");
    EXPECT_EQ(query_text(*db, "PRAGMA foreign_keys"), "0");
    // Two users at once get two connections.
    auto second = pool.acquire(path, kKeyA);
    ASSERT_TRUE(second.ok());
    EXPECT_NE(second->handle(), first_handle);
  }
  EXPECT_EQ(pool.idle_count(path), 2u);
  // Another key is validated on its own; moving the file aside drops the idle
  // connections that still point at the moved file.
  auto other = pool.acquire(path, kKeyB);
  ASSERT_TRUE(other.ok()) << other.error().full();
  EXPECT_EQ(query_text(*other, "SELECT COUNT(1) FROM sqlite_master"), "0");
  EXPECT_EQ(pool.idle_count(path), 0u);
}

TEST(ConnectionPool, KeepsStatementsPreparedOnlyWhileNoneIsInUse) {
  TempDir dir;
  const auto path = dir.path() / "stmts.db";
  DbConnectionPool pool;
  sqlite3_stmt* kept = nullptr;
  {
    auto db = pool.acquire(path, kKeyA);
    ASSERT_TRUE(db.ok()) << db.error().full();
    ASSERT_TRUE(db->exec("CREATE TABLE t(x); INSERT INTO t VALUES(7)").ok());
    auto stmt = db->prepare("SELECT x FROM t WHERE x = ?1");
    ASSERT_TRUE(stmt.ok());
    stmt->bind_int64(1, 7);
    ASSERT_TRUE(stmt->step().value_or(false));
    kept = stmt->handle();
  }
  {
    // Foreign keys left on: the pool turns them off when the connection comes back.
    auto db = pool.acquire(path, kKeyA);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->exec("PRAGMA foreign_keys = ON").ok());
  }
  {
    auto db = pool.acquire(path, kKeyA);
    ASSERT_TRUE(db.ok());
    // The same text on the returned connection is the same statement, reset and unbound.
    auto stmt = db->prepare("SELECT x FROM t WHERE x = ?1");
    ASSERT_TRUE(stmt.ok());
    EXPECT_EQ(stmt->handle(), kept);
    EXPECT_FALSE(stmt->step().value_or(true));  // ?1 is NULL again
    stmt->reset();
    stmt->bind_int64(1, 7);
    ASSERT_TRUE(stmt->step().value_or(false));
    EXPECT_EQ(stmt->int64(0), 7);
    // The same text twice at once: the second is a statement of its own.
    auto twin = db->prepare("SELECT x FROM t WHERE x = ?1");
    ASSERT_TRUE(twin.ok());
    EXPECT_NE(twin->handle(), kept);
  }
  EXPECT_EQ(pool.idle_count(path), 1u);
  // A statement still held when its connection goes back: the connection is not reused.
  DbStatement held;
  {
    auto db = pool.acquire(path, kKeyA);
    ASSERT_TRUE(db.ok());
    auto stmt = db->prepare("SELECT COUNT(1) FROM t");
    ASSERT_TRUE(stmt.ok());
    held = std::move(stmt).value();
  }
  EXPECT_EQ(pool.idle_count(path), 0u);
  auto fresh = pool.acquire(path, kKeyA);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(query_text(*fresh, "SELECT COUNT(1) FROM t"), "1");
}

TEST(EncryptedDb, CommitsUnderAWriteAheadLogSyncOnlyAtCheckpoints) {
  TempDir dir;
  // Two: synchronous FULL for a database without the log, one (NORMAL) under it, for a
  // connection that switched and for every connection opened later.
  auto plain = open_encrypted_db(dir.path() / "plain.db", kKeyA);
  ASSERT_TRUE(plain.ok()) << plain.error().full();
  ASSERT_TRUE(plain->exec("CREATE TABLE t(x)").ok());
  EXPECT_EQ(query_text(*plain, "PRAGMA synchronous"), "2");
  const auto path = dir.path() / "wal.db";
  {
    auto db = open_encrypted_db(path, kKeyA);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->exec("PRAGMA journal_mode = WAL; CREATE TABLE t(x)").ok());
    ASSERT_TRUE(use_wal_sync_rule(*db).ok());
    EXPECT_EQ(query_text(*db, "PRAGMA synchronous"), "1");
  }
  auto again = open_encrypted_db(path, kKeyA);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(query_text(*again, "PRAGMA synchronous"), "1");
}

}  // namespace
}  // namespace zyq
