/*
 * Checks for, downloads and installs a newer release of the running program, and can start the
 * installed program. build validates the endpoints, the public key and the install target before
 * any Updater exists. check asks the endpoints in order and returns the first readable manifest,
 * but only when its version is newer. download_and_install works inside a fresh work folder beside
 * the install: it downloads the package, verifies its signature and signed comment, unpacks and
 * checks it, records it, then exchanges the folders. The WorkFolder guard deletes that folder on
 * every exit, and after a successful swap the replaced install goes with it.
 */
#include "app_updates/updater.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "app_updates/latest_version.h"
#include "app_updates/minisign.h"
#include "app_updates/package_archive.h"
#include "crypto/hex.h"
#include "crypto/random.h"
#include "http/client.h"
#include "http/headers.h"
#include "http/url.h"
#include "json/record.h"

// Passed to posix_spawn below, so the new program receives this process's environment.
extern char** environ;

namespace zyq::app_updates {
namespace {

namespace fs = std::filesystem;

// Work folders sit beside the installed folder, so the final rename stays on one file
// system; a leftover of an interrupted install carries this mark and is removed later.
std::string work_prefix(const InstallTarget& target) {
  // For a folder "/opt/app" this gives ".app.update-", so work folders are hidden siblings whose
  // names no other entry there is likely to share.
  return "." + target.folder.filename().string() + ".update-";
}

void remove_stale_work(const InstallTarget& target) {
  std::error_code ec;
  const std::string prefix = work_prefix(target);
  // Errors are absorbed by ec: an unreadable parent ends the loop and a failed removal leaves that
  // leftover in place. Only names with the prefix are touched.
  for (const auto& entry : fs::directory_iterator(target.folder.parent_path(), ec)) {
    if (entry.path().filename().string().starts_with(prefix)) fs::remove_all(entry.path(), ec);
  }
}

Result<fs::path> make_work_folder(const InstallTarget& target) {
  ZYQ_TRY(auto salt, crypto::random_bytes(8));
  fs::path work = target.folder.parent_path() / (work_prefix(target) + crypto::hex_lower(salt));
  // mkdir fails on an existing name instead of reusing it. Mode 0700 keeps the folder to its owner
  // while it holds unverified files.
  if (::mkdir(work.c_str(), 0700) != 0) {
    return make_error("failed to create " + work.string() + ": " + std::strerror(errno));
  }
  return work;
}

// Removes the work folder, with the package, the unpacked root and any old install moved into it,
// on every return from download_and_install. An empty path skips removal.
struct WorkFolder {
  fs::path path;
  ~WorkFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// No total bound on the client: the manifest call sets its own, the package has none.
Result<std::shared_ptr<http::Client>> make_client() {
  http::ClientOptions options;
  // No cookies carry over between the manifest and package requests.
  options.cookie_jar = false;
  return http::Client::create(std::move(options));
}

// Only an all-digit value counts; anything else gives no total rather than an error. For example,
// "1024" gives 1024 and "1e3" gives none.
std::optional<std::uint64_t> content_length(const http::Response& head) {
  auto value = http::find_header(head.headers, "Content-Length");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// On failure the partial file goes with the work folder that holds it.
Status download(const http::Client& client, const std::string& url, const PackageLimits& limits,
                const fs::path& file, const ChunkCallback& on_chunk) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return make_error("failed to create " + file.string());
  http::Request request;
  request.url = url;
  request.limits.stall_time = limits.stall_time;
  request.limits.max_body_bytes = limits.max_bytes;
  bool write_failed = false;
  // The package's headers are complete before its first chunk: read its length once.
  bool length_read = false;
  std::optional<std::uint64_t> total;
  // Returns false only when the file write fails. write_failed records this so the write error is
  // reported instead of whatever send returns.
  request.body_sink = [&](const http::Response& head, std::string_view piece) {
    // An error page is not a package: its body is not kept.
    if (head.status < 200 || head.status > 299) return true;
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (!out) {
      write_failed = true;
      return false;
    }
    if (!length_read) {
      total = content_length(head);
      length_read = true;
    }
    // total stays empty when Content-Length is absent or not plain digits, so the callback must
    // accept an unknown total.
    on_chunk(piece.size(), total);
    return true;
  };
  auto response = client.send(request);
  // Checked before the response, so a write failure is reported as such whatever send returned.
  if (write_failed) return make_error("failed to write " + file.string());
  if (!response.ok())
    return std::move(response).error().context("failed to download the update package");
  if (response->body_error)
    return make_error("failed to download the update package: " + *response->body_error);
  // A non-2xx body was dropped by the sink, so only the status is reported.
  if (response->status < 200 || response->status > 299) {
    return make_error("the update package download answered status " +
                      std::to_string(response->status));
  }
  // Buffered bytes reach the file only here, so an error such as a full disk may first show now.
  out.flush();
  if (!out) return make_error("failed to write " + file.string());
  return ok_status();
}

Status check_program(const InstallTarget& target, const fs::path& root) {
  const fs::path program = root / target.program;
  struct stat st {};
  // lstat does not follow links, so a program that is a symlink is refused. It must be a regular
  // file with the owner-execute bit set.
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    return make_error("the update package holds no program " + target.program);
  }
  return ok_status();
}

// Exchanges the two folders in one step; where the file system cannot, moves the old
// one aside and the new one in, moving the old one back when the second step fails.
Status swap_in(const fs::path& fresh, const fs::path& installed, const fs::path& aside) {
  // Exchanges both paths atomically; each must exist. EINVAL or ENOSYS means the file system or
  // kernel cannot do it, which leads to the two-rename fallback. Any other error returns with
  // nothing moved.
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0)
    return ok_status();
  if (errno != EINVAL && errno != ENOSYS) {
    return make_error("failed to swap in " + installed.string() + ": " + std::strerror(errno));
  }
  // From here until the next rename, the installed path is missing. aside lies inside the work
  // folder, so after success the old folder is deleted with it.
  if (::rename(installed.c_str(), aside.c_str()) != 0) {
    return make_error("failed to move " + installed.string() + " aside: " + std::strerror(errno));
  }
  if (::rename(fresh.c_str(), installed.c_str()) != 0) {
    std::string text = std::strerror(errno);
    ::rename(aside.c_str(), installed.c_str());
    // The old folder was moved back first, so the reported error is the one from moving the update
    // in.
    return make_error("failed to move the update into " + installed.string() + ": " + text);
  }
  return ok_status();
}

// The trusted comment's tab-separated "key:value" fields must bind the package to the
// release being installed, which check() found newer: a genuinely signed older package
// offered as newer is refused.
Status check_signed_release(std::string_view comment, const UpdateManifest& release) {
  std::optional<std::string_view> version, platform;
  std::size_t start = 0;
  // Using <= also visits an empty last field after a trailing tab. Fields without a colon and
  // unknown keys are skipped, so "version:1.2.0\tbuild:7\tplatform:x" yields version "1.2.0" and
  // platform "x".
  while (start <= comment.size()) {
    std::size_t end = comment.find('\t', start);
    if (end == std::string_view::npos) end = comment.size();
    const std::string_view field = comment.substr(start, end - start);
    start = end + 1;
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = field.substr(0, colon);
    auto* slot = key == "version" ? &version : key == "platform" ? &platform : nullptr;
    if (!slot) continue;
    // A repeated key is refused instead of letting its first or last value win.
    if (*slot) return make_error("the signed comment names its " + std::string(key) + " twice");
    *slot = field.substr(colon + 1);
  }
  if (!version || !platform)
    return make_error("the signed comment does not name the package's version and platform");
  // The comparison is on exact text, not version triples, so "1.2" and "1.2.0" do not match.
  if (*version != release.version) {
    return make_error("the package is signed as version " + std::string(*version) +
                      ", not the offered " + release.version);
  }
  if (*platform != update_platform_key()) {
    return make_error("the package is signed for " + std::string(*platform) + ", not " +
                      std::string(update_platform_key()));
  }
  return ok_status();
}

Status check_own_folder(const InstallTarget& target) {
  ZYQ_TRY(auto foreign, foreign_entries(target));
  if (foreign.empty()) return ok_status();
  return make_error("the install folder " + target.folder.string() +
                    " holds files this program did not install, first " + foreign.front());
}

}  // namespace

