/*
 * Delivers events to every subscribed Server-Sent-Event stream as preformatted messages in a
 * per-stream queue, which each connection's writer drains with take_events. The emitter closes any
 * stream whose queue is full and drops it from the set. close_all_streams wakes every writer so
 * that its connection ends. The shell lock is always taken before a stream's own lock.
 */
#include "browser_host/browser_shell.h"

#include <cstdlib>

#include "base/log.h"

namespace zyq::browser_host {

std::string sse_message(std::string_view event, std::string_view payload_json) {
  // Compact JSON holds no raw line breaks, so one data line carries the payload.
  return "event: " + std::string(event) + "\ndata: " + std::string(payload_json) + "\n\n";
}

namespace {

// Queues the message; false when the stream's reader fell behind and the stream is closed
// instead.
bool offer(EventStream& stream, const std::string& message) {
  std::lock_guard lock(stream.mu);
  // Checked before pushing, so a queue never holds more than kMaxQueuedEvents. The message that
  // would be the 257th closes the stream instead.
  const bool fell_behind = stream.messages.size() >= kMaxQueuedEvents;
  if (fell_behind) {
    stream.closed = true;
    // Queued messages are freed at once, since a closed stream delivers none of them.
    stream.messages.clear();
  } else {
    stream.messages.push_back(message);
  }
  stream.cv.notify_all();
  return !fell_behind;
}

}  // namespace

std::optional<std::string> take_events(EventStream& stream, std::chrono::milliseconds wait) {
  std::unique_lock lock(stream.mu);
  // On time-out this returns an empty text, which the caller sends as a ping. `closed` is tested
  // first, so a closed stream gives nullopt even while messages are queued.
  stream.cv.wait_for(lock, wait, [&] { return stream.closed || !stream.messages.empty(); });
  if (stream.closed) return std::nullopt;
  std::string out;
  for (const auto& message : stream.messages) out += message;
  stream.messages.clear();
  return out;
}

void BrowserShell::emit_to_webviews(std::string_view event, std::string_view payload_json) {
  const std::string message = sse_message(event, payload_json);
  std::lock_guard lock(mu_);
  for (auto it = streams_.begin(); it != streams_.end();) {
    // erase returns the next iterator. The connection still owns a dropped stream, and its later
    // unsubscribe finds nothing to erase.
    it = offer(**it, message) ? std::next(it) : streams_.erase(it);
  }
}

Status BrowserShell::open_url(std::string_view url) {
  if (!url_scheme_allowed(url)) return make_error("url scheme not allowed: " + std::string(url));
  // The page opens links itself (window.open); nothing to do on this side.
  return ok_status();
}

Status BrowserShell::request_exit(int code) {
  // Fails until on_exit has registered a handler.
  if (!on_exit_) return make_error("the browser host is not running");
  on_exit_(code);
  return ok_status();
}

std::filesystem::path BrowserShell::home_dir() {
  const char* home = std::getenv("HOME");
  // Gives an empty path when HOME is unset.
  return home ? std::filesystem::path(home) : std::filesystem::path();
}

std::shared_ptr<EventStream> BrowserShell::subscribe() {
  auto stream = std::make_shared<EventStream>();
  std::lock_guard lock(mu_);
  streams_.insert(stream);
  return stream;
}

void BrowserShell::unsubscribe(const std::shared_ptr<EventStream>& stream) {
  std::lock_guard lock(mu_);
  streams_.erase(stream);
}

void BrowserShell::close_all_streams() {
  std::lock_guard lock(mu_);
  for (const auto& stream : streams_) {
    std::lock_guard stream_lock(stream->mu);
    stream->closed = true;
    stream->cv.notify_all();
  }
}

}  // namespace zyq::browser_host
