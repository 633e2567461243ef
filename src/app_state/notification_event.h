#pragma once
// The events announced to the Feishu group robot. The code where an event happens
// builds one from its own records and hands it over whole; texts are UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace zyq::notifications {

struct QualifiedFound {
  std::string step_name;
  std::string task_number;  // the run id cut to its first 8 characters
  std::string dataset;
  std::string neutralization;
  std::uint64_t total = 0;
  std::uint64_t done = 0;  // completed plus invalid, as the executor holds them
  std::uint64_t qualified = 0;
};

struct TaskCompleted {
  std::string step_name;
  std::string task_number;  // the full run id
  std::string dataset;
  std::string neutralization;
  std::optional<std::string> elapsed;
  std::uint64_t total = 0;
  std::uint64_t completed = 0;
  std::uint64_t failed = 0;
  std::uint64_t qualified = 0;
};

struct TaskFailed {
  std::string step_name;
  std::string task_number;  // the full run id
  std::string dataset;
  std::string neutralization;
  std::string reason;
};

struct AlphaSyncCompleted {
  std::optional<std::string> subtitle;
  std::optional<std::string> elapsed;
  std::uint64_t scanned = 0;
  std::uint64_t synced = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
};

struct QualifiedCheckCompleted {
  std::optional<std::string> subtitle;
  std::optional<std::string> elapsed;
  std::uint64_t processed = 0;
  std::uint64_t succeeded = 0;
  std::uint64_t failed = 0;
  std::uint64_t submittable = 0;
  std::uint64_t blocked = 0;
};

using NotificationEvent =
    std::variant<QualifiedFound, TaskCompleted, TaskFailed, AlphaSyncCompleted, QualifiedCheckCompleted>;

}  // namespace zyq::notifications
