#pragma once
// The record of what the program installed in its folder: a text file in that folder,
// one path a line relative to it ("share/readme.txt" for a file or link, "share/" for a
// folder). The release archive carries it and every update writes it anew. A folder is
// the program's own only when the record holds everything in it; only such a folder is
// replaced by an update, so a user's file beside the program is never touched.

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zyq::app_updates {

inline constexpr std::string_view kInstallRecordName = ".zyq-qorvel-files";

// The installed program: its folder and its file in that folder.
struct InstallTarget {
  std::filesystem::path folder;
  std::string program;
  std::filesystem::path program_path() const { return folder / program; }
};

// Everything below `folder` in record form, links not followed, the record itself left out.
Result<std::set<std::string>> list_folder(const std::filesystem::path& folder);

// The recorded paths of `target`; a folder without a record holds the program alone.
Result<std::set<std::string>> read_install_record(const InstallTarget& target);

// Writes the record of everything now in `folder` (replacing a file or link of its name).
Status write_install_record(const std::filesystem::path& folder);

// What `target.folder` holds beyond its record, outermost first: a foreign folder is
// named, not its contents. Empty for a folder of the program's own.
Result<std::vector<std::string>> foreign_entries(const InstallTarget& target);

}  // namespace zyq::app_updates
