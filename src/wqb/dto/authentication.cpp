/*
 * Decodes a whole authentication answer body via json::read_json_text.
 */
#include "wqb/dto/authentication.h"

namespace zyq {

Result<AuthenticationResponseDto> read_authentication_response(std::string_view body) {
  return json::read_json_text<AuthenticationResponseDto>(body);
}

}  // namespace zyq
