#pragma once
// BRAIN's authentication summary (the answers of POST and GET /authentication).

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record.h"

namespace zyq {

struct AuthenticationUserDto {
  std::string id;
};

struct TokenDto {
  double expiry = 0;  // remaining token lifetime in seconds
};

struct AuthenticationResponseDto {
  AuthenticationUserDto user;
  TokenDto token;
  std::vector<std::string> permissions;
};

// The whole answer body (raw bytes or text alike; malformed UTF-8 in a string fails).
Result<AuthenticationResponseDto> read_authentication_response(std::string_view body);

}  // namespace zyq

template <>
struct zyq::json::RecordSpec<zyq::AuthenticationUserDto> {
  static constexpr std::string_view name = "AuthenticationUserDto";
  static constexpr auto fields = std::make_tuple(required_field("id", &AuthenticationUserDto::id));
};

template <>
struct zyq::json::RecordSpec<zyq::TokenDto> {
  static constexpr std::string_view name = "TokenDto";
  static constexpr auto fields = std::make_tuple(required_field("expiry", &TokenDto::expiry));
};

template <>
struct zyq::json::RecordSpec<zyq::AuthenticationResponseDto> {
  using R = AuthenticationResponseDto;
  static constexpr std::string_view name = "AuthenticationResponseDto";
  static constexpr auto fields = std::make_tuple(required_field("user", &R::user),
                                                 required_field("token", &R::token),
                                                 required_field("permissions", &R::permissions));
};
