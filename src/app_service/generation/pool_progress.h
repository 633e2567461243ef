#pragma once
// The progress record every pool builder emits while it works, and the sink it is
// emitted through (the application's events under one event name).

#include <cstdint>
#include <optional>
#include <string>

namespace zyq {

class EventHub;

struct PoolProgressPayload {
  std::string phase;
  std::optional<std::string> detail;
  std::optional<std::uint64_t> current;
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> total_seed_count;
  std::optional<std::uint64_t> total_expression_count;
  std::optional<std::uint64_t> selected_expression_count;
  std::optional<bool> reused_expression_pool;

  bool operator==(const PoolProgressPayload&) const = default;
};

struct PoolProgressSink {
  EventHub* events = nullptr;
  std::string event_name;  // "step1:prepare-progress" ...
};

// Compact JSON, keys in the record's order, absent values as null.
std::string write_pool_progress_payload(const PoolProgressPayload& payload);

// Emits under the sink's event name; an invalid name or a failure is dropped. A builder
// given no sink passes nullptr and nothing is emitted.
void emit_pool_progress(const PoolProgressSink* sink, const PoolProgressPayload& payload);

}  // namespace zyq
