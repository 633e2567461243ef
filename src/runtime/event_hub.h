#pragma once
// Events pushed to the front end: a broadcast to every web view and to every
// in-process listener. No queue, no replay: a view not listening misses it.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "runtime/json_text.h"

namespace zyq {

class Shell;

// Non-empty; letters, digits, "-", "/", ":" and "_" only.
bool is_valid_event_name(std::string_view name);

class EventHub {
public:
  // Called with the event name and the payload as compact JSON text.
  using Listener = std::function<void(const std::string& name, const std::string& payload_json)>;

  // `shell` may be null (no web views: tests, or before the host is up).
  explicit EventHub(Shell* shell = nullptr) : shell_(shell) {}
  void set_shell(Shell* shell);

  // Checks the name, serialises the payload once and delivers it. Fails only for an
  // invalid name; callers ignore the result for the fixed names they use.
  Status emit(std::string_view name, const JsonText& payload = JsonText::null());
  Status emit(std::string_view name, const nlohmann::ordered_json& payload) {
    return emit(name, JsonText::of(payload));
  }

  // In-process listener for one event name; returns an id for `unlisten`.
  std::uint64_t listen(std::string name, Listener listener);
  void unlisten(std::uint64_t id);

private:
  std::mutex mu_;
  Shell* shell_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::pair<std::string, Listener>> listeners_;
};

// Event names used by more than one module.
inline constexpr std::string_view kTaskConcurrencyUpdated = "task-concurrency-updated";
inline constexpr std::string_view kSimulationRateLimitUpdated = "simulation-rate-limit-updated";
inline constexpr std::string_view kBiometricRequired = "brain:biometric-required";
inline constexpr std::string_view kAlphasSyncUpdated = "alphas:sync-updated";
inline constexpr std::string_view kAlphasQualifiedCheckUpdated = "alphas:qualified-check-updated";
inline constexpr std::string_view kAlphasChanged = "alphas:changed";

// "step{n}:runs-updated" and "step{n}:prepare-progress" for n in 1..3.
std::string runs_updated_event_name(int step);
std::string prepare_progress_event_name(int step);

}  // namespace zyq