Result<InstallTarget> running_program_target() {
  std::error_code ec;
  // The link names the running executable; its parent becomes the install folder and its file name
  // the program.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return make_error("failed to locate the running program: " + ec.message());
  return InstallTarget{exe.parent_path(), exe.filename().string()};
}

Status check_endpoints(const std::vector<std::string>& endpoints) {
  if (endpoints.empty()) return make_error("no update endpoint");
  for (const auto& url : endpoints) {
    // Each URL must parse with a non-empty host and then pass the https-or-loopback rule. The
    // first entry that fails ends the check.
    auto origin = http::url_origin(url);
    if (!origin.ok() || origin->host.empty()) return make_error("invalid update endpoint " + url);
    if (!http::is_https_or_loopback_url(url)) {
      return make_error("update endpoint must use https: " + url);
    }
  }
  return ok_status();
}

Result<Updater> Updater::build(UpdaterSettings settings, std::vector<std::string> endpoints,
                               std::chrono::milliseconds timeout) {
  ZYQ_TRY_STATUS(check_endpoints(endpoints));
  ZYQ_TRY_STATUS_CTX(check_minisign_public_key(settings.pubkey), "invalid updater public key");
  if (settings.target.folder.empty() || settings.target.program.empty())
    return make_error("no install folder for the update");
  Updater updater;
  updater.settings_ = std::move(settings);
  updater.endpoints_ = std::move(endpoints);
  updater.timeout_ = timeout;
  return updater;
}

