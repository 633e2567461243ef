#include "storage/db/encrypted_db.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <system_error>
#include <variant>

#include "base/clock.h"
#include "base/log.h"
#include "base/private_files.h"

namespace zyq {

namespace {

namespace fs = std::filesystem;

constexpr int kMoveAttempts = 5;
constexpr Clock::Duration kMoveRetryPause{100};

auto& db_log() {
  static auto log = logger("zyq_qorvel_lib::storage::db");
  return log;
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

std::string key_statement(const std::string& key) {
  std::string quoted;
  quoted.reserve(key.size());
  for (char c : key) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return "PRAGMA key = '" + quoted + "';";
}

struct OpenFailure {
  Error error;
  bool not_a_database = false;
};

// The four steps of a validated open; tells the caller whether the validation
// failed with "not a database".
std::variant<DbConnection, OpenFailure> open_validated(const fs::path& path,
                                                       const std::string& key);

Error raw_error(sqlite3* db) { return Error(sqlite3_errmsg(db)); }

std::string local_stamp(const Clock& clock) {
  std::time_t t = std::chrono::system_clock::to_time_t(clock.now());
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// A free name beside `file`: never overwrite an earlier moved-aside copy.
fs::path aside_name(const fs::path& file, const std::string& stamp) {
  fs::path target = file.string() + ".unreadable-" + stamp;
  for (int n = 2; file_exists(target); ++n) {
    target = file.string() + ".unreadable-" + stamp + "-" + std::to_string(n);
  }
  return target;
}

// Moves the database and its companion files aside, in order; the first one that
// cannot be moved in five attempts ends it, leaving the later ones in place. `why` is
// what the warning says of the file.
Status move_db_files_aside(const fs::path& path, Clock& clock, std::string_view why) {
  const std::string stamp = local_stamp(clock);
  for (const auto& file : db_file_set(path)) {
    if (!file_exists(file)) continue;
    std::error_code last;
    bool moved = false;
    for (int attempt = 1; attempt <= kMoveAttempts; ++attempt) {
      fs::path target = aside_name(file, stamp);
      std::error_code ec;
      fs::rename(file, target, ec);
      if (!ec) {
        db_log()->warn("database {} {}; moved aside to {}", file.string(), why, target.string());
        moved = true;
        break;
      }
      last = ec;
      clock.sleep_for(kMoveRetryPause);
    }
    if (!moved) return stale_db_remove_error(last.message(), file);
  }
  return ok_status();
}

// The engine is about to drop the torn last frame; a copy of the log as it was stays
// beside it, so what a crash left is never lost without a trace.
void keep_torn_wal_copy(const fs::path& path, Clock& clock) {
  const fs::path wal = path.string() + "-wal";
  const fs::path copy = aside_name(wal, local_stamp(clock));
  std::error_code ec;
  fs::copy_file(wal, copy, ec);
  if (ec) {
    db_log()->warn("write-ahead log {} ends inside a frame (an interrupted write); keeping a copy failed: {}",
                   wal.string(), ec.message());
    return;
  }
  (void)make_private_file(copy);
  db_log()->warn("write-ahead log {} ends inside a frame (an interrupted write); its unfinished "
                 "transaction is dropped, a copy is kept at {}",
                 wal.string(), copy.string());
}

std::variant<DbConnection, OpenFailure> open_validated(const fs::path& path,
                                                       const std::string& key) {
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  // The engine would create the file (and so its log files) 0644. A file that cannot be
  // made private is still opened: the open below reports what is really wrong with it.
  (void)make_private_file(path);
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error cause = raw ? raw_error(raw) : Error(sqlite3_errstr(rc));
    sqlite3_close_v2(raw);
    return OpenFailure{std::move(cause).context("failed to open database at " + path.string())};
  }
  sqlite3_extended_result_codes(raw, 1);
  DbConnection db = DbConnection::adopt(raw, path);
  if (sqlite3_busy_timeout(raw, kDbBusyTimeoutMs) != SQLITE_OK) return OpenFailure{raw_error(raw)};
  if (auto st = db.exec(key_statement(key)); !st.ok()) return OpenFailure{std::move(st).error()};
  sqlite3_stmt* stmt = nullptr;
  rc = sqlite3_prepare_v2(raw, "SELECT COUNT(1) FROM sqlite_master", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      (void)sqlite3_column_int64(stmt, 0);
      rc = SQLITE_OK;
    }
  }
  Error cause = rc == SQLITE_OK ? Error() : raw_error(raw);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_OK) {
    return OpenFailure{
        std::move(cause).context("failed to validate encrypted database at " + path.string()),
        (rc & 0xff) == SQLITE_NOTADB};
  }
  if (auto st = db.exec("PRAGMA cache_size = -" + std::to_string(kDbPageCacheKib)); !st.ok()) {
    return OpenFailure{std::move(st).error()};
  }
  if (auto st = use_wal_sync_rule(db); !st.ok()) return OpenFailure{std::move(st).error()};
  return db;
}

// "file:" URI of a path for the engine, with the characters that would end or
// escape the path percent-encoded.
std::string file_uri(const fs::path& path, std::string_view query) {
  std::string uri = "file:";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : path.string()) {
    if (c == '%' || c == '?' || c == '#') {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    } else {
      uri += static_cast<char>(c);
    }
  }
  uri += '?';
  uri += query;
  return uri;
}

