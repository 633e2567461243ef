#pragma once
// The update package on Linux: a gzip-compressed tar archive of the program's folder,
// read with zlib. Only regular files, folders and symbolic links that stay inside the
// folder are unpacked; an absolute path, a ".." component, a link leaving the folder,
// an entry below a link, or any other entry kind refuses the whole archive.

#include <filesystem>

#include "base/result.h"

namespace zyq::app_updates {

// Unpacks into `dest`, an existing empty folder. On failure `dest` may hold a part of
// the archive; the caller discards it.
Status unpack_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& dest);

}  // namespace zyq::app_updates
