#pragma once
// Log sinks and levels: standard output plus one file that is renamed aside (never
// deleted) when it would grow past its limit.

#include "base/clock.h"
#include "base/result.h"

#include <spdlog/formatter.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zyq {

inline constexpr std::uint64_t kMaxLogFileBytes = 5'000'000;

// Targets whose Info and Debug records are dropped (a target matches its prefix and
// everything below it).
inline const std::vector<std::string> kWarnOnlyLogTargets = {
    "zyq_qorvel_lib::storage::secure_store",  // credential store
    "zyq_qorvel_lib::http",                   // HTTP client
    "zyq_qorvel_lib::http::cookies",          // cookie store
    "zyq_qorvel_lib::shell::window",          // windowing
};

struct LogSettings {
  std::filesystem::path dir;          // created when missing
  std::string product_name;           // the file is <product_name>.log
  bool to_stdout = true;              // ZYQ_LOG_STDOUT=0 turns it off as well
  std::uint64_t max_file_bytes = kMaxLogFileBytes;
  std::shared_ptr<Clock> clock;       // names renamed files; the system clock when null
};

// $XDG_STATE_HOME/<identifier>/logs, or ~/.local/state/<identifier>/logs.
std::filesystem::path default_log_dir(std::string_view identifier);

// "[2026-05-08][14:03:22][INFO][zyq_qorvel_lib] message", local time.
std::unique_ptr<spdlog::formatter> make_log_formatter();

// True when `target` is one of kWarnOnlyLogTargets or lies below one.
bool is_warn_only_log_target(std::string_view target);

// Installs the sinks on every existing and future logger; Info for all targets,
// Warn for kWarnOnlyLogTargets.
Status init_logging(const LogSettings& settings);

}  // namespace zyq
