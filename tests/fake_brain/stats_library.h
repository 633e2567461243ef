#pragma once
// A small alpha library with known statistics, dated relative to the time it is seeded,
// for the statistics page's end-to-end flow (`fake-brain --library stats`).

#include <chrono>

#include "fake_brain/fake_brain.h"

namespace zyq::fake_brain {

// Replaces the alphas of `brain` by the nine of the statistics library.
void seed_stats_library(FakeBrain& brain, std::chrono::system_clock::time_point now);

}  // namespace zyq::fake_brain
