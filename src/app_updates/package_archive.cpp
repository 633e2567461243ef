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

// The inflated archive, read in order and never past its end: every length an entry
// claims is checked against what remains before it is used.
class TarStream {
 public:
  static Result<TarStream> open(const fs::path& archive) {
    // One pass to learn the inflated length: a gzip stream does not say it.
    std::uint64_t total = 0;
    {
      GzFile in(gzopen(archive.c_str(), "rb"));
      if (!in) return make_error("failed to open package " + archive.string());
      std::vector<char> buffer(1 << 16);
      while (true) {
        const int got = gzread(in.get(), buffer.data(), static_cast<unsigned>(buffer.size()));
        if (got < 0) return corrupt(in.get());
        if (got == 0) break;
        total += static_cast<std::uint64_t>(got);
      }
    }
    GzFile in(gzopen(archive.c_str(), "rb"));
    if (!in) return make_error("failed to open package " + archive.string());
    return TarStream(std::move(in), total);
  }

  Status read(char* data, std::size_t size) {
    if (size > remaining_) return make_error("corrupt package: unexpected end of archive");
    std::size_t done = 0;
    while (done < size) {
      const int got = gzread(in_.get(), data + done,
                             static_cast<unsigned>(std::min<std::size_t>(size - done, 1 << 20)));
      if (got < 0) return corrupt(in_.get());
      if (got == 0) return make_error("corrupt package: unexpected end of archive");
      done += static_cast<std::size_t>(got);
    }
    remaining_ -= size;
    return ok_status();
  }

  // The blocks that an entry of `size` bytes takes, when the archive still holds them.
  Result<std::uint64_t> claim(std::uint64_t size) const {
    if (size > remaining_ || (size + kBlock - 1) / kBlock * kBlock > remaining_) {
      return make_error("corrupt package: an entry of " + std::to_string(size) +
                        " bytes runs past the end of the archive");
    }
    return (size + kBlock - 1) / kBlock * kBlock;
  }

 private:
  TarStream(GzFile in, std::uint64_t total) : in_(std::move(in)), remaining_(total) {}
  static Error corrupt(gzFile in) {
    int code = 0;
    const char* text = gzerror(in, &code);
    return make_error(std::string("corrupt package: ") + (text ? text : "read error"));
  }
  GzFile in_;
  std::uint64_t remaining_ = 0;
};

