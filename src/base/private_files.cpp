#include "base/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace zyq {

namespace fs = std::filesystem;

std::error_code create_private_directories(const fs::path& dir) {
  std::error_code ec;
  std::vector<fs::path> missing;
  // Missing ancestors must be recorded before create_directories, because afterwards they all
  // exist. Folders that already existed keep their modes.
  for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  fs::create_directories(dir, ec);
  if (ec) return ec;
  missing.push_back(dir);
  for (const auto& p : missing) {
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return ec;
  }
  return {};
}

std::error_code make_private_file(const fs::path& file) {
  // The mode given to open applies only to a new file and is reduced by the umask, so fchmod sets
  // 0600 explicitly. errno is saved before close can change it.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return {errno, std::generic_category()};
  const int rc = ::fchmod(fd, 0600);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return {err, std::generic_category()};
  return {};
}

}  // namespace zyq
