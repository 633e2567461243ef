#pragma once
// One signed interactive card to a Feishu custom-robot webhook. Stateless: every call
// builds its own HTTP client and makes one request; nothing is retried or logged here.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "json/value.h"

namespace zyq::notifications {

inline constexpr std::chrono::milliseconds kFeishuWebhookTimeout{10'000};
// The robot answers a code and a message.
inline constexpr std::uint64_t kFeishuMaxBodyBytes = 1ull << 20;

// Outermost messages of the failures; a lower cause (the HTTP client's or the JSON
// reader's text, or "robot code N") lies beneath.
inline constexpr const char* kFeishuClientFailed = "failed to build feishu webhook client";
inline constexpr const char* kFeishuClockFailed = "failed to get unix timestamp: ";
inline constexpr const char* kFeishuCallFailed = "failed to call feishu webhook";
inline constexpr const char* kFeishuHttpFailed = "feishu webhook returned http ";
inline constexpr const char* kFeishuParseFailed = "failed to parse feishu webhook response";
inline constexpr const char* kFeishuRejected = "feishu webhook rejected message: ";

// The robot's code for a signature that does not match its secret (or a stale time).
inline constexpr std::int32_t kFeishuSignatureMismatch = 19021;

struct FeishuPostOptions {
  std::chrono::milliseconds timeout = kFeishuWebhookTimeout;
  const Clock* clock = nullptr;  // the signing time; the process clock when null
};

// base64(HMAC-SHA256(key = "{timestamp}\n{secret}", message = "")), 44 characters: the
// robot's signing scheme keys the HMAC with the string to sign.
std::string feishu_signature(std::int64_t timestamp_seconds, std::string_view secret);

// {"timestamp":"…","sign":"…","msg_type":"interactive","card":…}, compact UTF-8.
std::string feishu_webhook_body(std::int64_t timestamp_seconds, std::string_view sign,
                                const json::JsonValue& card);

// Posts the card. Only https addresses (plain http to a loopback host for tests) are
// called; anything else fails as an unusable address before any traffic.
Status post_feishu_card(const json::JsonValue& card, const std::string& webhook_url,
                        const std::string& secret, const FeishuPostOptions& options = {});

// A Chinese sentence for the user about a failed post, naming the robot's own reason.
std::string feishu_failure_user_text(const Error& error);

}  // namespace zyq::notifications