Result<std::optional<UpdateManifest>> Updater::check() const {
  ZYQ_TRY(auto client, make_client());
  // last keeps the most recent failure. It is returned only when no endpoint gives a readable
  // manifest.
  Error last("no update endpoint");
  for (const auto& endpoint : endpoints_) {
    http::Request request;
    request.url = endpoint;
    // Each manifest request carries its own total time-out, since the shared client has none.
    request.limits.total_timeout = timeout_;
    auto response = client->send(request);
    if (!response.ok()) {
      last = std::move(response).error().context("failed to fetch the update manifest");
      continue;
    }
    if (response->status < 200 || response->status > 299) {
      last = Error("the update manifest answered status " + std::to_string(response->status));
      continue;
    }
    auto manifest = json::read_json_text<UpdateManifest>(response->body);
    if (!manifest.ok()) {
      last = std::move(manifest).error().context("failed to read the update manifest");
      continue;
    }
    // Only a strictly greater triple counts. An equal or older version returns an empty optional,
    // not an error, and the remaining endpoints are not asked.
    if (!(parse_version_triple(manifest->version) >
          parse_version_triple(settings_.current_version))) {
      return std::optional<UpdateManifest>();
    }
    return std::optional<UpdateManifest>(std::move(manifest).value());
  }
  return last;
}

Status Updater::download_and_install(const UpdateManifest& release, const ChunkCallback& on_chunk,
                                     const FinishCallback& on_finish) const {
  if (release.url.empty()) return make_error("the update has no download address");
  // The package URL comes from the fetched manifest, so it must pass the same https-or-loopback
  // rule as the endpoints.
  ZYQ_TRY_STATUS(check_endpoints({release.url}));
  const InstallTarget& target = settings_.target;
  // Leftovers of interrupted installs are cleared before a new work folder is made.
  remove_stale_work(target);
  ZYQ_TRY(fs::path work_path, make_work_folder(target));
  WorkFolder work{work_path};
  // The package lives inside the work folder, so the work guard removes it on every exit.
  const fs::path package = work.path / "package.tar.gz";

  ZYQ_TRY(auto client, make_client());
  ZYQ_TRY_STATUS(download(*client, release.url, settings_.package, package, on_chunk));
  // Runs once the whole body is on disk and before verification, so a failure can still follow it.
  on_finish();

  // The signature is checked against the downloaded file, and the signed comment it yields is then
  // matched against the offered release.
  ZYQ_TRY_CTX(const std::string signed_comment,
              verify_minisign_file(package, settings_.pubkey, release.signature),
              "the update package signature is invalid");
  ZYQ_TRY_STATUS(check_signed_release(signed_comment, release));
  const fs::path root = work.path / "root";
  // root becomes the installed folder after the swap, so it gets 0755 (less the umask) rather than
  // the work folder's 0700.
  if (::mkdir(root.c_str(), 0755) != 0) return make_error("failed to create " + root.string());
  ZYQ_TRY_STATUS_CTX(unpack_tar_gz(package, root), "failed to unpack the update package");
  // The unpacked tree must hold the executable program before it is recorded or swapped in.
  ZYQ_TRY_STATUS(check_program(target, root));
  // The record is written into the new folder, then sync flushes all written data to disk before
  // the swap makes it live.
  ZYQ_TRY_STATUS(write_install_record(root));
  ::sync();
  // A user's file saved there during the download would go with the old folder.
  ZYQ_TRY_STATUS(check_own_folder(target));
  // After an exchange the old install lies at root; after the fallback it lies at previous. Both
  // are inside the work folder, which removes it.
  ZYQ_TRY_STATUS(swap_in(root, target.folder, work.path / "previous"));
  // The old folder held only recorded files; it now lies in the work folder and goes with it.
  return ok_status();
}

Result<int> start_program(const InstallTarget& target, const std::vector<std::string>& args) {
  const std::string program = target.program_path().string();
  std::vector<char*> argv;
  // posix_spawn takes char* arguments; program and args outlive the call, and argv[0] is the full
  // program path.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // The argument list must end with a null pointer.
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: the new program outlives the one that started it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // posix_spawn returns an errno value instead of setting errno, so strerror(rc) reports the
  // cause.
  const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return make_error("failed to start " + program + ": " + std::strerror(rc));
  // The child is not waited for; its pid is handed to the caller.
  return static_cast<int>(pid);
}

}  // namespace zyq::app_updates
