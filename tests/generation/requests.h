#pragma once
// Step requests of the usual front-end scope: data set left empty (analyst4), USA,
// TOP3000, delay 1, EQUITY.

#include <cstdint>
#include <string>

#include "wqb/dto/step_requests.h"

namespace zyq::testing_support {

template <class R>
R scoped_request(std::string strategy_id, std::uint64_t max_run) {
  R r;
  r.strategy_id = std::move(strategy_id);
  r.dataset_id = "";
  r.region = "USA";
  r.delay = 1;
  r.universe = "TOP3000";
  r.instrument_type = "EQUITY";
  r.neutralization = "SUBINDUSTRY";
  r.max_run = max_run;
  return r;
}

}  // namespace zyq::testing_support
