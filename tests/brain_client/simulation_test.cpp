// The simulation body, the rate-limit header readers, and a simulation round trip.

#include "wqb/client/simulation.h"

#include <gtest/gtest.h>

#include <cmath>

#include "brain_client/brain_test_env.h"

namespace zyq {
namespace {

using fake_brain::CannedResponse;
using testing::BrainTestEnv;

// The body is compact JSON with the settings keys in a fixed order, so the default request must
// match byte for byte. The second half shows four rules: a reset optional key is dropped, negative
// counts pass through, a NaN number is written as null, and quote, backslash and newline are
// escaped while a non-ASCII character keeps its UTF-8 bytes.
TEST(SimulationBody, DefaultsInOrderWithoutBlanks) {
  SimulationRequest r{"REGULAR", default_simulation_settings(), "rank(close)"};
  EXPECT_EQ(
      write_simulation_request(r),
      R"({"type":"REGULAR","settings":{"instrumentType":"EQUITY","region":"USA","universe":"TOP3000",)"
      R"("delay":1,"decay":5,"neutralization":"SUBINDUSTRY","truncation":0.08,"pasteurization":"ON",)"
      R"("unitHandling":"VERIFY","nanHandling":"ON","language":"FASTEXPR","visualization":false,)"
      R"J("testPeriod":"P1Y"},"regular":"rank(close)"})J");

  // With the test period reset the testPeriod key disappears, which is why the last search expects
  // visualization to close the settings object directly.
  r.settings.test_period.reset();
  r.settings.delay = -1;
  r.settings.decay = -3;
  // JSON has no NaN, so the expected output for this truncation is the literal null.
  r.settings.truncation = std::nan("");
  // One quote, one backslash, one newline and one multibyte character, each checked in escaped or
  // raw form in the expected body below.
  r.regular = "a\"b\\c\n中";
  const std::string body = write_simulation_request(r);
  EXPECT_NE(body.find(R"("delay":-1,"decay":-3)"), std::string::npos);
  EXPECT_NE(body.find(R"("truncation":null)"), std::string::npos);
  EXPECT_NE(body.find(R"("visualization":false},"regular":"a\"b\\c\n中"})"), std::string::npos)
      << body;
}

// Retry-After is taken only as a plain finite non-negative number of seconds: a leading plus, a
// leading dot and an exponent are accepted, while the HTTP-date form, empty text, a leading space,
// a minus sign, inf, nan and trailing non-ASCII bytes all give nullopt.
TEST(RateLimitHeaders, RetryAfterAndIntegerReaders) {
  struct Retry {
    std::optional<std::string> value;
    std::optional<double> expected;
  };
  const std::vector<Retry> retries{
      {"30", 30.0},
      {"1.5", 1.5},
      {".5", 0.5},
      {"1e1", 10.0},
      {"+2", 2.0},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"", std::nullopt},
      {" 5", std::nullopt},
      {"-1", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1\xC2\xA0", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& row : retries) {
    http::Headers h;
    // A row without a value leaves the header list empty, so the absent-header case is tested too.
    if (row.value) h.push_back({"Retry-After", *row.value});
    // value_or only labels the failure message for the row that set no header.
    EXPECT_EQ(parse_retry_after(h), row.expected) << row.value.value_or("<none>");
  }
  struct Int {
    std::string value;
    std::optional<std::int32_t> expected;
  };
  // The integer reader takes an optional sign and the exact int32 range: 2147483647 and
  // -2147483648 are read, 2147483648 overflows and is refused, and fractions, a bare sign, empty
  // text, leading blanks and trailing bytes are refused.
  const std::vector<Int> ints{{"0", 0},
                              {"+12", 12},
                              {"-1", -1},
                              {"12.0", {}},
                              {"2147483648", {}},
                              {"2147483647", 2147483647},
                              {"-2147483648", INT32_MIN},
                              {"+", {}},
                              {"", {}},
                              {" 1", {}},
                              {"1\xC3\xA9", {}}};
  for (const auto& row : ints) {
    // The header is stored in mixed case and looked up in lower case, so the lookup must ignore
    // case.
    http::Headers h{{"X-RateLimit-Remaining", row.value}};
    EXPECT_EQ(parse_int_header(h, "x-ratelimit-remaining"), row.expected) << row.value;
  }
}

TEST(SimulationRoundTrip, SubmitPollAndRateLimitState) {
  BrainTestEnv env;
  // The fake answers every call with limit 100, remaining 7 and reset 60, and gives one progress
  // answer before a simulation completes.
  env.brain.set_rate_limit_headers(100, 7, 60);
  env.brain.set_simulation_progress_polls(1);
  env.sign_in();
  SimulationRequest request{"REGULAR", default_simulation_settings(), "ts_rank(close, 20)"};
  const std::string target = brain_url(env.client, "/simulations");
  // The builder receives the session at send time, so the request is rebuilt from whichever
  // session is current when it goes out.
  auto sent = send_with_expiry_rule(env.client, "POST /simulations", [&](const BrainSession& s) {
    return build_simulation_request(s, target, request);
  });
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  EXPECT_EQ(sent->status, 201);
  // The fake's last recorded request is this POST, so its Content-Type is the one the builder set.
  EXPECT_EQ(env.brain.requests().back().header("Content-Type"), "application/json");
  const auto location = http::find_header(sent->headers, "location");
  ASSERT_TRUE(location);

  SimulationRateLimitState state;
  // The merge returns true here because the headers carried values; the timestamp argument becomes
  // the state's updated_at, as the next test checks.
  ASSERT_TRUE(merge_simulation_rate_limit(state, read_simulation_rate_limit_headers(sent->headers),
                                          "2026-12-15T00:00:00Z"));
  EXPECT_EQ(state.limit, 100u);
  EXPECT_EQ(state.remaining, 7u);
  EXPECT_EQ(state.reset_seconds, 60u);

  // Progress first, then the finished simulation names its alpha.
  const std::string url(*location);
  const auto poll = [&] {
    return send_with_expiry_rule(env.client, "GET /simulations/x", [&](const BrainSession&) {
      return http::Request{"GET", url, {}, ""};
    });
  };
  // Order matters: with one progress poll scripted, the first GET answers with progress and only
  // the second with the finished simulation.
  EXPECT_NE(poll()->body.find("\"progress\""), std::string::npos);
  const std::string done = poll()->body;
  EXPECT_NE(done.find("\"status\":\"COMPLETE\""), std::string::npos) << done;
}

TEST(SimulationRoundTrip, LimitRefusalCarriesRetryAfterAndTheLimitCode) {
  BrainTestEnv env;
  env.sign_in();
  // The queued answer replaces the fake's own handling for the next POST /simulations.
  env.brain.push_response("POST", "/simulations",
                          {429,
                           {{"Retry-After", "12.5"},
                            {"X-RateLimit-Limit", "5"},
                            {"X-RateLimit-Remaining", "-3"},
                            {"X-RateLimit-Reset", "40"},
                            {"X-Request-Id", "r-1"}},
                           R"({"detail":"CONCURRENT_SIMULATION_LIMIT_EXCEEDED"})"});
  SimulationRequest request{"REGULAR", default_simulation_settings(), "rank(open)"};
  const std::string target = brain_url(env.client, "/simulations");
  auto sent = send_with_expiry_rule(env.client, "POST /simulations", [&](const BrainSession& s) {
    return build_simulation_request(s, target, request);
  });
  ASSERT_TRUE(sent.ok());
  // The refusal is built from the response alone: status, the detail field of a JSON body,
  // Retry-After as a fraction, the request id and the signed remaining count.
  const BrainApiError refusal = simulation_refusal(*sent);
  EXPECT_EQ(refusal.status, 429);
  EXPECT_EQ(refusal.detail, "CONCURRENT_SIMULATION_LIMIT_EXCEEDED");
  EXPECT_EQ(refusal.retry_after_seconds, 12.5);
  EXPECT_EQ(refusal.request_id, "r-1");
  // Unlike the merged state below, the error keeps the header's negative remaining as sent.
  EXPECT_EQ(refusal.rate_limit_remaining, -3);
  EXPECT_EQ(brain_api_error_text(refusal),
            "POST /simulations returned error status (status: 429, detail: "
            "CONCURRENT_SIMULATION_LIMIT_EXCEEDED)");

  SimulationRateLimitState state;
  // A limit already in the state is overwritten by the header's value of 5.
  state.limit = 9;
  ASSERT_TRUE(
      merge_simulation_rate_limit(state, read_simulation_rate_limit_headers(sent->headers), "t"));
  EXPECT_EQ(state.limit, 5u);
  EXPECT_EQ(state.remaining, 0u);  // negative stored as 0
  EXPECT_EQ(state.reset_seconds, 40u);
  // An empty header reading merges nothing and returns false, and updated_at stays "t", so the
  // timestamp only moves on a merge that changed something.
  EXPECT_FALSE(merge_simulation_rate_limit(state, {}, "later"));
  EXPECT_EQ(state.updated_at, "t");

  // A plain-text refusal keeps its body as the detail.
  EXPECT_EQ(simulation_refusal(BrainResponse{500, {}, "oops"}).detail, "oops");
  // A body of only blanks gives no detail at all instead of a blank one.
  EXPECT_FALSE(simulation_refusal(BrainResponse{500, {}, "  "}).detail);
}

// The wait takes a positive Retry-After rounded up (12.2 gives 13), otherwise a positive reset (a
// zero Retry-After with reset 40 gives 40), otherwise 5; zero and negative resets also give 5, and
// any result is capped at 1800, so 1e300 and 99999 both give 1800.
TEST(SimulationLimitWait, RetryAfterThenResetThenFiveCappedAt1800) {
  struct Row {
    std::optional<double> retry_after;
    std::optional<std::int32_t> reset;
    std::int64_t expected;
  };
  const std::vector<Row> rows{
      {12.2, std::nullopt, 13},    {0.0, 40, 40},
      {std::nullopt, 40, 40},      {std::nullopt, 0, 5},
      {std::nullopt, -3, 5},       {1e300, 7, 1800},
      {std::nullopt, 99999, 1800}, {std::nullopt, std::nullopt, 5},
  };
  for (const auto& row : rows) {
    BrainApiError e;
    e.retry_after_seconds = row.retry_after;
    e.rate_limit_reset = row.reset;
    EXPECT_EQ(simulation_limit_wait_seconds(e), row.expected);
  }
  // Going through simulation_refusal makes the header reader drop the "-5", so only the reset of 9
  // reaches the wait.
  BrainApiError from_header = simulation_refusal(
      BrainResponse{429, {{"Retry-After", "-5"}, {"X-RateLimit-Reset", "9"}}, ""});
  EXPECT_EQ(simulation_limit_wait_seconds(from_header), 9);  // a negative Retry-After is not taken
}

}  // namespace
}  // namespace zyq
