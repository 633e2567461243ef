/*
 * Finds or creates the single database key, which has two copies: a credential-store entry and the
 * ".db-key" file in the app data folder. load_or_create_db_key reads both copies first and then
 * reconciles them. The store copy wins unless a probe shows that only the file's key opens the
 * bootstrap database. The copy that lost is then rewritten, and that write only logs on failure. A
 * new random key is made only when neither copy holds one. write_db_key_fallback writes the file
 * through a temporary file and a rename.
 */
#include "storage/keys/db_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app_state/app_storage.h"
#include "base/log.h"
#include "base/utf8.h"
#include "base/white_space.h"
#include "crypto/hex.h"
#include "crypto/random.h"
#include "storage/db/encrypted_db.h"

namespace zyq::keys {
namespace fs = std::filesystem;
namespace {

auto log() { return logger("zyq_qorvel_lib::storage::db_key"); }

std::string errno_text(int err) { return std::strerror(err); }

// What the fallback file holds.
struct FileCopy {
  // missing: stat failed. blank: the file trimmed to nothing. key: a non-empty trimmed key.
  // unreadable: the file exists but could not be read or is not UTF-8, and `error` says why.
  enum class Kind { missing, blank, key, unreadable } kind = Kind::missing;
  std::string key;
  Error error;
};

FileCopy read_fallback(const fs::path& path) {
  FileCopy copy;
  struct stat st {};
  // Any stat failure counts as missing, not only a file that does not exist.
  if (::stat(path.c_str(), &st) != 0) return copy;  // no metadata: treated as absent
  // Wraps the cause with the file path and marks the copy unreadable; every read failure below
  // returns through this.
  auto unreadable = [&](Error cause) {
    copy.kind = FileCopy::Kind::unreadable;
    copy.error =
        std::move(cause).context("failed to read database key fallback file at " + path.string());
    return copy;
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unreadable(make_error(errno_text(errno)));
  std::string text;
  char buf[4096];
  // Reads the whole file in 4096-byte chunks, retrying reads interrupted by EINTR, until read
  // returns 0 at end of file.
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return unreadable(make_error(errno_text(err)));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Bad UTF-8 makes the file unreadable rather than blank, so the load below never replaces it
  // with a new key.
  if (!is_valid_utf8(text)) return unreadable(make_error("stream did not contain valid UTF-8"));
  // Surrounding white space is dropped, so a file holding "ab12\n" yields the key "ab12".
  copy.key = std::string(trim_white_space(text));
  copy.kind = copy.key.empty() ? FileCopy::Kind::blank : FileCopy::Kind::key;
  return copy;
}

// A store error, a missing entry and an entry that trims to empty all come back as nullopt; only
// the error is logged.
std::optional<std::string> read_store(secure_store::SecureStore& store) {
  auto secret = store.get(kDbKeyService, kDbKeyAccount);
  if (!secret.ok()) {
    log()->warn(
        "failed to read database key from the credential store, using the fallback file: {}",
        secret.error().full());
    return std::nullopt;
  }
  if (!secret.value()) return std::nullopt;
  std::string key(trim_white_space(*secret.value()));
  if (key.empty()) return std::nullopt;
  return key;
}

// Failures here and in copy_to_file only warn, because the key is already held by the other copy.
void copy_to_store(const std::string& key, secure_store::SecureStore& store) {
  if (auto s = save_db_key_to_credential_store(key, store); !s.ok())
    log()->warn("{}", s.error().full());
}

void copy_to_file(const fs::path& dir, const std::string& key) {
  if (auto s = write_db_key_fallback(dir, key); !s.ok()) log()->warn("{}", s.error().full());
}

// Loops over partial writes and retries EINTR; a write of 0 bytes is an error so the loop cannot
// spin forever.
Status write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return make_error(n < 0 ? errno_text(errno) : "write made no progress");
    done += static_cast<std::size_t>(n);
  }
  return ok_status();
}

}  // namespace

DbKeyProbe encrypted_db_probe(fs::path db_path) {
  return [db_path = std::move(db_path)](const std::string& key) -> std::optional<bool> {
    std::error_code ec;
    // Uses the error_code overload, so a path that cannot be checked also gives nullopt.
    if (!fs::is_regular_file(db_path, ec)) return std::nullopt;
    return open_encrypted_db(db_path, key).ok();
  };
}

