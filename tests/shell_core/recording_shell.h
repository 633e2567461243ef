/*
 * Turns every host call into data that tests can inspect afterwards. Window actions become strings
 * in calls, emitted events become name and payload pairs, questions are kept and answered from
 * answer_yes, and exit requests keep their codes. One mutex guards every write, so calls from
 * worker threads can be recorded while the core runs. Only the windows main and splashscreen exist
 * at first; close_window and remove_window take a label out of that set, and has_window reads it.
 */
#pragma once
// A Shell that records what the core asked of its host.

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/shell.h"

namespace zyq::testing {

class RecordingShell final : public Shell {
public:
  // Both windows start present, so code that checks has_window before showing or closing finds
  // them.
  RecordingShell() : windows_{"main", "splashscreen"} {}

  void emit_to_webviews(std::string_view event, std::string_view payload) override {
    std::lock_guard lock(mu_);
    events.emplace_back(std::string(event), std::string(payload));
  }
  bool has_window(std::string_view label) override {
    std::lock_guard lock(mu_);
    return windows_.count(std::string(label)) > 0;
  }
  Status show_window(std::string_view label) override { return record("show " + std::string(label)); }
  Status focus_window(std::string_view label) override { return record("focus " + std::string(label)); }
  Status center_window(std::string_view label) override { return record("center " + std::string(label)); }
  // Unlike the show, focus, center and open calls, this one also forgets the window, so a later
  // has_window for the label is false. The close is still logged in calls.
  Status close_window(std::string_view label) override {
    std::lock_guard lock(mu_);
    windows_.erase(std::string(label));
    calls.push_back("close " + std::string(label));
    return ok_status();
  }
  // Keeps each question asked and returns answer_yes; a test sets it false to decline.
  bool ask_yes_no(const YesNoQuestion& q) override {
    std::lock_guard lock(mu_);
    questions.push_back(q);
    return answer_yes;
  }
  Status open_url(std::string_view url) override { return record("open " + std::string(url)); }
  Status request_exit(int code) override {
    std::lock_guard lock(mu_);
    exit_codes.push_back(code);
    return ok_status();
  }
  // Returns a fixed path rather than the real home directory.
  std::filesystem::path home_dir() override { return "/nonexistent-home"; }

  // For tests only: drops a window without logging a close call, unlike close_window.
  void remove_window(const std::string& label) {
    std::lock_guard lock(mu_);
    windows_.erase(label);
  }

  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::string> calls;
  std::vector<YesNoQuestion> questions;
  std::vector<int> exit_codes;
  // Answer given to every ask_yes_no; it defaults to yes.
  bool answer_yes = true;

private:
  // Shared by the show, focus, center and open calls: appends the call under the lock and returns
  // success every time.
  Status record(std::string call) {
    std::lock_guard lock(mu_);
    calls.push_back(std::move(call));
    return ok_status();
  }

  std::mutex mu_;
  std::set<std::string> windows_;
};

}  // namespace zyq::testing
