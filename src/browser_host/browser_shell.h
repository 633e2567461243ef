#pragma once
// The Shell of the browser host: events go to the Server-Sent-Event streams; there are
// no native windows ("main" is the browser tab) and no native dialogs.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "runtime/shell.h"

namespace zyq::browser_host {

// Messages an event stream may hold unwritten. A reader that falls this far behind is
// disconnected, so that it costs neither memory nor the emitters' time.
inline constexpr std::size_t kMaxQueuedEvents = 256;

// One connected /events stream: a queue of formatted SSE messages.
struct EventStream {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> messages;
  bool closed = false;
};

class BrowserShell final : public Shell {
 public:
  void emit_to_webviews(std::string_view event, std::string_view payload_json) override;
  bool has_window(std::string_view label) override { return label == "main"; }
  Status show_window(std::string_view) override { return ok_status(); }
  Status focus_window(std::string_view) override { return ok_status(); }
  Status center_window(std::string_view) override { return ok_status(); }
  Status close_window(std::string_view) override { return ok_status(); }
  bool ask_yes_no(const YesNoQuestion&) override { return false; }
  Status open_url(std::string_view url) override;
  Status request_exit(int code) override;
  std::filesystem::path home_dir() override;

  std::shared_ptr<EventStream> subscribe();
  void unsubscribe(const std::shared_ptr<EventStream>& stream);
  void close_all_streams();

  // Called by request_exit (the server stops).
  void on_exit(std::function<void(int)> fn) { on_exit_ = std::move(fn); }

 private:
  std::mutex mu_;
  std::set<std::shared_ptr<EventStream>> streams_;
  std::function<void(int)> on_exit_;
};

// "event: <name>\ndata: <payload>\n\n"
std::string sse_message(std::string_view event, std::string_view payload_json);

// Waits up to `wait` and takes every queued message as one text (empty when none came);
// none once the stream is closed.
std::optional<std::string> take_events(EventStream& stream, std::chrono::milliseconds wait);

}  // namespace zyq::browser_host
