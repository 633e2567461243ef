// The maker-service envelope against a fake service that opens it with its own RSA key.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app_api/envelope.h"
#include "app_api/group_qr.h"
#include "app_updates/fake_maker_service.h"
#include "crypto/aes_cbc.h"
#include "crypto/base64.h"
#include "json/value.h"

namespace zyq::app_api {
namespace {

using zyq::testing::FakeMakerService;
using zyq::testing::MakerCall;
using zyq::testing::MakerReply;

// A fixed 32-byte AES key of bytes 0 to 31 and a 16-byte IV of bytes 0 to 15, so that the AES part
// of a sealed body comes out the same on every run.
AppApiRequestKey counting_key() {
  AppApiRequestKey key;
  for (int i = 0; i < 32; ++i) key.key.push_back(static_cast<std::uint8_t>(i));
  for (int i = 0; i < 16; ++i) key.iv.push_back(static_cast<std::uint8_t>(i));
  return key;
}

// A request with only the client version set, so every other optional member is left out when
// written.
AppApiRequest version_query() {
  AppApiRequest request;
  request.client_version = "1.0.9";
  return request;
}

// Members are written in a fixed order and unset ones are omitted, but system_id is always
// written. An empty request becomes {"data":""}, while a set request string is embedded as raw
// JSON, not quoted.
TEST(AppApiEnvelope, WritesMembersInOrderAndLeavesAbsentOnesOut) {
  EXPECT_EQ(write_app_api_request(version_query()),
            R"({"system_id":"60","client_version":"1.0.9","request":{"data":""}})");
  AppApiRequest full;
  full.token = "t";
  full.operator_id = "42";
  full.client_time = "2026-05-08T09:30:00Z";
  full.client_version = "1.0.9";
  full.scene = "s";
  full.request = R"({"wqUserId":"U1","points":3,"userLevel":"GLOD"})";
  EXPECT_EQ(
      write_app_api_request(full),
      R"({"token":"t","operator_id":"42","system_id":"60","client_time":"2026-05-08T09:30:00Z",)"
      R"("client_version":"1.0.9","scene":"s","request":{"wqUserId":"U1","points":3,"userLevel":"GLOD"}})");
}

// With the key and IV injected, the AES output is fixed, so iv and data can be compared to golden
// text. RSA PKCS#1 v1.5 padding is random, so the key part is checked by its length and by
// decrypting it. 172 characters is the base64 of 128 bytes, one 1024-bit RSA block: ceil(128/3) ×
// 4 = 172.
TEST(AppApiEnvelope, GoldenBodyWithInjectedKeyAndIv) {
  zyq::testing::TestRsaKey rsa;
  auto sealed =
      encrypt_app_api_request_with(version_query(), rsa.public_key_base64(), counting_key());
  ASSERT_TRUE(sealed.ok()) << sealed.error().full();
  EXPECT_EQ(sealed->body.iv, "AAECAwQFBgcICQoLDA0ODw==");
  EXPECT_EQ(sealed->body.data,
            "sUNwGZQHeVhu9gn00cG+76vAwUz+H1BlHFk03W8OABpGxKgTO3QXlaLy+iLLwquuf+"
            "H7gec1ugQj3RqOoPqrGh3TR7WMzBcoM9ZJDxXwVXg=");
  // The RSA part holds the key's base64 text (44 characters), not the raw key.
  ASSERT_EQ(sealed->body.key.size(), 172u);
  auto wrapped = crypto::base64_decode(sealed->body.key);
  ASSERT_TRUE(wrapped.ok());
  EXPECT_EQ(crypto::to_string(rsa.decrypt(*wrapped)), crypto::base64_encode(counting_key().key));

  http::Request post;
  // The body is written as key, iv, data in that order, and exactly one Content-Type header goes
  // on the request.
  write_app_api_body(post, sealed->body);
  EXPECT_EQ(post.body, R"({"key":")" + sealed->body.key +
                           R"(","iv":"AAECAwQFBgcICQoLDA0ODw==","data":")" + sealed->body.data +
                           R"("})");
  ASSERT_EQ(post.headers.size(), 1u);
  EXPECT_EQ(post.headers[0].value, "application/json");
  http::Request typed;
  typed.headers.push_back({"Content-Type", "text/plain"});
  // When the request already has a Content-Type, writing the body still leaves a single header.
  write_app_api_body(typed, sealed->body);
  EXPECT_EQ(typed.headers.size(), 1u);
}