std::uint32_t read_be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

enum class WalState { kIntact, kTornTail, kDamaged };

// The write-ahead log beside `path`: damaged when its header is not a log's (bad magic,
// version or checksum), which makes the engine take the whole log as empty and drop
// every write it holds without a word. A length that ends inside a frame is what a
// process killed between a frame's two writes leaves: the engine drops only that
// frame's unfinished transaction and keeps every committed one, so it is read as it is.
WalState wal_state(const fs::path& path) {
  const fs::path wal = path.string() + "-wal";
  std::error_code ec;
  const auto size = fs::file_size(wal, ec);
  if (ec || size == 0) return WalState::kIntact;
  constexpr std::size_t kHeaderBytes = 32, kFrameHeaderBytes = 24;
  if (size < kHeaderBytes) return WalState::kDamaged;
  unsigned char h[kHeaderBytes];
  std::FILE* f = std::fopen(wal.c_str(), "rb");
  if (!f) return WalState::kIntact;  // unreadable for other reasons: the open reports it
  const bool read = std::fread(h, 1, sizeof h, f) == sizeof h;
  std::fclose(f);
  if (!read) return WalState::kDamaged;
  const std::uint32_t magic = read_be32(h);
  if ((magic & 0xFFFFFFFEu) != 0x377F0682u || read_be32(h + 4) != 3007000u) return WalState::kDamaged;
  const std::uint32_t page_size = read_be32(h + 8);
  if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0) return WalState::kDamaged;
  // The header checksum: pairs of 32-bit words, big-endian when the magic's low bit is set.
  const bool big_endian = (magic & 1) != 0;
  std::uint32_t s0 = 0, s1 = 0;
  for (std::size_t i = 0; i < 24; i += 8) {
    const auto word = [&](std::size_t at) {
      const unsigned char* p = h + at;
      return big_endian ? read_be32(p)
                        : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) |
                              (std::uint32_t{p[1]} << 8) | p[0];
    };
    s0 += word(i) + s1;
    s1 += word(i + 4) + s0;
  }
  if (s0 != read_be32(h + 24) || s1 != read_be32(h + 28)) return WalState::kDamaged;
  return (size - kHeaderBytes) % (kFrameHeaderBytes + page_size) != 0 ? WalState::kTornTail
                                                                      : WalState::kIntact;
}

bool has_journal_companion(const fs::path& path) {
  return file_exists(path.string() + "-wal") || file_exists(path.string() + "-journal");
}