Result<std::uint64_t> octal(const char* field, std::size_t size) {
  // GNU base-256 for large sizes: the first byte's high bit set.
  if (static_cast<unsigned char>(field[0]) & 0x80) {
    std::uint64_t v = static_cast<unsigned char>(field[0]) & 0x7f;
    for (std::size_t i = 1; i < size; ++i) {
      if (v > (UINT64_MAX >> 8)) return make_error("corrupt package: bad number in header");
      v = (v << 8) | static_cast<unsigned char>(field[i]);
    }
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

Error nul_in_value(std::string_view what) {
  return make_error("package header value holds a NUL byte: " + std::string(what));
}

// A text field ends at its first NUL; anything after it would be a second value.
Result<std::string> field_text(const char* field, std::size_t size) {
  const std::size_t length = strnlen(field, size);
  if (std::any_of(field + length, field + size, [](char c) { return c != '\0'; }))
    return nul_in_value(std::string(field, length));
  return std::string(field, length);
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

// The "/"-separated parts of `path`, empty ones and "." left out.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

bool has_dot_dot(std::string_view path) {
  const auto parts = components(path);
  return std::find(parts.begin(), parts.end(), "..") != parts.end();
}

// The entry's path as a relative path of plain components, or an error.
Result<fs::path> safe_relative(std::string_view name) {
  if (name.empty()) return make_error("corrupt package: empty entry name");
  if (name.front() == '/')
    return make_error("package entry has an absolute path: " + std::string(name));
  if (has_dot_dot(name)) return make_error("package entry leaves its folder: " + std::string(name));
  fs::path out;
  for (const auto part : components(name)) out /= std::string(part);
  return out;
}

// A link's target stays below the link's own folder only in plain components: ".."
// can climb through a link made earlier, which no reading of the text alone can see.
Status check_link_target(const std::string& name, std::string_view target) {
  if (target.empty() || target.front() == '/' || has_dot_dot(target))
    return make_error("package link leaves its folder: " + name + " -> " + std::string(target));
  return ok_status();
}

// The folders on the way to a link's target are real folders of the package, not
// links: checked once every entry is made, whatever their order in the archive.
Status check_link_path(const fs::path& dest, const fs::path& link, std::string_view target) {
  const auto parts = components(target);
  fs::path at = (dest / link).parent_path();
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    at /= std::string(parts[i]);
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return ok_status();
    if (S_ISLNK(st.st_mode)) {
      return make_error("package link passes through a link: " + link.string() + " -> " +
                        std::string(target));
    }
  }
  return ok_status();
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

Status skip(TarStream& in, std::uint64_t size) {
  ZYQ_TRY(const std::uint64_t padded, in.claim(size));
  std::array<char, kBlock> block{};
  for (std::uint64_t i = 0; i < padded / kBlock; ++i) ZYQ_TRY_STATUS(in.read(block.data(), kBlock));
  return ok_status();
}

Result<std::string> read_meta(TarStream& in, std::uint64_t size) {
  if (size > kMaxMetaBytes) return make_error("corrupt package: oversized name record");
  ZYQ_TRY(const std::uint64_t padded, in.claim(size));
  std::string data(static_cast<std::size_t>(padded), '\0');
  ZYQ_TRY_STATUS(in.read(data.data(), data.size()));
  data.resize(static_cast<std::size_t>(size));
  return data;
}

// "len key=value\n" records of a pax header: the path and link target overrides.
Status apply_pax(std::string_view data, std::string& path, std::string& link) {
  const auto malformed = [] { return make_error("corrupt package: malformed pax record"); };
  while (!data.empty()) {
    const std::size_t space = data.find(' ');
    if (space == 0 || space == std::string_view::npos) return malformed();
    // Held below what remains while it is read, so it cannot overflow either.
    std::uint64_t length = 0;
    for (char c : data.substr(0, space)) {
      if (c < '0' || c > '9') return malformed();
      length = length * 10 + static_cast<std::uint64_t>(c - '0');
      if (length > data.size())
        return make_error("corrupt package: a pax record of " + std::string(data.substr(0, space)) +
                          " bytes runs past its header");
    }
    if (length < space + 3 || data[length - 1] != '\n') return malformed();
    const std::string_view record = data.substr(space + 1, length - space - 2);
    const std::size_t eq = record.find('=');
    if (eq == 0 || eq == std::string_view::npos) return malformed();
    if (record.find('\0') != std::string_view::npos) return nul_in_value(record.substr(0, eq));
    const std::string_view key = record.substr(0, eq);
    if (key == "path") path = record.substr(eq + 1);
    if (key == "linkpath") link = record.substr(eq + 1);
    data.remove_prefix(length);
  }
  return ok_status();
}

Status write_file(TarStream& in, const fs::path& target, std::uint64_t size, unsigned mode) {
  ZYQ_TRY_STATUS(in.claim(size));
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
    ZYQ_TRY_STATUS(in.read(buffer.data(), padded));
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

struct LinkEntry {
  fs::path path;
  std::string target;
};

}  // namespace

Status unpack_tar_gz(const fs::path& archive, const fs::path& dest) {
  ZYQ_TRY(TarStream in, TarStream::open(archive));
  std::string long_path, long_link;
  std::vector<LinkEntry> links;
  std::array<char, kBlock> h{};
  bool any = false;
  while (true) {
    ZYQ_TRY_STATUS(in.read(h.data(), kBlock));
    if (std::all_of(h.begin(), h.end(), [](char c) { return c == '\0'; })) break;
    if (!checksum_ok(h)) return make_error("corrupt package: header checksum mismatch");
    ZYQ_TRY(std::uint64_t size, octal(h.data() + 124, 12));
    ZYQ_TRY(std::uint64_t mode, octal(h.data() + 100, 8));
    const char type = h[156];
    ZYQ_TRY(std::string name, field_text(h.data(), 100));
    ZYQ_TRY(std::string link, field_text(h.data() + 157, 100));
    if (std::memcmp(h.data() + 257, "ustar", 5) == 0) {
      ZYQ_TRY(const std::string prefix, field_text(h.data() + 345, 155));
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    if (type == 'x' || type == 'L' || type == 'K') {
      ZYQ_TRY(std::string meta, read_meta(in, size));
      if (type == 'x') {
        ZYQ_TRY_STATUS(apply_pax(meta, long_path, long_link));
      } else {
        // A GNU long name ends in its NUL terminator; a NUL before its end is refused.
        while (!meta.empty() && meta.back() == '\0') meta.pop_back();
        if (meta.find('\0') != std::string::npos)
          return nul_in_value(meta.substr(0, meta.find('\0')));
        (type == 'L' ? long_path : long_link) = meta;
      }
      continue;
    }
    if (type == 'g') {
      ZYQ_TRY_STATUS(skip(in, size));
      continue;
    }
    if (!long_path.empty()) name = std::exchange(long_path, {});
    if (!long_link.empty()) link = std::exchange(long_link, {});

    ZYQ_TRY(fs::path relative, safe_relative(name));
    if (relative.empty()) {
      // The archive's own root ("./").
      if (type != '5') return make_error("corrupt package: entry without a name");
      ZYQ_TRY_STATUS(skip(in, size));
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
        ZYQ_TRY_STATUS(write_file(in, target, size, static_cast<unsigned>(mode)));
        break;
      case '5':
        fs::create_directory(target, ec);
        if (ec || fs::is_symlink(fs::symlink_status(target)))
          return make_error("failed to create folder " + target.string());
        ZYQ_TRY_STATUS(skip(in, size));
        break;
      case '2':
        ZYQ_TRY_STATUS(check_link_target(name, link));
        fs::create_symlink(link, target, ec);
        if (ec) return make_error("failed to create link " + target.string() + ": " + ec.message());
        links.push_back({relative, link});
        ZYQ_TRY_STATUS(skip(in, size));
        break;
      default:
        return make_error("package entry of an unsupported kind: " + name);
    }
  }
  if (!any) return make_error("the package is empty");
  for (const auto& l : links) ZYQ_TRY_STATUS(check_link_path(dest, l.path, l.target));
  return ok_status();
}

}  // namespace zyq::app_updates
