#pragma once
// The challenge competition and the signed-in user's own leaderboard row.

#include <cstdint>
#include <optional>
#include <string>

#include "app_state/app_state.h"
#include "base/result.h"
#include "json/record.h"
#include "wqb/dto/challenge.h"

namespace zyq {

struct ChallengeLeaderboardResult {
  std::string competition_id;
  std::optional<std::string> competition_name;
  std::optional<std::int64_t> rank;
  std::optional<std::string> user;
  std::optional<std::string> level;
  std::optional<double> score;
  std::optional<std::int64_t> alphas;
  std::optional<std::string> country;
};

// A text as it came; an object's "id", else its name's "fullName"; else none.
std::optional<std::string> leaderboard_user_name(
    const std::optional<ChallengeLeaderboardUserDto>& user);

ChallengeLeaderboardResult map_challenge(const ChallengeResponseDto& challenge);

// Command body of `brain_get_challenge_leaderboard`.
Result<std::string> brain_get_challenge_leaderboard(const AppState& state);

}  // namespace zyq

template <>
struct zyq::json::RecordSpec<zyq::ChallengeLeaderboardResult> {
  using R = ChallengeLeaderboardResult;
  static constexpr std::string_view name = "ChallengeLeaderboardResult";
  static constexpr auto fields =
      std::make_tuple(required_field("competitionId", &R::competition_id),
                      optional_field("competitionName", &R::competition_name),
                      optional_field("rank", &R::rank), optional_field("user", &R::user),
                      optional_field("level", &R::level), optional_field("score", &R::score),
                      optional_field("alphas", &R::alphas), optional_field("country", &R::country));
};
