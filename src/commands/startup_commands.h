#pragma once
// The two commands of the start-up: closing the splash window and the pacing values.

#include <nlohmann/json.hpp>

#include <chrono>

#include "base/result.h"
#include "runtime/app.h"
#include "runtime/json_text.h"

namespace zyq::commands {

inline constexpr std::chrono::milliseconds kSplashCloseDelay{2000};

// The pacing the core uses; the alpha synchronisation and the submission polling
// read the same constants.
inline constexpr std::chrono::milliseconds kAlphaSyncDetailInterval{500};
inline constexpr std::chrono::milliseconds kAlphaSyncPageInterval{2000};
inline constexpr std::chrono::milliseconds kAlphaSubmitPollInterval{5000};

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kSplashWindow = "splashscreen";

// Waits 2 s, closes "splashscreen" when it exists, shows and focuses "main" when it
// exists; window failures are ignored. Answers null.
Result<JsonText> close_startup_splashscreen(App& app);

// {"alphaSyncDetailIntervalMs":500,"alphaSyncPageIntervalMs":2000,"alphaSubmitPollIntervalMs":5000}
Result<JsonText> get_runtime_timing_config(App& app);

}  // namespace zyq::commands
