#pragma once
// A Feishu custom robot on 127.0.0.1 for tests: it checks each card's signature against
// its own secret (computed here with OpenSSL, apart from the client's code) and answers
// with the robot's own codes. Replies can be scripted, and the robot can be told to
// hold every request until released (a robot that never answers).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zyq::testing_support {

struct RobotRequest {
  std::string path;
  std::string content_type;
  std::string body;
  nlohmann::json json;  // null when the body is not JSON
  bool signature_ok = false;
};

struct RobotReply {
  int status = 200;
  std::string body;
};

class FakeFeishuRobot {
 public:
  static constexpr const char* kSignatureMismatchBody =
      R"({"code":19021,"data":{},"msg":"sign match fail or timestamp is not within one hour from current time"})";

  explicit FakeFeishuRobot(std::string secret);
  ~FakeFeishuRobot();
  FakeFeishuRobot(const FakeFeishuRobot&) = delete;
  FakeFeishuRobot& operator=(const FakeFeishuRobot&) = delete;

  // The webhook address: http://127.0.0.1:{port}/open-apis/bot/v2/hook/{token}
  std::string url() const;

  // The next request gets this reply instead of the robot's verdict.
  void push_reply(RobotReply reply);
  // Every request from now on waits until release() (or the robot's end).
  void hold();
  void release();

  std::vector<RobotRequest> received() const;
  // Real time, bounded: until `n` requests have arrived.
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // base64(HMAC-SHA256(key "{timestamp}\n{secret}", empty message)), as the robot checks it.
  static std::string expected_sign(const std::string& timestamp, const std::string& secret);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zyq::testing_support
