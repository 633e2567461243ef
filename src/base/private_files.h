#pragma once
// The user's data and logs are readable by the user alone: folders 0700, files 0600
// (the engine gives a database's log files the mode of the database file).

#include <filesystem>
#include <system_error>

namespace zyq {

// create_directories, with every folder it creates, and `dir` itself, set to 0700.
std::error_code create_private_directories(const std::filesystem::path& dir);

// Creates `file` empty with mode 0600 when missing, else sets its mode to 0600.
std::error_code make_private_file(const std::filesystem::path& file);

}  // namespace zyq
