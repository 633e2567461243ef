#pragma once
// The maker service's request envelope: the plain request record is encrypted with a
// fresh AES-256-CBC key and IV, the key (as its base64 text) sealed with the service's
// RSA public key, and the three texts posted as one JSON body. A reply comes back in
// the clear or encrypted with the request's own key and IV.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "crypto/bytes.h"
#include "http/client.h"
#include "json/record.h"

namespace zyq::app_api {

inline constexpr std::string_view kSystemId = "60";
// Every call is bounded as a whole: an unresponsive service never holds a command.
inline constexpr std::chrono::seconds kAppApiTimeout{30};
// Its answers are short envelopes (a version with notes, a group's entry).
inline constexpr std::uint64_t kAppApiMaxBodyBytes = 4ull << 20;

// The service's RSA key of the build settings (standard base64 of DER).
std::string_view built_in_rsa_public_key();

// The plain envelope; an absent member is left out of the JSON, never written as null.
struct AppApiRequest {
  std::optional<std::string> token;
  std::optional<std::string> operator_id;  // decimal digits
  std::optional<std::string> client_time;
  std::optional<std::string> client_version;
  std::optional<std::string> scene;
  std::string request = R"({"data":""})";  // the payload, a compact JSON object
};

// {"token":..,"operator_id":..,"system_id":"60","client_time":..,"client_version":..,
//  "scene":..,"request":{..}} in this order, compact.
std::string write_app_api_request(const AppApiRequest& request);

// The payload of the calls that send nothing but an empty "data".
struct AppApiRequestData {
  std::string data;
};

// The key and IV of one request; an encrypted reply is read with exactly these.
struct AppApiRequestKey {
  crypto::Bytes key;  // 32 bytes
  crypto::Bytes iv;   // 16 bytes
};

struct EncryptedRequestBody {
  std::string key;   // base64 of the RSA ciphertext of base64(AES key)
  std::string iv;    // base64 of the IV
  std::string data;  // base64 of the AES-256-CBC ciphertext of the envelope JSON
};

struct EncryptedResponseBody {
  std::string data;
  std::optional<std::string> key;  // only their presence marks a reply as encrypted
  std::optional<std::string> iv;
};

struct EncryptedRequest {
  EncryptedRequestBody body;
  AppApiRequestKey key;
};

// Draws the key and IV from the operating system.
Result<EncryptedRequest> encrypt_app_api_request(const AppApiRequest& request,
                                                 std::string_view rsa_public_key_base64);
// With the given key and IV (32 and 16 bytes); the RSA padding stays random.
Result<EncryptedRequest> encrypt_app_api_request_with(const AppApiRequest& request,
                                                      std::string_view rsa_public_key_base64,
                                                      AppApiRequestKey key);

// Puts the body's compact JSON on the request; Content-Type "application/json" only when
// the request has none yet.
void write_app_api_body(http::Request& request, const EncryptedRequestBody& body);

// The plain text of an encrypted reply; `path` names the call in the errors.
Result<std::string> decrypt_app_api_response(const EncryptedResponseBody& body,
                                             const AppApiRequestKey& key, std::string_view path);

// Every reply after decryption; "code" 200 is success, which the callers judge.
template <class T>
struct BaseResponse {
  std::int32_t code = 0;
  std::optional<std::string> msg;
  std::optional<std::string> info;
  std::optional<T> data;
};

// "msg" when present (even empty), else "info", else `fallback`: the text of a refusal.
template <class T>
std::string service_refusal_text(const BaseResponse<T>& reply, std::string fallback) {
  if (reply.msg) return *reply.msg;
  if (reply.info) return *reply.info;
  return fallback;
}

struct AppApiSettings {
  std::string base_url;        // ends in "/api/app", no trailing slash
  std::string rsa_public_key;  // standard base64 of DER
  std::chrono::milliseconds timeout = kAppApiTimeout;
};

// The client of one call. Fails with "failed to build app api client".
Result<std::shared_ptr<http::Client>> make_app_api_client(const AppApiSettings& settings);

// Encrypts, posts to base_url + path and gives the reply's text, decrypted when the
// reply is an object with "key", "iv" and "data". Errors name the path.
Result<std::string> post_app_api_text(const http::Client& client, const AppApiSettings& settings,
                                      std::string_view path, const AppApiRequest& request);

template <class T>
Result<BaseResponse<T>> post_app_api(const http::Client& client, const AppApiSettings& settings,
                                     std::string_view path, const AppApiRequest& request);

}  // namespace zyq::app_api

namespace zyq::json {

template <>
struct RecordSpec<app_api::AppApiRequestData> {
  static constexpr std::string_view name = "AppApiRequestData";
  static constexpr auto fields =
      std::make_tuple(required_field("data", &app_api::AppApiRequestData::data));
};

template <>
struct RecordSpec<app_api::EncryptedRequestBody> {
  using R = app_api::EncryptedRequestBody;
  static constexpr std::string_view name = "EncryptedRequestBody";
  static constexpr auto fields =
      std::make_tuple(required_field("key", &R::key), required_field("iv", &R::iv),
                      required_field("data", &R::data));
};

template <>
struct RecordSpec<app_api::EncryptedResponseBody> {
  using R = app_api::EncryptedResponseBody;
  static constexpr std::string_view name = "EncryptedResponseBody";
  static constexpr auto fields =
      std::make_tuple(required_field("data", &R::data), optional_field("key", &R::key),
                      optional_field("iv", &R::iv));
};

template <class T>
struct RecordSpec<app_api::BaseResponse<T>> {
  using R = app_api::BaseResponse<T>;
  static constexpr std::string_view name = "BaseResponse";
  static constexpr auto fields =
      std::make_tuple(required_field("code", &R::code), optional_field("msg", &R::msg),
                      optional_field("info", &R::info), optional_field("data", &R::data));
};

}  // namespace zyq::json

namespace zyq::app_api {

template <class T>
Result<BaseResponse<T>> post_app_api(const http::Client& client, const AppApiSettings& settings,
                                     std::string_view path, const AppApiRequest& request) {
  ZYQ_TRY(std::string text, post_app_api_text(client, settings, path, request));
  auto parsed = json::read_json_text<BaseResponse<T>>(text);
  if (!parsed.ok()) {
    return std::move(parsed).error().context("failed to parse normalized " + std::string(path) +
                                             " response");
  }
  return parsed;
}

}  // namespace zyq::app_api
