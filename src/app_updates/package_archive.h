#pragma once
// The update package on Linux: a gzip-compressed tar archive of the program's folder,
// read with zlib. Only regular files, folders and symbolic links are unpacked. Any of
// these refuses the whole archive: an absolute path or a ".." component in a name or a
// link target, a link target that passes through another link, an entry below a link,
// a NUL byte inside a header value, a length that runs past what remains, any other
// entry kind.

#include <filesystem>

#include "base/result.h"

namespace zyq::app_updates {

// Unpacks into `dest`, an existing empty folder. On failure `dest` may hold a part of
// the archive; the caller discards it.
Status unpack_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& dest);

}  // namespace zyq::app_updates
