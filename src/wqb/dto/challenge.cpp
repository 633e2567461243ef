/*
 * Decodes a whole challenge answer body via json::read_json_text.
 */
#include "wqb/dto/challenge.h"

namespace zyq {

Result<ChallengeResponseDto> read_challenge_response(std::string_view body) {
  return json::read_json_text<ChallengeResponseDto>(body);
}

}  // namespace zyq
