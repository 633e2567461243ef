/*
 * Tests reading of challenge answers, whose optional leaderboard row holds a user given either as
 * a text id or as an object, and of simulation settings, which may be null. Tables of bodies go to
 * check_reads together with the expected error text and path. Settings are read through a
 * streaming reader that must then be finished, so check_reads receives a wrapper that does both
 * steps.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "records/read_cases.h"
#include "wqb/dto/challenge.h"
#include "wqb/dto/simulation_settings.h"

namespace zyq {
namespace {

using testing_records::check_reads;
using ::testing::HasSubstr;

TEST(Challenge, RealAnswerReads) {
  auto challenge = read_challenge_response(
      R"({"id":"challenge","name":"IQC 2026","start":"2026-01-01","leaderboard":)"
      R"({"rank":3,"user":{"id":"AB1","name":{"fullName":"王小明"}},"level":"GOLD",)"
      R"("score":1500,"isScore":12.5,"alphas":42,"country":"CN","team":"ignored"}})");
  ASSERT_TRUE(challenge.ok()) << challenge.error().full();
  // The row is optional, so it is dereferenced only after the read has succeeded.
  const auto& row = *challenge->leaderboard;
  EXPECT_EQ(row.rank, 3);
  EXPECT_EQ(row.score, 1500.0);
  // An object user selects the object alternative of the variant; the unknown "team" key is
  // ignored.
  const auto& user = std::get<ChallengeLeaderboardUserObjectDto>(*row.user);
  EXPECT_EQ(user.id, "AB1");
  EXPECT_EQ(user.name->full_name, "王小明");
}

TEST(Challenge, ReadRules) {
  auto with_row = [](const std::string& row) { return R"({"id":"c","leaderboard":)" + row + "}"; };
  // When a user matches neither the text form nor the object form, only this generic message is
  // reported, even when the object has just one mistyped key.
  const std::string untagged = "data did not match any variant of untagged enum ChallengeLeaderboardUserDto";
  // An empty row object reads, so every row member is optional, while a row given as an array
  // needs all seven positions.
  check_reads(
      {
          {"no row", R"({"id":"c"})", "", ""},
          {"null row", with_row("null"), "", ""},
          {"empty row", with_row("{}"), "", ""},
          {"row list", with_row(R"([{"rank":1}])"), "expected i64", "leaderboard.rank"},
          {"rank float", with_row(R"({"rank":3.0})"), "floating point `3.0`, expected i64",
           "leaderboard.rank"},
          {"isScore flag", with_row(R"({"isScore":true})"), "expected f64", "leaderboard.isScore"},
          {"user text", with_row(R"({"user":"AB1"})"), "", ""},
          {"user name only", with_row(R"({"user":{"name":{"fullName":"N"}}})"), "", ""},
          {"user number", with_row(R"({"user":5})"), untagged, "leaderboard.user"},
          {"user id number", with_row(R"({"user":{"id":5}})"), untagged, "leaderboard.user"},
          {"user name text", with_row(R"({"user":{"name":"N"}})"), untagged, "leaderboard.user"},
          {"user key twice", with_row(R"({"user":{"id":"a","id":"b"}})"), untagged, ""},
          {"id twice", R"({"id":"c","id":"d"})", "duplicate field `id`", ""},
          {"id missing", R"({"name":"n"})", "missing field `id`", ""},
          {"id null", R"({"id":null})", "expected a string", "id"},
          {"row array exact", with_row("[1,null,null,null,null,null,null]"), "", ""},
          {"row array short", with_row("[1]"),
           "invalid length 1, expected struct ChallengeLeaderboardDto with 7 elements",
           "leaderboard"},
      },
      read_challenge_response);
  auto text_user = read_challenge_response(with_row(R"({"user":"AB1"})"));
  EXPECT_EQ(std::get<std::string>(*text_user->leaderboard->user), "AB1");
}

// finish checks whatever follows the value and runs only after a successful read, so a read error
// stays the one returned.
Result<std::optional<SimulationSettingsResponseDto>> settings(const std::string& body) {
  json::TextReader reader(body);
  auto r = deserialize_simulation_settings(reader);
  if (r.ok()) ZYQ_TRY_STATUS(reader.finish());
  return r;
}

TEST(SimulationSettings, ReadRules) {
  // Builds an array of sixteen nulls, one for each positional member.
  std::string sixteen_nulls = "[null";
  for (int i = 1; i < 16; ++i) sixteen_nulls += ",null";
  sixteen_nulls += "]";
  check_reads(
      {
          {"null", "null", "", ""},
          {"region only", R"({"region":"USA","testPeriod":"P1Y"})", "", ""},
          {"delay float", R"({"delay":1.0})", "expected i32", "delay"},
          {"truncation integer", R"({"truncation":1})", "", ""},
          {"visualization text", R"({"visualization":"false"})", "expected a boolean",
           "visualization"},
          {"region twice", R"({"region":null,"region":"x"})", "duplicate field `region`", ""},
          {"empty array", "[]",
           "invalid length 0, expected struct SimulationSettingsResponseDto with 16 elements", ""},
          {"sixteen nulls", sixteen_nulls, "", ""},
          {"text", R"("x")", "expected struct SimulationSettingsResponseDto", ""},
      },
      settings);
  auto read = settings(R"({"region":"USA","truncation":1})");
  ASSERT_TRUE(read.ok() && read->has_value());
  EXPECT_EQ((*read)->region, "USA");
  // An integer truncation reads back as the double 1.0.
  EXPECT_EQ((*read)->truncation, 1.0);
  EXPECT_FALSE((*read)->delay.has_value());
  // A null body gives an empty optional rather than an error.
  EXPECT_FALSE(settings("null")->has_value());
}

}  // namespace
}  // namespace zyq
