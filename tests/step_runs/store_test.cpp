// Step-run store: filled in below.
#include <gtest/gtest.h>

#include "storage/db/step_run_store.h"

TEST(StepRunStoreHeader, Compiles) { SUCCEED(); }
