/*
 * Runs an httplib server on a background thread that plays the robot. Each POST to a hook path is
 * parsed, judged by State::verdict (first the body's shape, then its signature), replaced by the
 * next scripted reply if one is queued, recorded, and then held while hold() is in force. One
 * mutex guards the scripted replies, the recorded list and the holding and ending flags. The one
 * condition variable wakes wait_for callers when a request is recorded, and wakes held handlers on
 * release() or destruction. The constructor returns only once the server is running, and the
 * destructor frees held handlers before it stops the server and joins the thread.
 */
#include "notifications/fake_feishu_robot.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <thread>

namespace zyq::testing_support {

// The handler lambda captures this object by reference, so it lives on the heap behind state_ for
// the whole life of the server.
struct FakeFeishuRobot::State {
  std::string secret;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::deque<RobotReply> scripted;
  std::vector<RobotRequest> requests;
  bool holding = false;
  bool ending = false;

  // Sets signature_ok on the request as a side effect, so the recorded copy carries the robot's
  // judgement.
  RobotReply verdict(RobotRequest& r) {
    // The robot reads the members by name; the client writes them in a fixed order.
    const bool ordered = r.body.rfind(R"({"timestamp":")", 0) == 0;
    if (!ordered || !r.json.is_object() || !r.json.contains("timestamp") ||
        !r.json["timestamp"].is_string() || !r.json.contains("sign") ||
        !r.json["sign"].is_string() || r.json.value("msg_type", "") != "interactive" ||
        !r.json.contains("card") || !r.json["card"].is_object()) {
      // Shape errors answer HTTP 200 with the robot's own error code, as the real robot does;
      // signature_ok stays false.
      return {200, R"({"code":9499,"data":{},"msg":"Bad Request"})"};
    }
    // The signature is recomputed from the request's timestamp and this robot's secret,
    // independently of the client.
    r.signature_ok = r.json["sign"] == expected_sign(r.json["timestamp"], secret);
    if (!r.signature_ok) return {200, kSignatureMismatchBody};
    return {200,
            R"({"StatusCode":0,"StatusMessage":"success","code":0,"data":{},"msg":"success"})"};
  }
};

FakeFeishuRobot::FakeFeishuRobot(std::string secret) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.secret = std::move(secret);
  // Held requests each keep a server thread.
  s.server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  s.server.Post(R"(/open-apis/bot/v2/hook/.*)",
                [&s](const httplib::Request& req, httplib::Response& res) {
                  RobotRequest r;
                  r.path = req.path;
                  r.content_type = req.get_header_value("Content-Type");
                  r.body = req.body;
                  // Parses without throwing; a body that is not JSON is recorded as null rather
                  // than as a discarded value.
                  r.json = nlohmann::json::parse(req.body, nullptr, false);
                  if (r.json.is_discarded()) r.json = nullptr;
                  // The verdict is worked out even when a scripted reply replaces it, so
                  // signature_ok is recorded either way.
                  RobotReply reply = s.verdict(r);
                  {
                    std::unique_lock lock(s.mu);
                    // Scripted replies are used first in, first out, one per request.
                    if (!s.scripted.empty()) {
                      reply = s.scripted.front();
                      s.scripted.pop_front();
                    }
                    s.requests.push_back(r);
                    // Notifying before waiting lets wait_for() see the arrival even while this
                    // request stays held.
                    s.cv.notify_all();
                    // Returns at once unless holding is set; ending overrides holding so shutdown
                    // never waits on a release.
                    s.cv.wait(lock, [&] { return !s.holding || s.ending; });
                  }
                  res.status = reply.status;
                  res.set_content(reply.body, "application/json");
                });
  // Binds a free loopback port chosen by the system, read back for url().
  s.port = s.server.bind_to_any_port("127.0.0.1");
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  while (!s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeFeishuRobot::~FakeFeishuRobot() {
  {
    std::lock_guard lock(state_->mu);
    // ending is set under the lock, then all held handlers are woken, so none is still waiting
    // when stop() runs.
    state_->ending = true;
  }
  state_->cv.notify_all();
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

std::string FakeFeishuRobot::url() const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + "/open-apis/bot/v2/hook/test-token";
}

void FakeFeishuRobot::push_reply(RobotReply reply) {
  std::lock_guard lock(state_->mu);
  state_->scripted.push_back(std::move(reply));
}

void FakeFeishuRobot::hold() {
  std::lock_guard lock(state_->mu);
  state_->holding = true;
}

void FakeFeishuRobot::release() {
  {
    std::lock_guard lock(state_->mu);
    state_->holding = false;
  }
  state_->cv.notify_all();
}

std::vector<RobotRequest> FakeFeishuRobot::received() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

bool FakeFeishuRobot::wait_for(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  // The predicate is rechecked on each notify; the result is false if fewer than n requests
  // arrived before the timeout.
  return state_->cv.wait_for(lock, timeout, [&] { return state_->requests.size() >= n; });
}

std::string FakeFeishuRobot::expected_sign(const std::string& timestamp,
                                           const std::string& secret) {
  // The key is the timestamp, a newline and the secret; the HMAC message is empty.
  const std::string key = timestamp + "\n" + secret;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  // Gives HMAC a valid pointer for the zero-length message.
  static const unsigned char empty[1] = {0};
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), empty, 0, mac, &mac_len);
  // Base64 needs 4 characters per 3 bytes rounded up, plus the terminator EVP_EncodeBlock writes:
  // for EVP_MAX_MD_SIZE 64 that is 4 * 22 + 1 = 89 bytes.
  unsigned char out[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(out, mac, static_cast<int>(mac_len));
  // n excludes the terminator, so the string holds the base64 text only.
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

}  // namespace zyq::testing_support
