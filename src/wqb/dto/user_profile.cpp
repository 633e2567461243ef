/*
 * Reads a profile from response text and writes one out through its RecordSpec.
 */
#include "wqb/dto/user_profile.h"

namespace zyq {

Result<UserProfileDto> read_user_profile(std::string_view body) {
  return json::read_json_text<UserProfileDto>(body);
}

void write_user_profile(const UserProfileDto& profile, std::string& out) {
  json::write_json(out, profile);
}

}  // namespace zyq
