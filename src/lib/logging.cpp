/*
 * Sets up process-wide logging on spdlog. Every logger writes through one root sink, which filters
 * by target and passes records to the rotating file sink and, unless disabled, to standard output.
 * Each line is laid out as [date][time][LEVEL][logger] message, with the level printed by a custom
 * flag. init_logging rewires the loggers that already exist and installs the default logger.
 */
#include "lib/logging.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>

#include "base/private_files.h"
#include "lib/log_file_sink.h"

namespace zyq {
namespace fs = std::filesystem;
namespace {

constexpr const char* kRootTarget = "zyq_qorvel_lib";

class UpperLevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    // Any level above warn, critical and off included, prints as ERROR.
    std::string_view name = level_name(msg.level);
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<UpperLevelFlag>();
  }

 private:
  static std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
      case spdlog::level::trace:
        return "TRACE";
      case spdlog::level::debug:
        return "DEBUG";
      case spdlog::level::info:
        return "INFO";
      case spdlog::level::warn:
        return "WARN";
      default:
        return "ERROR";
    }
  }
};

// Drops Info and Debug records of the warn-only targets before they reach any sink,
// whenever their loggers were created. The line layout is fixed: the registry hands
// every new logger its default formatter, which must not reach the children.
class TargetLevelSink final : public spdlog::sinks::sink {
 public:
  explicit TargetLevelSink(std::vector<spdlog::sink_ptr> children)
      : children_(std::move(children)) {
    // Each child gets the fixed formatter once, here. The set_pattern and set_formatter overrides
    // below ignore later changes, so the registry's formatter never reaches the children.
    for (auto& child : children_) child->set_formatter(make_log_formatter());
  }

  void log(const spdlog::details::log_msg& msg) override {
    // Levels below warn are trace, debug and info; these are dropped only for the warn-only
    // targets.
    if (msg.level < spdlog::level::warn &&
        is_warn_only_log_target(std::string_view(msg.logger_name.data(), msg.logger_name.size())))
      return;
    for (auto& child : children_) child->log(msg);
  }
  void flush() override {
    for (auto& child : children_) child->flush();
  }
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  std::vector<spdlog::sink_ptr> children_;
};

bool stdout_enabled(bool requested) {
  const char* env = std::getenv("ZYQ_LOG_STDOUT");
  // Standard output is on when requested, unless ZYQ_LOG_STDOUT is exactly "0"; any other value
  // keeps it on.
  return requested && !(env && std::string_view(env) == "0");
}

}  // namespace

std::unique_ptr<spdlog::formatter> make_log_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local);
  // %* is bound to UpperLevelFlag, which puts the upper-case level name in the third bracket.
  formatter->add_flag<UpperLevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%*][%n] %v");
  return formatter;
}

bool is_warn_only_log_target(std::string_view target) {
  for (const auto& prefix : kWarnOnlyLogTargets) {
    // A target matches a prefix only at a whole segment. For prefix a::b, both a::b and a::b::c
    // match, but a::bc does not.
    if (target.size() < prefix.size() || target.compare(0, prefix.size(), prefix) != 0) continue;
    if (target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::") return true;
  }
  return false;
}

fs::path default_log_dir(std::string_view identifier) {
  fs::path base;
  // XDG_STATE_HOME wins when set and non-empty, then HOME/.local/state, then the temp directory.
  // The identifier and "logs" are appended to whichever is chosen.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / ".local" / "state";
  } else {
    base = fs::temp_directory_path();
  }
  return base / std::string(identifier) / "logs";
}

Status init_logging(const LogSettings& settings) {
  std::error_code ec = create_private_directories(settings.dir);
  if (ec)
    return make_error(ec.message())
        .context("failed to create log directory at " + settings.dir.string());
  ZYQ_TRY(auto file, LogFileSink::open(settings.dir, settings.product_name, settings.max_file_bytes,
                                       settings.clock));
  std::vector<spdlog::sink_ptr> children{file};
  if (stdout_enabled(settings.to_stdout))
    children.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  auto root = std::make_shared<TargetLevelSink>(std::move(children));

  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) {
    // Loggers that already exist are switched to the root sink and set to info, so none keeps its
    // own sinks.
    l->sinks().assign({root});
    l->set_level(spdlog::level::info);
  });
  auto def = spdlog::get(kRootTarget);
  // The root-target logger is reused if one is registered, since apply_all already gave it the
  // root sink; otherwise a new one is made on that sink.
  if (!def) def = std::make_shared<spdlog::logger>(kRootTarget, root);
  def->set_level(spdlog::level::info);
  spdlog::set_default_logger(def);
  spdlog::set_level(spdlog::level::info);
  // This formatter reaches the loggers' sinks, where TargetLevelSink ignores it, so the fixed
  // layout stays in place.
  spdlog::set_formatter(make_log_formatter());
  return ok_status();
}

}  // namespace zyq
