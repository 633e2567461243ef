/*
 * Types the challenge answer: a required id, an optional name, and an optional leaderboard row
 * whose user can arrive as text or as an object. ChallengeUserCodec handles that member by peeking
 * at the value's kind. It reads a string directly and otherwise tries the object record on a
 * sub-reader, reporting any failure as one untagged-variant error. The leaderboard spec wraps that
 * codec in OptionalCodec for the optional user member, and the codec writes the user back in
 * whichever form it holds.
 */
#pragma once
// BRAIN's answer to GET /competitions/challenge: the challenge and the signed-in user's own
// leaderboard row (a single row, not a list).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "json/record.h"

namespace zyq {

struct ChallengeLeaderboardUserNameDto {
  std::optional<std::string> full_name;
};

struct ChallengeLeaderboardUserObjectDto {
  std::optional<std::string> id;
  // "name" is itself an object holding an optional "fullName".
  std::optional<ChallengeLeaderboardUserNameDto> name;
};

// BRAIN sends the row's user either as a text or as an object.
using ChallengeLeaderboardUserDto = std::variant<std::string, ChallengeLeaderboardUserObjectDto>;

struct ChallengeLeaderboardDto {
  std::optional<std::int64_t> rank;
  std::optional<ChallengeLeaderboardUserDto> user;
  std::optional<std::string> level;
  std::optional<double> score;
  std::optional<double> is_score;
  std::optional<std::int64_t> alphas;
  std::optional<std::string> country;
};

struct ChallengeResponseDto {
  std::string id;
  std::optional<std::string> name;
  std::optional<ChallengeLeaderboardDto> leaderboard;
};

Result<ChallengeResponseDto> read_challenge_response(std::string_view body);

}  // namespace zyq

template <>
struct zyq::json::RecordSpec<zyq::ChallengeLeaderboardUserNameDto> {
  static constexpr std::string_view name = "ChallengeLeaderboardUserNameDto";
  static constexpr auto fields =
      std::make_tuple(optional_field("fullName", &ChallengeLeaderboardUserNameDto::full_name));
};

template <>
struct zyq::json::RecordSpec<zyq::ChallengeLeaderboardUserObjectDto> {
  using R = ChallengeLeaderboardUserObjectDto;
  static constexpr std::string_view name = "ChallengeLeaderboardUserObjectDto";
  static constexpr auto fields =
      std::make_tuple(optional_field("id", &R::id), optional_field("name", &R::name));
};

namespace zyq {

// Tries the text form, then the object form; when neither fits, one error that names
// neither attempt.
struct ChallengeUserCodec {
  template <class Src>
  static Status read(Src& src, ChallengeLeaderboardUserDto& out) {
    // Reads through a sub-reader for this one value. The object attempt's own error is dropped,
    // and src reports one combined error instead.
    ZYQ_TRY(auto sub, src.take_sub_reader());
    ZYQ_TRY(json::Kind kind, sub.peek_kind());
    // Text form: for example, "u1" becomes the string alternative. A string that fails to read
    // returns that error without trying the object form.
    if (kind == json::Kind::string) {
      std::string text;
      ZYQ_TRY_STATUS(sub.read_string(text));
      out = std::move(text);
      return ok_status();
    }
    ChallengeLeaderboardUserObjectDto object;
    // Every other kind lands here, numbers and arrays included. The object form counts only when
    // both the record read and sub.finish() succeed.
    if (json::read_record(sub, object).ok() && sub.finish().ok()) {
      out = std::move(object);
      return ok_status();
    }
    return src.fail("data did not match any variant of untagged enum ChallengeLeaderboardUserDto");
  }
  // Writes back in the form read: a string alternative as a JSON string, an object as its record
  // {"id":..,"name":{"fullName":..}}.
  static void write(std::string& out, const ChallengeLeaderboardUserDto& user) {
    if (const auto* text = std::get_if<std::string>(&user)) {
      json::write_string(out, *text);
    } else {
      json::write_record(out, std::get<ChallengeLeaderboardUserObjectDto>(user));
    }
  }
};

}  // namespace zyq

template <>
struct zyq::json::RecordSpec<zyq::ChallengeLeaderboardDto> {
  using R = ChallengeLeaderboardDto;
  using UserCodec = OptionalCodec<ChallengeLeaderboardUserDto, ChallengeUserCodec>;
  static constexpr std::string_view name = "ChallengeLeaderboardDto";
  static constexpr auto fields = std::make_tuple(
      optional_field("rank", &R::rank), optional_field<UserCodec>("user", &R::user),
      optional_field("level", &R::level), optional_field("score", &R::score),
      optional_field("isScore", &R::is_score), optional_field("alphas", &R::alphas),
      optional_field("country", &R::country));
};

template <>
struct zyq::json::RecordSpec<zyq::ChallengeResponseDto> {
  using R = ChallengeResponseDto;
  static constexpr std::string_view name = "ChallengeResponseDto";
  // Only "id" is required; the name and the leaderboard row may be missing.
  static constexpr auto fields =
      std::make_tuple(required_field("id", &R::id), optional_field("name", &R::name),
                      optional_field("leaderboard", &R::leaderboard));
};
