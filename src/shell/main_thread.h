#pragma once
// Hands work to the GTK main loop from any thread.

#include <functional>

namespace zyq::shell {

// Runs `fn` on the main loop's thread: later when called from another thread, at
// once when already there.
void run_on_main(std::function<void()> fn);
bool on_main_thread();
void mark_main_thread();

}  // namespace zyq::shell
