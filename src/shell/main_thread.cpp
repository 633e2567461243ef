/*
 * Runs closures on the GTK main loop's thread. The thread that calls mark_main_thread is recorded,
 * and work from any other thread is moved to the heap and queued as an idle callback.
 */
#include "shell/main_thread.h"

#include <glib.h>

#include <thread>

namespace zyq::shell {
namespace {

std::thread::id g_main_thread;

gboolean run_once(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void destroy_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { g_main_thread = std::this_thread::get_id(); }
bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void run_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  // The idle source owns the heap copy: run_once calls it and returns G_SOURCE_REMOVE, and GLib
  // then calls destroy_fn, which deletes it.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)), destroy_fn);
}

}  // namespace zyq::shell
