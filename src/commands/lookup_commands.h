#pragma once
// The BRAIN look-ups the step-run form fills its option lists from: the data sets of an
// instrument type, region, delay and universe, and the settings a simulation accepts.

#include "base/result.h"
#include "runtime/app.h"
#include "runtime/json_text.h"
#include "wqb/dto/data_sets.h"

namespace zyq::commands {

// {"count":..,"results":[..]}: BRAIN's count and its data sets, without their themes.
Result<JsonText> brain_get_data_sets(App& app, const DataSetQuery& query);

// {"actions":{"POST":{field: {fieldType, required, readOnly, label, choices, children}}}}.
Result<JsonText> brain_get_simulation_options(App& app);

}  // namespace zyq::commands
