#pragma once
// What the fake answers about simulations' settings and which data sets it offers beyond
// the seeded USA ones: choices nested by instrument type and region as BRAIN nests them,
// so that the front end's option lists narrow as the form changes.

#include <nlohmann/json.hpp>

namespace zyq::fake_brain {

// The body of OPTIONS /simulations.
nlohmann::json simulation_options_body();

// Data sets of the regions other than USA (and of delay 0), with no fields behind them.
nlohmann::json regional_data_sets();

}  // namespace zyq::fake_brain
