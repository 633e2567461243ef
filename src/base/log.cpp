/*
 * Gives each target name one registered spdlog logger, and the mutex stops concurrent first calls
 * from creating two. A new logger takes the default logger's sinks and level as they are at that
 * moment.
 */
#include "base/log.h"

#include <mutex>

namespace zyq {

std::shared_ptr<spdlog::logger> logger(const std::string& target) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  if (auto existing = spdlog::get(target)) return existing;
  std::shared_ptr<spdlog::logger> created;
  if (auto def = spdlog::default_logger()) {
    created = std::make_shared<spdlog::logger>(target, def->sinks().begin(), def->sinks().end());
    created->set_level(def->level());
  } else {
    created = std::make_shared<spdlog::logger>(target);
  }
  spdlog::initialize_logger(created);
  return created;
}

}  // namespace zyq
