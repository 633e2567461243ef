#include "app_updates/package_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zyq::app_updates {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBlock = 512;
// A pax or GNU long-name record larger than this is not a name.
constexpr std::uint64_t kMaxMetaBytes = 1 << 20;

struct GzCloser {
  void operator()(gzFile f) const { gzclose(f); }
};
using GzFile = std::unique_ptr<std::remove_pointer_t<gzFile>, GzCloser>;

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

Status read_exact(gzFile in, char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const int got =
        gzread(in, data + done, static_cast<unsigned>(std::min<std::size_t>(size - done, 1 << 20)));
    if (got < 0) {
      int code = 0;
      const char* text = gzerror(in, &code);
      return make_error(std::string("corrupt package: ") + (text ? text : "read error"));
    }
    if (got == 0) return make_error("corrupt package: unexpected end of archive");
    done += static_cast<std::size_t>(got);
  }
  return ok_status();
}

Result<std::uint64_t> octal(const char* field, std::size_t size) {
  // GNU base-256 for large sizes: the first byte's high bit set.
  if (static_cast<unsigned char>(field[0]) & 0x80) {
    std::uint64_t v = 0;
    for (std::size_t i = 1; i < size; ++i) v = (v << 8) | static_cast<unsigned char>(field[i]);
    return v;
  }
  std::uint64_t v = 0;
  std::size_t i = 0;
  while (i < size && field[i] == ' ') ++i;
  for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i)
    v = v * 8 + static_cast<std::uint64_t>(field[i] - '0');
  for (; i < size; ++i) {
    if (field[i] != ' ' && field[i] != '\0')
      return make_error("corrupt package: bad number in header");
  }
  return v;
}

std::string field_text(const char* field, std::size_t size) {
  return std::string(field, strnlen(field, size));
}

bool checksum_ok(const std::array<char, kBlock>& h) {
  auto stored = octal(h.data() + 148, 8);
  if (!stored.ok()) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    sum +=
        (i >= 148 && i < 156) ? static_cast<unsigned char>(' ') : static_cast<unsigned char>(h[i]);
  }
  return sum == *stored;
}

// The entry's path as a relative path of plain components, or an error.
Result<fs::path> safe_relative(std::string_view name) {
  if (name.empty()) return make_error("corrupt package: empty entry name");
  if (name.front() == '/')
    return make_error("package entry has an absolute path: " + std::string(name));
  fs::path out;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") return make_error("package entry leaves its folder: " + std::string(name));
    if (!part.empty() && part != ".") out /= std::string(part);
    start = end + 1;
  }
  return out;
}

// A link at `entry` pointing to `target` must resolve lexically inside the folder.
bool link_stays_inside(const fs::path& entry, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string> stack;
  for (const auto& part : entry.parent_path()) stack.push_back(part.string());
  std::size_t start = 0;
  while (start <= target.size()) {
    std::size_t end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    const std::string_view part = target.substr(start, end - start);
    if (part == "..") {
      if (stack.empty()) return false;
      stack.pop_back();
    } else if (!part.empty() && part != ".") {
      stack.emplace_back(part);
    }
    start = end + 1;
  }
  return true;
}

// No component on the way to `relative` may be a link: writing through one could
// leave the folder.
Status check_parents(const fs::path& dest, const fs::path& relative) {
  fs::path at = dest;
  for (const auto& part : relative.parent_path()) {
    at /= part;
    std::error_code ec;
    auto status = fs::symlink_status(at, ec);
    if (!ec && fs::is_symlink(status))
      return make_error("package entry lies below a link: " + relative.string());
  }
  return ok_status();
}

Status skip(gzFile in, std::uint64_t size) {
  std::array<char, kBlock> block{};
  const std::uint64_t blocks = (size + kBlock - 1) / kBlock;
  for (std::uint64_t i = 0; i < blocks; ++i) ZYQ_TRY_STATUS(read_exact(in, block.data(), kBlock));
  return ok_status();
}

Result<std::string> read_meta(gzFile in, std::uint64_t size) {
  if (size > kMaxMetaBytes) return make_error("corrupt package: oversized name record");
  std::string data(static_cast<std::size_t>((size + kBlock - 1) / kBlock * kBlock), '\0');
  ZYQ_TRY_STATUS(read_exact(in, data.data(), data.size()));
  data.resize(static_cast<std::size_t>(size));
  return data;
}

