#pragma once
// Progress records of the two long library jobs (alpha synchronisation and the
// qualified-alpha check). Each lives for the whole process in AppState inside a
// StatusCell; the job rewrites it under the cell's lock and emits a copy while still
// holding the lock, so the front end sees the changes in the order they happened.
// The library room writes their JSON form and emits their events.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace zyq::alphas {

struct AlphaSyncStatus {
  bool is_running = false;
  bool has_attempted = false;
  bool succeeded = false;
  std::string phase;
  std::optional<std::string> scope_label;
  std::uint64_t total_count = 0;
  std::uint64_t scanned_count = 0;
  std::uint64_t synced_count = 0;
  std::uint64_t skipped_count = 0;
  std::uint64_t failed_count = 0;
  std::optional<std::string> last_error;
  std::optional<std::string> started_at;
  std::optional<std::string> finished_at;

  bool operator==(const AlphaSyncStatus&) const = default;
};

struct QualifiedAlphaCheckStatus {
  bool is_running = false;
  std::string phase;
  std::optional<std::string> scope_label;
  std::uint64_t total_submitted_count = 0;
  std::uint64_t processed_submitted_count = 0;
  std::uint64_t cached_submitted_count = 0;
  std::uint64_t total_target_count = 0;
  std::uint64_t processed_target_count = 0;
  std::uint64_t success_target_count = 0;
  std::uint64_t failed_target_count = 0;
  std::uint64_t submittable_target_count = 0;
  std::uint64_t blocked_target_count = 0;
  std::optional<std::string> current_alpha_id;
  std::optional<std::string> last_error;
  std::optional<std::string> started_at;
  std::optional<std::string> finished_at;

  bool operator==(const QualifiedAlphaCheckStatus&) const = default;
};

// One record behind its own lock. Held only to change or copy the record and emit
// its event, never across a BRAIN call, a database call or a sleep.
template <class Record>
struct StatusCell {
  std::mutex mutex;
  Record record;
};

using AlphaSyncStatusCell = StatusCell<AlphaSyncStatus>;
using QualifiedCheckStatusCell = StatusCell<QualifiedAlphaCheckStatus>;

// Copy taken under the cell's lock (the status commands' answer).
template <class Record>
Record snapshot(StatusCell<Record>& cell) {
  std::lock_guard lock(cell.mutex);
  return cell.record;
}

}  // namespace zyq::alphas
