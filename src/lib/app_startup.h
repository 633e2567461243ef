#pragma once
// What every host does before its windows or pages open, in this order: the logging
// sinks (standard output and the product's log file), then the set-up step, whose state
// becomes the App's managed state.

#include "base/result.h"
#include "lib/app_context.h"
#include "runtime/app.h"

namespace zyq {

// Fails with the failing step's own text (for example the set-up step's
// "failed to create app data directory at ..."); nothing is registered then.
Status start_app(App& app, const AppContext& context);

// "error while running application: " + the error's text.
std::string startup_failure_text(const Error& error);

}  // namespace zyq
