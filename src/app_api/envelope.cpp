/*
 * Seals a request record for the maker service and reads its reply. write_app_api_request builds
 * the plain JSON envelope. encrypt_app_api_request_with AES-encrypts that envelope under a
 * one-time key and IV and RSA-wraps the key's base64 text. write_app_api_body puts the three
 * resulting base64 texts on an HTTP request. post_app_api_text runs this path end to end with a
 * fresh key, and keeps that key so decrypt_app_api_response can open an encrypted reply with the
 * same key and IV.
 */
#include "app_api/envelope.h"

#include "base/utf8.h"
#include "base/white_space.h"
#include "crypto/aes_cbc.h"
#include "crypto/base64.h"
#include "crypto/random.h"
#include "crypto/rsa_encrypt.h"
#include "http/headers.h"
#include "json/writer.h"

// ZYQ_APP_API_RSA_PUBKEY comes from the build settings (src/app_api/CMakeLists.txt).
#ifndef ZYQ_APP_API_RSA_PUBKEY
#error "ZYQ_APP_API_RSA_PUBKEY must be set by the build"
#endif

namespace zyq::app_api {
namespace {

// An absent value writes nothing and leaves `first` untouched, so the next member still gets the
// right comma.
void write_optional_member(std::string& out, bool& first, std::string_view key,
                           const std::optional<std::string>& value) {
  if (value) json::write_member(out, first, key, *value);
}

}  // namespace

// The build stops at the #error above when the macro is unset.
std::string_view built_in_rsa_public_key() { return ZYQ_APP_API_RSA_PUBKEY; }

std::string write_app_api_request(const AppApiRequest& request) {
  std::string out = "{";
  bool first = true;
  write_optional_member(out, first, "token", request.token);
  write_optional_member(out, first, "operator_id", request.operator_id);
  json::write_member(out, first, "system_id", std::string(kSystemId));
  write_optional_member(out, first, "client_time", request.client_time);
  write_optional_member(out, first, "client_version", request.client_version);
  write_optional_member(out, first, "scene", request.scene);
  // The leading comma is always right because system_id is written unconditionally before this
  // point.
  out += ",\"request\":";
  out += request.request;
  out += "}";
  return out;
}

Result<EncryptedRequest> encrypt_app_api_request(const AppApiRequest& request,
                                                 std::string_view rsa_public_key_base64) {
  // 32 bytes make an AES-256 key, and 16 bytes fill one CBC block for the IV.
  AppApiRequestKey key;
  ZYQ_TRY_CTX(key.key, crypto::random_bytes(32), "failed to draw app api AES key");
  ZYQ_TRY_CTX(key.iv, crypto::random_bytes(16), "failed to draw app api AES iv");
  return encrypt_app_api_request_with(request, rsa_public_key_base64, std::move(key));
}

Result<EncryptedRequest> encrypt_app_api_request_with(const AppApiRequest& request,
                                                      std::string_view rsa_public_key_base64,
                                                      AppApiRequestKey key) {
  const std::string plain = write_app_api_request(request);
  ZYQ_TRY_CTX(crypto::Bytes sealed,
              crypto::aes256_cbc_encrypt(key.key, key.iv, crypto::as_bytes(plain)),
              "failed to AES encrypt app api request body");
  ZYQ_TRY_CTX(crypto::Bytes der, crypto::base64_decode(rsa_public_key_base64),
              "failed to decode app api RSA public key");
  ZYQ_TRY_CTX(crypto::RsaPublicKey rsa, crypto::parse_rsa_public_key_der(der),
              "failed to parse app api RSA public key");
  // The service expects the key's base64 text under RSA, not the raw key bytes.
  const std::string key_text = crypto::base64_encode(key.key);
  ZYQ_TRY_CTX(crypto::Bytes wrapped, crypto::rsa_pkcs1v15_encrypt(rsa, crypto::as_bytes(key_text)),
              "failed to RSA encrypt app api AES key");
  EncryptedRequest out;
  out.body.key = crypto::base64_encode(wrapped);
  out.body.iv = crypto::base64_encode(key.iv);
  out.body.data = crypto::base64_encode(sealed);
  // The move comes last because key.key and key.iv are still read above.
  out.key = std::move(key);
  return out;
}

void write_app_api_body(http::Request& request, const EncryptedRequestBody& body) {
  request.body = json::to_json_text(body);
  // A Content-Type the caller already set is kept as it is.
  if (!http::find_header(request.headers, "Content-Type")) {
    request.headers.push_back({"Content-Type", "application/json"});
  }
}

// Only body.data is read; the reply's own key and iv members are ignored, and the request's key
// and IV decrypt it.
Result<std::string> decrypt_app_api_response(const EncryptedResponseBody& body,
                                             const AppApiRequestKey& key, std::string_view path) {
  const std::string p(path);
  ZYQ_TRY_CTX(crypto::Bytes sealed, crypto::base64_decode(body.data),
              "failed to decode encrypted " + p + " response body");
  ZYQ_TRY_CTX(crypto::Bytes plain, crypto::aes256_cbc_decrypt(key.key, key.iv, sealed),
              "failed to AES decrypt " + p + " response body");
  std::string text = crypto::to_string(plain);
  // Decrypted bytes that are not UTF-8 fail here rather than being handed on as text.
  if (!is_valid_utf8(text)) {
    return make_error("failed to parse decrypted " + p + " response body as utf-8");
  }
  return text;
}

Result<std::shared_ptr<http::Client>> make_app_api_client(const AppApiSettings& settings) {
  http::ClientOptions options;
  // The client keeps no cookies, total_timeout bounds the whole call, and replies are capped at 4
  // << 20 bytes (4 MiB).
  options.cookie_jar = false;
  options.total_timeout = settings.timeout;
  options.max_body_bytes = kAppApiMaxBodyBytes;
  auto client = http::Client::create(std::move(options));
  if (!client.ok()) return std::move(client).error().context("failed to build app api client");
  return client;
}

Result<std::string> post_app_api_text(const http::Client& client, const AppApiSettings& settings,
                                      std::string_view path, const AppApiRequest& request) {
  const std::string p(path);
  // Each call draws its own key and IV, and `sealed.key` is needed again at the end to decrypt.
  ZYQ_TRY(EncryptedRequest sealed, encrypt_app_api_request(request, settings.rsa_public_key));
  http::Request post;
  post.method = "POST";
  // The path is appended as is, so it must begin with "/", e.g. ".../api/app" +
  // "/wechatGroup/getMasterGroupQr".
  post.url = settings.base_url + p;
  write_app_api_body(post, sealed.body);

  ZYQ_TRY_CTX(http::Response response, client.send(post), "failed to call " + p);
  // Only 4xx and 5xx count as failures; any other status goes on to the body checks.
  if (response.status >= 400 && response.status <= 599)
    return make_error(p + " returned error status");
  if (response.body_error) {
    return Error(*response.body_error).context("failed to read " + p + " response text");
  }
  if (!is_valid_utf8(response.body)) return make_error("failed to read " + p + " response text");

  ZYQ_TRY_CTX(json::JsonValue parsed, json::parse_json(response.body),
              "failed to parse " + p + " response json");
  // All three members must be present; a reply such as {"code":200,"data":{..}} lacks "key" and
  // "iv", so it is returned as its raw text.
  const bool encrypted = parsed.is_object() && parsed.contains("key") && parsed.contains("iv") &&
                         parsed.contains("data");
  if (!encrypted) return std::move(response.body);
  ZYQ_TRY_CTX(EncryptedResponseBody body,
              json::read_json_value<EncryptedResponseBody>(std::move(parsed)),
              "failed to parse encrypted " + p + " response");
  return decrypt_app_api_response(body, sealed.key, path);
}

}  // namespace zyq::app_api