// The "xxxx" scene makes the text exactly 80 bytes, five whole blocks. The padding then adds a
// full sixth block, so the data decodes to 96 bytes.
TEST(AppApiEnvelope, WholeBlockPlaintextGetsAFullPaddingBlock) {
  zyq::testing::TestRsaKey rsa;
  AppApiRequest request = version_query();
  request.scene = "xxxx";
  const std::string plain = write_app_api_request(request);
  ASSERT_EQ(plain.size() % 16, 0u);
  auto sealed = encrypt_app_api_request(request, rsa.public_key_base64());
  ASSERT_TRUE(sealed.ok());
  auto data = crypto::base64_decode(sealed->body.data);
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(data->size(), plain.size() + 16);
  // The sealed result also returns the key and IV it used, so the test can open the data itself.
  auto back = crypto::aes256_cbc_decrypt(sealed->key.key, sealed->key.iv, *data);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(crypto::to_string(*back), plain);
}

// The first text fails base64 decoding. The second decodes but is not a public key, so the error
// names the parse step.
TEST(AppApiEnvelope, KeyFaultsNameTheirStep) {
  EXPECT_EQ(encrypt_app_api_request(version_query(), "not base64!").error().message(),
            "failed to decode app api RSA public key");
  EXPECT_EQ(encrypt_app_api_request(version_query(), "AAAA").error().message(),
            "failed to parse app api RSA public key");
}

// A fraction is printed only when nonzero, with trailing zeros dropped: 120 ms gives ".12", and
// 1000 ns, which is 1 µs, gives ".000001".
TEST(AppApiEnvelope, ClientTimeHasAFractionOnlyWhenNotZero) {
  using namespace std::chrono;
  const sys_days day = 2026y / 5 / 8;
  const auto at = day + 9h + 30min;
  EXPECT_EQ(format_client_time(at), "2026-05-08T09:30:00Z");
  EXPECT_EQ(format_client_time(at + 120ms), "2026-05-08T09:30:00.12Z");
  EXPECT_EQ(format_client_time(time_point_cast<system_clock::duration>(at + 1ns * 1000)),
            "2026-05-08T09:30:00.000001Z");
}

struct Reply {
  std::optional<std::string> msg;
  std::optional<json::JsonValue> data;
  std::int32_t code = 0;
};

// Each row: what the service answers, and what post_app_api gives.
struct ReplyCase {
  const char* what;
  std::function<MakerReply(const MakerCall&)> answer;
  std::string error;  // empty: success with `code`
  std::int32_t code = 200;
  bool has_data = false;
};

// Encrypts with the request's own key and IV. A nonzero keep_bytes truncates the ciphertext, and 0
// keeps all of it. The key and iv members are placeholders, and the sealed cases pass with them,
// so the client decrypts with its own key.
std::string sealed_with(const MakerCall& call, crypto::ByteView plain, std::size_t keep_bytes = 0) {
  auto sealed = crypto::aes256_cbc_encrypt(call.key, call.iv, plain);
  crypto::Bytes bytes = *sealed;
  if (keep_bytes) bytes.resize(keep_bytes);
  return R"({"key":"k","iv":"i","data":")" + crypto::base64_encode(bytes) + R"("})";
}