Result<std::string> load_or_create_db_key(const fs::path& app_data_dir,
                                          secure_store::SecureStore& store,
                                          const DbKeyProbe& probe) {
  // Callers may inject a probe; an empty one falls back to asking the bootstrap database.
  const DbKeyProbe opens = probe ? probe : encrypted_db_probe(app_data_dir / kBootstrapDbFileName);
  const fs::path file_path = app_data_dir / kDbKeyFileName;

  std::optional<std::string> stored = read_store(store);
  FileCopy file = read_fallback(file_path);

  if (stored) {
    if (file.kind == FileCopy::Kind::unreadable) {
      // The file cannot be compared, so it is left as it is.
      log()->warn("{}; keeping it unchanged", file.error.full());
      return *stored;
    }
    if (file.kind == FileCopy::Kind::key && file.key != *stored) {
      // Two different keys: the one that opens the bootstrap database wins, so a
      // working key is never overwritten by a stale one.
      if (opens(*stored) != std::optional<bool>{true} &&
          opens(file.key) == std::optional<bool>{true}) {
        log()->warn(
            "credential store and fallback file hold different database keys; "
            "the fallback file's key opens the bootstrap database and is kept");
        copy_to_store(file.key, store);
        return file.key;
      }
      log()->warn(
          "credential store and fallback file hold different database keys; "
          "keeping the credential store's key");
    }
    // Runs whenever the store's key is kept: for a missing, blank, equal or losing file. An equal
    // file is rewritten too.
    copy_to_file(app_data_dir, *stored);
    return *stored;
  }

  switch (file.kind) {
    case FileCopy::Kind::unreadable:
      // With no store key, an unreadable file is an error rather than a reason to make a new key
      // over it.
      return file.error;
    case FileCopy::Kind::key:
      copy_to_store(file.key, store);
      return file.key;
    case FileCopy::Kind::missing:
    case FileCopy::Kind::blank:
      break;
  }

  // 32 random bytes become 64 lower-case hex characters.
  ZYQ_TRY_CTX(crypto::Bytes random, crypto::random_bytes(32), "failed to generate database key");
  std::string key = crypto::hex_lower(random);
  Status in_store = save_db_key_to_credential_store(key, store);
  Status in_file = write_db_key_fallback(app_data_dir, key);
  // A new key is returned as long as at least one copy was saved.
  if (!in_store.ok() && !in_file.ok())
    return make_error("failed to persist database key to both keyring and fallback file");
  if (!in_store.ok()) log()->warn("{}", in_store.error().full());
  if (!in_file.ok()) log()->warn("{}", in_file.error().full());
  log()->info("created a new database key");
  return key;
}

Status save_db_key_to_credential_store(const std::string& key, secure_store::SecureStore& store) {
  if (auto s = store.set(kDbKeyService, kDbKeyAccount, key); !s.ok())
    return std::move(s).error().context("failed to save database key");
  return ok_status();
}

Status write_db_key_fallback(const fs::path& app_data_dir, const std::string& key) {
  const fs::path path = app_data_dir / kDbKeyFileName;
  const std::string write_failed = "failed to write database key fallback file at " + path.string();
  // The temporary file sits in the same folder so the rename below stays on one filesystem and
  // replaces the file atomically.
  std::string tmp = (app_data_dir / (std::string(kDbKeyFileName) + ".tmp-XXXXXX")).string();
  int fd = ::mkstemp(tmp.data());  // created 0600
  if (fd < 0) return make_error(errno_text(errno)).context(write_failed);
  // Every failure before the close goes through this: it closes and deletes the temporary file so
  // no partial key is left behind.
  auto discard = [&](Error e) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return e;
  };
  if (auto s = write_all(fd, key); !s.ok())
    return discard(std::move(s).error().context(write_failed));
  // The mode is set explicitly to 0600 even though mkstemp already used it.
  if (::fchmod(fd, 0600) != 0)
    return discard(
        make_error(errno_text(errno))
            .context("failed to set database key fallback permissions at " + path.string()));
  // Data reaches disk before the rename, so the renamed file is never empty after a crash.
  if (::fsync(fd) != 0) return discard(make_error(errno_text(errno)).context(write_failed));
  if (::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return make_error(errno_text(errno)).context(write_failed);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return make_error(errno_text(err)).context(write_failed);
  }
  // Make the rename itself durable.
  int dir_fd = ::open(app_data_dir.c_str(), O_RDONLY | O_DIRECTORY);
  // The directory sync is best effort: failing to open or sync the directory does not fail the
  // write.
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return ok_status();
}

}  // namespace zyq::keys