// Whether the key fails to read the file, asked without letting the engine touch
// the companion files: a normal open would roll a journal or log it cannot read
// into the database, or delete it, before the file could be moved aside intact.
bool unreadable_with_key(const fs::path& path, const std::string& key) {
  sqlite3* raw = nullptr;
  const std::string uri = file_uri(path, "mode=ro&immutable=1");
  int rc = sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  bool unreadable = false;
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(raw, 1);
    rc = sqlite3_exec(raw, key_statement(key).c_str(), nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_exec(raw, "SELECT COUNT(1) FROM sqlite_master", nullptr, nullptr, nullptr);
      unreadable = (rc & 0xff) == SQLITE_NOTADB;
    }
  }
  sqlite3_close_v2(raw);
  return unreadable;
}

}  // namespace

Status use_wal_sync_rule(DbConnection& db) {
  ZYQ_TRY(auto mode, db.prepare("PRAGMA journal_mode"));
  ZYQ_TRY(bool row, mode.step());
  if (!row || mode.text(0) != "wal") return ok_status();
  return db.exec("PRAGMA synchronous = NORMAL");
}

std::vector<fs::path> db_file_set(const fs::path& path) {
  return {path, path.string() + "-wal", path.string() + "-shm", path.string() + "-journal"};
}

Error stale_db_remove_error(const std::string& cause, const fs::path& path) {
  return Error(cause).context("failed to remove stale database file " + path.string());
}

Result<DbConnection> open_encrypted_db(const fs::path& path, const std::string& key) {
  auto opened = open_validated(path, key);
  if (auto* failure = std::get_if<OpenFailure>(&opened)) return std::move(failure->error);
  return std::get<DbConnection>(std::move(opened));
}

Result<DbConnection> open_or_reset_encrypted_db(const std::string& key, const fs::path& path,
                                                const ResetOpenOptions& options) {
  bool* moved_aside = options.moved_aside;
  if (moved_aside) *moved_aside = false;
  const bool existed = file_exists(path);
  Clock& clock = options.clock ? *options.clock : default_clock();
  // Log files left without their database (an earlier move stopped half-way) would be
  // taken over, and so lost, by the new database.
  if (!existed && has_journal_companion(path)) {
    ZYQ_TRY_STATUS(move_db_files_aside(path, clock, "has log files without their database"));
  }
  // A damaged log is a database that cannot be read whole: kept aside, never cut short.
  const WalState wal =
      existed && !options.key_known_to_fit ? wal_state(path) : WalState::kIntact;
  if (wal == WalState::kDamaged) {
    if (moved_aside) *moved_aside = true;
    ZYQ_TRY_STATUS(
        move_db_files_aside(path, clock, "is damaged (its write-ahead log cannot be read)"));
    return open_encrypted_db(path, key);
  }
  if (wal == WalState::kTornTail) keep_torn_wal_copy(path, clock);
  std::optional<OpenFailure> first;
  if (existed && !options.key_known_to_fit && has_journal_companion(path) &&
      unreadable_with_key(path, key)) {
    first = OpenFailure{Error("file is not a database")
                            .context("failed to validate encrypted database at " + path.string()),
                        true};
  } else {
    auto opened = open_validated(path, key);
    if (auto* db = std::get_if<DbConnection>(&opened)) return std::move(*db);
    first = std::get<OpenFailure>(std::move(opened));
    if (!existed || !first->not_a_database) return std::move(first->error);
  }
  const OpenFailure& failure = *first;

  if (moved_aside) *moved_aside = true;
  // Nothing the user had is lost: the unreadable files are kept beside the new database.
  ZYQ_TRY_STATUS(
      move_db_files_aside(path, clock, "cannot be read with the current key or is damaged"));
  auto reopened = open_encrypted_db(path, key);
  if (!reopened.ok()) {
    return std::move(reopened).error().context("failed to reopen encrypted database at " +
                                               path.string() +
                                               " after recreation: " + failure.error.message());
  }
  return reopened;
}

Status use_library_page_cache(DbConnection& db) {
  return db.exec("PRAGMA cache_size = -" + std::to_string(kLibraryPageCacheKib));
}

}  // namespace zyq
