#pragma once
// Named loggers, one per module path ("zyq_qorvel_lib::storage::db_key").
// Start-up installs the sinks and levels; until then loggers write nowhere.

#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace zyq {

// Returns the logger for `target`, creating it with the current default sinks.
std::shared_ptr<spdlog::logger> logger(const std::string& target);

}  // namespace zyq