// "len key=value\n" records of a pax header: the path and link target overrides.
void apply_pax(const std::string& data, std::string& path, std::string& link) {
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::size_t space = data.find(' ', pos);
    if (space == std::string::npos) return;
    const std::size_t len = std::strtoul(data.c_str() + pos, nullptr, 10);
    if (len == 0 || pos + len > data.size()) return;
    const std::string record = data.substr(space + 1, pos + len - space - 2);
    const std::size_t eq = record.find('=');
    if (eq != std::string::npos) {
      const std::string key = record.substr(0, eq);
      if (key == "path") path = record.substr(eq + 1);
      if (key == "linkpath") link = record.substr(eq + 1);
    }
    pos += len;
  }
}

Status write_file(gzFile in, const fs::path& target, std::uint64_t size, unsigned mode) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode & 0755));
  if (fd < 0)
    return make_error("failed to create " + target.string() + ": " + std::strerror(errno));
  FdCloser closer{fd};
  std::vector<char> buffer(64 * kBlock);
  std::uint64_t left = size;
  while (left > 0) {
    const std::size_t padded =
        std::min<std::uint64_t>(buffer.size(), (left + kBlock - 1) / kBlock * kBlock);
    ZYQ_TRY_STATUS(read_exact(in, buffer.data(), padded));
    const std::size_t useful = static_cast<std::size_t>(std::min<std::uint64_t>(left, padded));
    std::size_t written = 0;
    while (written < useful) {
      const ssize_t n = ::write(fd, buffer.data() + written, useful - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        return make_error("failed to write " + target.string() + ": " + std::strerror(errno));
      written += static_cast<std::size_t>(n);
    }
    left -= useful;
  }
  if (::fsync(fd) != 0)
    return make_error("failed to write " + target.string() + ": " + std::strerror(errno));
  // The creation mode went through the umask; the archive's bits (without set-id) hold.
  ::fchmod(fd, static_cast<mode_t>(mode & 0755));
  return ok_status();
}

}  // namespace

Status unpack_tar_gz(const fs::path& archive, const fs::path& dest) {
  GzFile in(gzopen(archive.c_str(), "rb"));
  if (!in) return make_error("failed to open package " + archive.string());
  std::string long_path, long_link;
  std::array<char, kBlock> h{};
  bool any = false;
  while (true) {
    ZYQ_TRY_STATUS(read_exact(in.get(), h.data(), kBlock));
    if (std::all_of(h.begin(), h.end(), [](char c) { return c == '\0'; })) break;
    if (!checksum_ok(h)) return make_error("corrupt package: header checksum mismatch");
    ZYQ_TRY(std::uint64_t size, octal(h.data() + 124, 12));
    ZYQ_TRY(std::uint64_t mode, octal(h.data() + 100, 8));
    const char type = h[156];
    std::string name = field_text(h.data(), 100);
    std::string link = field_text(h.data() + 157, 100);
    if (std::memcmp(h.data() + 257, "ustar", 5) == 0) {
      const std::string prefix = field_text(h.data() + 345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    if (type == 'x' || type == 'L' || type == 'K') {
      ZYQ_TRY(std::string meta, read_meta(in.get(), size));
      if (type == 'x') {
        apply_pax(meta, long_path, long_link);
      } else {
        meta = meta.substr(0, strnlen(meta.c_str(), meta.size()));
        (type == 'L' ? long_path : long_link) = meta;
      }
      continue;
    }
    if (type == 'g') {
      ZYQ_TRY_STATUS(skip(in.get(), size));
      continue;
    }
    if (!long_path.empty()) name = std::exchange(long_path, {});
    if (!long_link.empty()) link = std::exchange(long_link, {});

    ZYQ_TRY(fs::path relative, safe_relative(name));
    if (relative.empty()) {
      // The archive's own root ("./").
      if (type != '5') return make_error("corrupt package: entry without a name");
      continue;
    }
    ZYQ_TRY_STATUS(check_parents(dest, relative));
    const fs::path target = dest / relative;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec)
      return make_error("failed to create " + target.parent_path().string() + ": " + ec.message());
    any = true;
    switch (type) {
      case '0':
      case '\0':
      case '7':
        ZYQ_TRY_STATUS(write_file(in.get(), target, size, static_cast<unsigned>(mode)));
        break;
      case '5':
        fs::create_directory(target, ec);
        if (ec || fs::is_symlink(fs::symlink_status(target)))
          return make_error("failed to create folder " + target.string());
        ZYQ_TRY_STATUS(skip(in.get(), size));
        break;
      case '2':
        if (!link_stays_inside(relative, link))
          return make_error("package link leaves its folder: " + name);
        fs::create_symlink(link, target, ec);
        if (ec) return make_error("failed to create link " + target.string() + ": " + ec.message());
        break;
      default:
        return make_error("package entry of an unsupported kind: " + name);
    }
  }
  if (!any) return make_error("the package is empty");
  return ok_status();
}

}  // namespace zyq::app_updates
