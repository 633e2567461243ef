/*
 * Compares what an install folder holds with the text record the program keeps there. list_folder
 * walks the folder into a sorted set of relative paths, with folders marked by a trailing slash.
 * read_install_record parses the record into the same form, and write_install_record writes a
 * fresh listing of the folder. foreign_entries takes the difference of the two sets, so both sides
 * must write paths in exactly this form for entries to match.
 */
#include "app_updates/install_record.h"

#include <fstream>
#include <iterator>

namespace zyq::app_updates {

namespace fs = std::filesystem;

Result<std::set<std::string>> list_folder(const fs::path& folder) {
  std::set<std::string> entries;
  std::error_code ec;
  // Links are listed, never followed: what lies behind one is not in this folder.
  fs::recursive_directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string relative = it->path().lexically_relative(folder).generic_string();
    // The record sits at the top of the folder, so only there does its relative path equal the
    // bare name; a file of that name deeper down has a longer path and is listed.
    if (relative == kInstallRecordName) continue;
    // symlink_status describes a link itself, so a link to a folder gets no trailing slash and is
    // recorded like a file.
    const auto status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(status)) relative += '/';
    entries.insert(std::move(relative));
  }
  // An error from construction, increment or status stops the walk and turns the whole result into
  // a failure; a partial set is never returned.
  if (ec) return make_error("failed to list " + folder.string() + ": " + ec.message());
  return entries;
}

Result<std::set<std::string>> read_install_record(const InstallTarget& target) {
  const fs::path path = target.folder / kInstallRecordName;
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  // The program itself is what the application surely put there.
  if (status.type() == fs::file_type::not_found) return std::set<std::string>{target.program};
  // Any other status error, and a record that is a link or a folder, is refused rather than read.
  if (ec || !fs::is_regular_file(status))
    return make_error("the install record " + path.string() + " is not a readable file");
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return make_error("failed to read " + path.string());
  std::set<std::string> entries;
  std::size_t start = 0;
  // Splits on '\n' and skips empty lines, so "a\n\nb/" gives {"a", "b/"}; a last line without a
  // newline is still taken, and a '\r' stays part of its path.
  while (start < text.size()) {
    std::size_t stop = text.find('\n', start);
    if (stop == std::string::npos) stop = text.size();
    if (stop > start) entries.insert(text.substr(start, stop - start));
    start = stop + 1;
  }
  return entries;
}

Status write_install_record(const fs::path& folder) {
  ZYQ_TRY(auto entries, list_folder(folder));
  std::string text;
  for (const auto& entry : entries) {
    // Such a path would read back as two separate entries.
    if (entry.find('\n') != std::string::npos)
      return make_error("a path holds a line break and cannot be recorded: " + entry);
    text += entry + '\n';
  }
  const fs::path path = folder / kInstallRecordName;
  std::error_code ec;
  // A package's own copy may be anything; the record is always this program's listing.
  fs::remove(path, ec);
  if (ec) return make_error("failed to replace " + path.string() + ": " + ec.message());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.flush();
  if (!out) return make_error("failed to write " + path.string());
  return ok_status();
}

Result<std::vector<std::string>> foreign_entries(const InstallTarget& target) {
  ZYQ_TRY(auto present, list_folder(target.folder));
  ZYQ_TRY(auto recorded, read_install_record(target));
  std::vector<std::string> foreign;
  for (const auto& entry : present) {
    if (recorded.contains(entry)) continue;
    // Sorted: a foreign folder comes before its contents.
    if (!foreign.empty() && foreign.back().ends_with('/') && entry.starts_with(foreign.back()))
      continue;
    foreign.push_back(entry);
  }
  return foreign;
}

}  // namespace zyq::app_updates
