// The client core: header set, status judging, expiry detection, body decoding, URL parts.

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "brain_client/brain_test_env.h"
#include "http/url.h"
#include "wqb/client/brain_api_error.h"
#include "wqb/client/brain_http.h"

namespace zyq {
namespace {

using testing::BrainTestEnv;
using testing::test_brain_config;

TEST(BrainHttpClient, RefusesControlBytesInSettingsButAcceptsTabAndNonAscii) {
  BrainApiConfig config = test_brain_config("http://127.0.0.1:1");
  config.origin = "https://a.example\n";
  config.user_agent = "also\rbad";
  auto bad = build_brain_http_client(config);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "invalid Origin header in brain api config");

  config = test_brain_config("http://127.0.0.1:1");
  config.accept_language = "zh-CN\t\xE4\xB8\xAD";
  config.pragma = "";
  EXPECT_TRUE(build_brain_http_client(config).ok());
}

TEST(BrainHttpClient, SendsTheBrowserHeadersAndKeepsCookiesPerClient) {
  BrainTestEnv env;
  auto a = build_brain_http_client(env.client.settings);
  auto b = build_brain_http_client(env.client.settings);
  ASSERT_TRUE(a.ok() && b.ok());
  http::Request sign_in{"POST",
                        env.brain.base_url() + "/authentication",
                        {{"Authorization", "Basic dXNlckBleGFtcGxlLmNvbTpzZWNyZXQ="}},
                        ""};
  auto signed_in = send_and_read(**a, sign_in, "POST /authentication");
  ASSERT_TRUE(signed_in.ok());
  EXPECT_EQ(signed_in->status, 201);

  http::Request who{"GET", env.brain.base_url() + "/authentication", {}, ""};
  EXPECT_EQ(send_and_read(**a, who, "GET /authentication")->status, 200);
  EXPECT_EQ(send_and_read(**b, who, "GET /authentication")->status, 401);  // its own jar

  const auto requests = env.brain.requests();
  ASSERT_GE(requests.size(), 2u);
  const auto& r = requests[1];
  EXPECT_EQ(r.header("Accept"), "application/json;version=2.0");
  EXPECT_EQ(r.header("Accept-Language"), "zh-CN,zh;q=0.9");
  EXPECT_EQ(r.header("Cache-Control"), "no-cache");
  EXPECT_EQ(r.header("Pragma"), "no-cache");
  EXPECT_EQ(r.header("Origin"), "https://platform.example.com");
  EXPECT_EQ(r.header("Referer"), "https://platform.example.com/");
  EXPECT_NE(r.header("User-Agent")->find("Chrome/144.0.0.0"), std::string::npos);
  EXPECT_FALSE(r.header("Authorization").has_value());  // Basic only on the sign-in
  EXPECT_TRUE(r.header("Cookie").has_value());
  EXPECT_TRUE(r.header("Accept-Encoding").has_value());
}

TEST(BrainHttpClient, RequestHeaderReplacesTheDefaultAccept) {
  BrainTestEnv env;
  auto client = build_brain_http_client(env.client.settings);
  ASSERT_TRUE(client.ok());
  http::Request req{"OPTIONS",
                    env.brain.base_url() + "/simulations",
                    {{"Accept", "application/json;version=3.0"}},
                    ""};
  ASSERT_TRUE(send_and_read(**client, req, "OPTIONS /simulations").ok());
  const auto r = env.brain.requests().back();
  int accepts = 0;
  for (const auto& [k, v] : r.headers)
    if (http::ascii_iequals(k, "Accept")) ++accepts;
  EXPECT_EQ(accepts, 1);
  EXPECT_EQ(r.header("Accept"), "application/json;version=3.0");
}

TEST(BrainHttpClient, TransportFailureNamesTheLabel) {
  auto client = build_brain_http_client(test_brain_config("http://127.0.0.1:1"));
  ASSERT_TRUE(client.ok());
  auto r = send_and_read(**client, http::Request{"GET", "http://127.0.0.1:1/data-sets", {}, ""},
                         "GET /data-sets");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "failed to call GET /data-sets");
  EXPECT_GE(r.error().chain().size(), 2u);  // the transport's own text beneath