// The same client and settings serve every row, and each row only swaps the service's handler. The
// error texts show the checks in order: HTTP status, then JSON, then the envelope shape, base64,
// AES, UTF-8, and finally the normalized reply.
TEST(AppApiPost, ReadsEveryFormOfReply) {
  FakeMakerService service;
  const AppApiSettings settings{service.base_url(), service.key().public_key_base64(),
                                std::chrono::seconds{10}};
  auto client = make_app_api_client(settings);
  ASSERT_TRUE(client.ok());
  const std::string path = "/wechatGroup/getMasterGroupQr";
  using Form = MakerReply::Form;
  // Notes on the rows: a body with key and data but no iv is read as a clear reply. A refusal
  // inside an HTTP 200 still succeeds and carries its code. 4294967296 is 2^32, beyond int32. 15
  // bytes is not a whole AES block. Truncating to 16 bytes drops the added padding block, which
  // leaves a final byte of 0 that is not valid padding.
  const std::vector<ReplyCase> cases = {
      {"clear with data",
       [](const MakerCall&) {
         return MakerReply{200, R"({"code":200,"data":{"a":1}})"};
       },
       "", 200, true},
      {"sealed",
       [](const MakerCall&) {
         return MakerReply{200, R"({"code":200,"data":{"a":1}})", Form::sealed};
       },
       "", 200, true},
      {"sealed, null key and iv",
       [](const MakerCall&) {
         return MakerReply{200, R"({"code":200,"data":{"a":1}})", Form::sealed_null_key_iv};
       },
       "", 200, true},
      {"data and key without iv is clear",
       [](const MakerCall&) {
         return MakerReply{200, R"({"code":201,"key":"x","data":null})"};
       },
       "", 201, false},
      {"service refusal under HTTP 200",
       [](const MakerCall&) {
         return MakerReply{200, R"({"code":500,"msg":"忙"})"};
       },
       "", 500, false},
      {"only code",
       [](const MakerCall&) {
         return MakerReply{200, R"({"code":200})"};
       },
       "", 200, false},
      {"HTTP 404",
       [](const MakerCall&) {
         return MakerReply{404, R"({"code":200})"};
       },
       path + " returned error status"},
      {"HTTP 503",
       [](const MakerCall&) {
         return MakerReply{503, ""};
       },
       path + " returned error status"},
      {"no code",
       [](const MakerCall&) {
         return MakerReply{200, R"({"msg":"x"})"};
       },
       "failed to parse normalized " + path + " response"},
      {"code out of i32",
       [](const MakerCall&) {
         return MakerReply{200, R"({"code":4294967296})"};
       },
       "failed to parse normalized " + path + " response"},
      {"not json",
       [](const MakerCall&) {
         return MakerReply{200, "<html>"};
       },
       "failed to parse " + path + " response json"},
      {"sealed data not a string",
       [](const MakerCall&) {
         return MakerReply{200, R"({"key":1,"iv":2,"data":3})"};
       },
       "failed to parse encrypted " + path + " response"},
      {"sealed data not base64",
       [](const MakerCall&) {
         return MakerReply{200, R"({"key":"","iv":"","data":"***"})"};
       },
       "failed to decode encrypted " + path + " response body"},
      {"ciphertext not whole blocks",
       [](const MakerCall& c) {
         return MakerReply{200, sealed_with(c, crypto::as_bytes("{\"code\":200}"), 15)};
       },
       "failed to AES decrypt " + path + " response body"},
      {"padding byte zero",
       [](const MakerCall& c) {
         const std::string block("{\"code\":200}   \0", 16);
         return MakerReply{200, sealed_with(c, crypto::as_bytes(block), 16)};
       },
       "failed to AES decrypt " + path + " response body"},
      {"decrypted text not utf-8",
       [](const MakerCall& c) {
         return MakerReply{200, sealed_with(c, crypto::as_bytes("\xff\xfe"))};
       },
       "failed to parse decrypted " + path + " response body as utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service.set_handler(c.answer);
    auto reply = post_app_api<json::JsonValue>(**client, settings, path, version_query());
    if (!c.error.empty()) {
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(reply.ok()) << reply.error().full();
    EXPECT_EQ(reply->code, c.code);
    EXPECT_EQ(reply->data.has_value(), c.has_data);
  }
  // Every call was a POST of the envelope the service could open.
  for (const auto& call : service.calls()) {
    EXPECT_EQ(call.path, path);
    EXPECT_EQ(call.content_type, "application/json");
    EXPECT_EQ(call.envelope, write_app_api_request(version_query()));
  }
}

TEST(AppApiPost, UnreachableAndSilentServicesFailWithinTheTimeOut) {
  // The handler answers only after 1500 ms, well beyond the 300 ms time-out set below.
  FakeMakerService service([](const MakerCall&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return MakerReply{200, R"({"code":200})"};
  });
  const AppApiSettings slow{service.base_url(), service.key().public_key_base64(),
                            std::chrono::milliseconds{300}};
  auto client = make_app_api_client(slow);
  ASSERT_TRUE(client.ok());
  // The service does answer, after the time-out: a failure means the time-out cut the wait.
  auto reply = post_app_api<json::JsonValue>(**client, slow, "/x", version_query());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().message(), "failed to call /x");

  // Nothing listens on port 1, so this call is refused at once. These settings give no time-out,
  // and the URL is taken from the settings passed with each call, not from the client.
  const AppApiSettings closed{"http://127.0.0.1:1/api/app", service.key().public_key_base64()};
  EXPECT_EQ(
      post_app_api<json::JsonValue>(**client, closed, "/y", version_query()).error().message(),
      "failed to call /y");
}

}  // namespace
}  // namespace zyq::app_api
