#pragma once
// What the core needs of its host (the GTK desktop shell, the browser host, or a
// recording fake in tests). The core never includes GTK or WebKit; it reaches windows,
// web views, dialogs and the system browser only through this interface.
//
// Every method may be called from any thread; a host hands window work to its own
// user-interface thread. `ask_yes_no` is the one exception: it is called on the host's
// user-interface thread (from the window-event handler) and blocks until answered.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zyq {

// Window events the core reacts to (the exit confirmation).
enum class WindowEvent { kCloseRequested, kDestroyed };

struct YesNoQuestion {
  std::string title;
  std::string message;
  std::string yes_label;
  std::string no_label;
};

class Shell {
public:
  virtual ~Shell() = default;

  // Delivers one event to every open web view; `payload_json` is compact JSON text.
  virtual void emit_to_webviews(std::string_view event, std::string_view payload_json) = 0;

  virtual bool has_window(std::string_view label) = 0;
  virtual Status show_window(std::string_view label) = 0;
  virtual Status focus_window(std::string_view label) = 0;
  virtual Status center_window(std::string_view label) = 0;
  // Requests that the window close; a host does not ask for confirmation here.
  virtual Status close_window(std::string_view label) = 0;

  // Native yes/no dialog; true when the confirming button was chosen.
  virtual bool ask_yes_no(const YesNoQuestion& question) = 0;

  // Opens a URL in the system browser; hosts refuse schemes other than
  // http, https, mailto and tel.
  virtual Status open_url(std::string_view url) = 0;

  // Asks the host to end its event loop and the process with `code`.
  virtual Status request_exit(int code) = 0;

  // The user's home folder (data and log folders are derived from it and XDG).
  virtual std::filesystem::path home_dir() = 0;
};

// The URL schemes the opener accepts ("http", "https", "mailto", "tel").
bool url_scheme_allowed(std::string_view url);

}  // namespace zyq
