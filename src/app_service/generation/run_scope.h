#pragma once
// What every pool builder answers besides its entries: the scope the run will have and
// the simulation settings copied from the request.

#include <cstdint>
#include <optional>
#include <string>

#include "app_service/generation/expression_pool.h"

namespace zyq {

struct RunScope {
  std::string strategy_id;  // the request's, unchanged
  std::string dataset_id;   // dataset_id_or_default
  std::string region;
  std::int32_t delay = 0;
  std::string universe;
  std::string instrument_type;
  std::string neutralization;
  std::string scope_key;  // the key the pool is stored under

  bool operator==(const RunScope&) const = default;
};

struct StepSimulationSettings {
  std::string instrument_type;
  std::string region;
  std::string universe;
  std::int32_t delay = 0;
  std::string neutralization;
  std::optional<std::int32_t> decay;  // step 1 only

  bool operator==(const StepSimulationSettings&) const = default;
};

template <class Request>
RunScope make_run_scope(const Request& request, std::string scope_key) {
  return {request.strategy_id, dataset_id_or_default(request.dataset_id), request.region,
          request.delay,       request.universe,  request.instrument_type,
          request.neutralization, std::move(scope_key)};
}

// instrument type, region, universe, delay and neutralization of the request.
template <class Request>
StepSimulationSettings copy_simulation_settings(const Request& request) {
  return {request.instrument_type, request.region, request.universe, request.delay,
          request.neutralization, std::nullopt};
}

}  // namespace zyq
