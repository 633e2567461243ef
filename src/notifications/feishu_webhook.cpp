/*
 * Signs and posts one card to a Feishu robot webhook and turns its failures into user messages.
 * post_feishu_card builds a client with no cookies and no redirects, takes the time in whole
 * seconds, signs it with the secret, and sends a hand-built JSON body. It then checks, in order,
 * the HTTP status, the body read, the reply's JSON, and the robot's code. feishu_failure_user_text
 * reads back the exact context texts post_feishu_card attaches, so changing one of those texts
 * must be matched there.
 */
#include "notifications/feishu_webhook.h"

#include <charconv>
#include <optional>

#include "crypto/base64.h"
#include "crypto/hmac_sha256.h"
#include "http/client.h"
#include "http/url.h"
#include "json/record.h"

namespace zyq::notifications {
namespace {

struct FeishuWebhookResponse {
  std::int32_t code = 0;
  std::optional<std::string> msg;
};

constexpr std::string_view kRobotCodeCause = "robot code ";

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr clamps at the end of the text, so a text shorter than the prefix simply compares
  // unequal.
  return text.substr(0, prefix.size()) == prefix;
}

// Invalid UTF-8 in a text is replaced rather than failing the whole card.
std::string compact(const json::JsonValue& value) {
  // An indent of -1 gives single-line output with no added white space.
  return value.dump(-1, ' ', false, json::JsonValue::error_handler_t::replace);
}

// Looks for a cause of the form "robot code <n>" and accepts it only when everything after the
// prefix parses as a 32-bit integer. For example, "robot code 42" gives 42, while "robot code 42x"
// or an overflowing number is skipped.
std::optional<std::int32_t> robot_code_of(const Error& error) {
  for (const auto& cause : error.chain()) {
    if (!starts_with(cause, kRobotCodeCause)) continue;
    std::int32_t code = 0;
    const char* first = cause.data() + kRobotCodeCause.size();
    const char* last = cause.data() + cause.size();
    if (auto [end, ec] = std::from_chars(first, last, code); ec == std::errc() && end == last)
      return code;
  }
  return std::nullopt;
}

}  // namespace
}  // namespace zyq::notifications

template <>
struct zyq::json::RecordSpec<zyq::notifications::FeishuWebhookResponse> {
  using R = zyq::notifications::FeishuWebhookResponse;
  static constexpr std::string_view name = "FeishuWebhookResponse";
  static constexpr auto fields =
      std::make_tuple(required_field("code", &R::code), optional_field("msg", &R::msg));
};

namespace zyq::notifications {

std::string feishu_signature(std::int64_t timestamp_seconds, std::string_view secret) {
  // The text to sign is the decimal seconds, a newline and the secret; for example 1700000000
  // gives "1700000000\n" followed by the secret. Its HMAC-SHA256 digest is then base64-encoded.
  std::string to_sign = std::to_string(timestamp_seconds);
  to_sign += '\n';
  to_sign += secret;
  const auto digest = crypto::hmac_sha256(crypto::as_bytes(to_sign), {});
  return crypto::base64_encode(digest);
}

std::string feishu_webhook_body(std::int64_t timestamp_seconds, std::string_view sign,
                                const json::JsonValue& card) {
  // The body is assembled by hand so its keys stay in this order. Each value goes through compact
  // for escaping, and the timestamp is sent as a JSON string such as "1700000000".
  std::string body = R"({"timestamp":)";
  body += compact(json::JsonValue(std::to_string(timestamp_seconds)));
  body += R"(,"sign":)";
  body += compact(json::JsonValue(std::string(sign)));
  body += R"(,"msg_type":"interactive","card":)";
  body += compact(card);
  body += '}';
  return body;
}

Status post_feishu_card(const json::JsonValue& card, const std::string& webhook_url,
                        const std::string& secret, const FeishuPostOptions& options) {
  http::ClientOptions client_options;
  client_options.cookie_jar = false;
  client_options.total_timeout = options.timeout;
  client_options.max_body_bytes = kFeishuMaxBodyBytes;
  // A redirect would carry the signed card to an address the user never configured.
  client_options.follow_redirects = false;
  auto client = http::Client::create(std::move(client_options));
  // The client is created before the clock and address checks, so a client failure is reported
  // first.
  if (!client.ok()) return std::move(client).error().context(kFeishuClientFailed);

  const Clock& clock = options.clock ? *options.clock : default_clock();
  const auto since_epoch = clock.now().time_since_epoch();
  // A time before the epoch is refused rather than signed with a negative timestamp.
  if (since_epoch.count() < 0)
    return make_error(std::string(kFeishuClockFailed) + "time is before the unix epoch");
  const std::int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();

  // The address is checked again here, since the stored settings may not have come through
  // save_feishu_config.
  if (!http::is_https_or_loopback_url(webhook_url)) {
    return make_error("webhook address is not an https url").context(kFeishuCallFailed);
  }
  http::Request request;
  request.method = "POST";
  request.url = webhook_url;
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = feishu_webhook_body(seconds, feishu_signature(seconds, secret), card);

  auto sent = (*client)->send(request);
  if (!sent.ok()) return std::move(sent).error().context(kFeishuCallFailed);
  const http::Response& response = *sent;
  if (response.status < 200 || response.status > 299) {
    // The response body is quoted in the error only when it was read completely.
    const std::string body = response.body_error ? std::string() : response.body;
    return make_error(kFeishuHttpFailed + std::to_string(response.status) + ": " + body);
  }
  if (response.body_error) return make_error(*response.body_error).context(kFeishuParseFailed);
  auto reply = json::read_json_text<FeishuWebhookResponse>(response.body);
  if (!reply.ok()) return std::move(reply).error().context(kFeishuParseFailed);
  // A 2xx reply can still carry a non-zero robot code. The code goes into the inner cause, where
  // robot_code_of finds it, and the robot's message goes into the outer context, with "unknown
  // error" when it is absent.
  if (reply->code != 0) {
    return make_error(std::string(kRobotCodeCause) + std::to_string(reply->code))
        .context(kFeishuRejected + reply->msg.value_or("unknown error"));
  }
  return ok_status();
}

std::string feishu_failure_user_text(const Error& error) {
  const std::string& outer = error.message();
  if (starts_with(outer, kFeishuRejected)) {
    // The reason is the robot's message that follows the rejection prefix in the outer context.
    const std::string reason = outer.substr(std::string_view(kFeishuRejected).size());
    const auto code = robot_code_of(error);
    if (code == kFeishuSignatureMismatch) {
      return "飞书机器人拒绝了通知：签名校验失败，请检查安全密钥是否与机器人设置一致（" + reason +
             "）";
    }
    return "飞书机器人拒绝了通知（错误码 " + (code ? std::to_string(*code) : std::string("未知")) +
           "）：" + reason;
  }
  if (starts_with(outer, kFeishuHttpFailed)) {
    std::string status = outer.substr(std::string_view(kFeishuHttpFailed).size());
    // The outer text is the prefix, the status, ": " and the body, so cutting at the first ':'
    // leaves only the status; for example "404: not found" gives "404".
    status = status.substr(0, status.find(':'));
    return "飞书机器人地址返回了 HTTP " + status + "，请检查通知地址是否正确";
  }
  if (outer == kFeishuCallFailed) return "无法连接飞书机器人，请检查通知地址和网络后重试";
  if (outer == kFeishuParseFailed) return "飞书机器人的回复无法识别，请检查通知地址是否正确";
  // Client creation failures, clock failures and any other errors all fall back to this generic
  // message.
  return "发送飞书通知失败，请稍后重试";
}

}  // namespace zyq::notifications