  auto bad = send_and_read(
      **client, http::Request{"GET", "http://127.0.0.1:1/x", {{"Accept", "a\nb"}}, ""}, "GET /x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "failed to call GET /x");
}

TEST(BrainHttpClient, InvalidUtf8IsRepairedInFailureAnswersAndRefusedInSuccessfulOnes) {
  BrainTestEnv env;
  const std::string bad_body =
      "a\xFF"
      "b\xE4\xB8";
  env.brain.push_response("GET", "/data-sets", {502, {}, bad_body, "text/plain"});
  env.brain.push_response("GET", "/data-sets", {200, {}, bad_body, "text/plain"});
  auto client = build_brain_http_client(env.client.settings);
  const http::Request request{"GET", env.brain.base_url() + "/data-sets", {}, ""};
  auto failure = send_and_read(**client, request, "GET /data-sets");
  ASSERT_TRUE(failure.ok());
  EXPECT_EQ(failure->body,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  // Its texts would become ids and keys: never repaired into other ones.
  auto success = send_and_read(**client, request, "GET /data-sets");
  ASSERT_FALSE(success.ok());
  EXPECT_EQ(success.error().message(), "GET /data-sets response body is not valid UTF-8");
}

TEST(EnsureSuccessStatus, JudgesStatusAndShowsTheBodyUntrimmed) {
  struct Row {
    std::uint16_t status;
    std::string body;
    std::string expected;  // empty: success
  };
  const std::vector<Row> rows{
      {200, "", ""},
      {201, "x", ""},
      {299, "", ""},
      {199, "", "GET /data-sets returned error status: 199 <unknown status code>"},
      {300, "", "GET /data-sets returned error status: 300 Multiple Choices"},
      {304, "", "GET /data-sets returned error status: 304 Not Modified"},
      {404, " \n\t", "GET /data-sets returned error status: 404 Not Found"},
      {404, " a ", "GET /data-sets returned error status: 404 Not Found, body:  a "},
      {429, "slow", "GET /data-sets returned error status: 429 Too Many Requests, body: slow"},
      {500, "oops", "GET /data-sets returned error status: 500 Internal Server Error, body: oops"},
      {599, "", "GET /data-sets returned error status: 599 <unknown status code>"},
  };
  for (const auto& row : rows) {
    BrainResponse r{row.status, {}, row.body};
    auto s = ensure_success_status(r, "GET /data-sets");
    if (row.expected.empty()) {
      EXPECT_TRUE(s.ok()) << row.status;
    } else {
      ASSERT_FALSE(s.ok()) << row.status;
      EXPECT_EQ(s.error().message(), row.expected);
    }
  }
}

TEST(ExpiredSessionAnswer, RecognisesOnly401AndTheThreeTextsOn403) {
  struct Row {
    std::uint16_t status;
    std::string body;
    bool expired;
  };
  const std::vector<Row> rows{
      {401, "", true},
      {401, "anything", true},
      {403, R"({"detail":"Incorrect authentication credentials."})", true},
      {403, "you gave no Authentication credentials here", true},
      {403, "  不正确的身份认证信息  ", true},
      {403, "AUTHENTICATION CREDENTIALS", false},
      {403, "LOCKED", false},
      {403, "", false},
      {500, "authentication credentials", false},
      {200, "", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(is_expired_session_answer(BrainResponse{row.status, {}, row.body}), row.expired)
        << row.status << " " << row.body;
}

TEST(BrainApiError, TextShowsStatusAndDetailWherePresent) {
  BrainApiError e;
  e.message = "POST /simulations returned error status";
  EXPECT_EQ(brain_api_error_text(e), "POST /simulations returned error status");
  e.status = 400;
  EXPECT_EQ(brain_api_error_text(e), "POST /simulations returned error status (status: 400)");
  e.detail = "bad";
  EXPECT_EQ(brain_api_error_text(e),
            "POST /simulations returned error status (status: 400, detail: bad)");
  e.status.reset();
  EXPECT_EQ(brain_api_error_text(e), "POST /simulations returned error status (detail: bad)");
}

TEST(UrlParts, PathSegmentsAndFormQueriesEncodeEveryReservedByte) {
  EXPECT_EQ(http::percent_encode_path_segment("aZ0-._~"), "aZ0-._~");
  EXPECT_EQ(http::percent_encode_path_segment("a/b?c#d e"), "a%2Fb%3Fc%23d%20e");
  EXPECT_EQ(http::percent_encode_path_segment("\xE4\xB8\xAD"), "%E4%B8%AD");
  EXPECT_EQ(http::form_urlencode({{"is.sharpe>=", "1"}, {"universe", "TOP 3000"}, {"a*b", "~"}}),
            "is.sharpe%3E%3D=1&universe=TOP+3000&a*b=%7E");
  EXPECT_EQ(http::with_query("http://h/x", {}), "http://h/x");
}

TEST(UrlParts, RefusedPathIds) {
  for (const char* id : {"", ".", ".."}) {
    auto s = check_path_id(id, "GET /alphas/");
    ASSERT_FALSE(s.ok()) << id;
  }
  EXPECT_TRUE(check_path_id("...", "GET /alphas/...").ok());
  EXPECT_TRUE(check_path_id("a/b", "GET /alphas/a/b").ok());  // encoded, stays one segment
}

TEST(Utf8, ReplacesEachMaximalInvalidSubpart) {
  EXPECT_EQ(to_valid_utf8("ok"), "ok");
  EXPECT_EQ(to_valid_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(to_valid_utf8("\xE4\xB8"
                          "x"),
            "\xEF\xBF\xBD"
            "x");
  EXPECT_EQ(to_valid_utf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(to_valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, PrefixEndsBetweenWholeSequences) {
  struct Case {
    std::string_view text;
    std::size_t max_bytes;
    bool stop_at_malformed;
    std::size_t length;
  };
  const Case cases[] = {
      {"abc", 5, false, 3},
      {"a\xE4\xB8\xAD!", 3, false, 1},  // a three-byte character is not split
      {"a\xE4\xB8\xAD!", 4, false, 4},
      {"a\xE4\xB8x", 3, false, 3},  // a malformed subpart is one unit
      {"a\xE4\xB8x", 2, false, 1},
      {"a\xE4\xB8x", 9, true, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(utf8_prefix_length(c.text, c.max_bytes, c.stop_at_malformed), c.length)
        << c.text.size() << " bytes, at most " << c.max_bytes;
}

TEST(HttpTransport, BodyCutShortIsAReadFailure) {
  fake_brain::FakeBrain brain;
  ASSERT_TRUE(brain.start().ok());
  brain.push_response("GET", "/short",
                      {200, {}, "only a part", "text/plain", std::chrono::milliseconds(0), 100});
  auto client = http::Client::create({});
  ASSERT_TRUE(client.ok());
  auto r = send_and_read(**client, http::Request{"GET", brain.base_url() + "/short", {}, ""},
                         "GET /short");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "failed to read GET /short response body");
}

}  // namespace
}  // namespace zyq

namespace zyq {
namespace {

// A peer that stops sending is cut off by the stall guard instead of hanging the caller
// (guard shortened to one second here; BRAIN clients use 120 s).
TEST(HttpTransport, StalledAnswerEndsInAnError) {
  fake_brain::FakeBrain brain;
  ASSERT_TRUE(brain.start().ok());
  brain.push_response("GET", "/slow",
                      {200, {}, "late", "text/plain", std::chrono::milliseconds(1600)});
  http::ClientOptions options;
  options.low_speed_time = std::chrono::seconds(1);
  auto client = http::Client::create(options);
  ASSERT_TRUE(client.ok());
  auto r = send_and_read(**client, http::Request{"GET", brain.base_url() + "/slow", {}, ""},
                         "GET /slow");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "failed to call GET /slow");
}

}  // namespace
}  // namespace zyq
