/*
 * Fetches the user's challenge leaderboard row and returns it as JSON text. A workspace-checked
 * handle comes first. The GET is sent under the expiry rule, any non-2xx answer is refused, and
 * the body is parsed. map_challenge then copies the competition's id and name and, when present,
 * the leaderboard row into the result.
 */
#include "wqb/client/competition.h"

#include "wqb/client/brain_client.h"
#include "wqb/client/workspace_guard.h"
#include "wqb/client/brain_session.h"

namespace zyq {

std::optional<std::string> leaderboard_user_name(
    const std::optional<ChallengeLeaderboardUserDto>& user) {
  if (!user) return std::nullopt;
  // The leaderboard user arrives either as a plain string or as an object. A string is taken as
  // is.
  if (const auto* text = std::get_if<std::string>(&*user)) return *text;
  const auto& object = std::get<ChallengeLeaderboardUserObjectDto>(*user);
  // For an object the id is preferred over the full name. With neither present, the result has no
  // user.
  if (object.id) return object.id;
  if (object.name) return object.name->full_name;
  return std::nullopt;
}

ChallengeLeaderboardResult map_challenge(const ChallengeResponseDto& c) {
  ChallengeLeaderboardResult out;
  out.competition_id = c.id;
  out.competition_name = c.name;
  if (c.leaderboard) {
    const auto& row = *c.leaderboard;
    out.rank = row.rank;
    out.user = leaderboard_user_name(row.user);
    out.level = row.level;
    out.score = row.score;
    out.alphas = row.alphas;
    out.country = row.country;
  }
  return out;
}

Result<std::string> brain_get_challenge_leaderboard(const AppState& state) {
  ZYQ_TRY(BrainClient client, require_workspace_session(state));
  const std::string label = "GET /competitions/challenge";
  const std::string url = brain_url(client, "/competitions/challenge");
  // The builder ignores the session, so the re-send after a renewal repeats the same request.
  ZYQ_TRY(BrainResponse response, send_with_expiry_rule(client, label, [&](const BrainSession&) {
            return http::Request{"GET", url, {{"Accept", "application/json;version=2.0"}}, ""};
          }));
  // The expiry rule returns answers of any status, so the status is judged here. The error text
  // carries neither the code nor the body.
  if (response.status < 200 || response.status > 299)
    return make_error(label + " returned error status");
  auto parsed = read_challenge_response(response.body);
  if (!parsed.ok()) return make_error("failed to parse " + label + " response");
  return json::to_json_text(map_challenge(*parsed));
}

}  // namespace zyq
