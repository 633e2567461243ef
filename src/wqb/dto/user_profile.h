/*
 * Declares the user profile record and its nested address, education and campaign records, with
 * RecordSpecs that map each member to its JSON key. Reading and writing both go through the record
 * layer. Only id, verified, approved, address, education and auxiliary are required in the
 * profile; every other profile text is optional.
 */
#pragma once
// The signed-in user's profile (GET /users/{id}), kept in the session, sent to the front end
// and stored in `brain_users`.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/record.h"

namespace zyq {

// Its single member is optional, so an empty address object reads with country unset; the same
// holds for EducationDto and for every CampaignDto member.
struct AddressDto {
  std::optional<std::string> country;
};

struct EducationDto {
  std::optional<std::string> university;
};

struct CampaignDto {
  std::optional<std::string> campaign;
  std::optional<std::string> source;
  std::optional<std::string> medium;
  std::optional<std::string> term;
  std::optional<std::string> content;
};

// The campaign key is required, so an auxiliary object without it fails to read even though every
// member inside campaign is optional.
struct AuxiliaryDto {
  CampaignDto campaign;
};

// id is the only required text; verified and approved are plain booleans that must be present, and
// the three nested objects are required as well.
struct UserProfileDto {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> telephone;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::optional<std::string> full_name;
  std::optional<std::string> gender;
  std::optional<std::string> date_created;  // as BRAIN sends it, never parsed
  std::optional<std::string> date_verified;
  std::optional<std::string> date_approved;
  bool verified = false;
  bool approved = false;
  AddressDto address;
  EducationDto education;
  AuxiliaryDto auxiliary;
  std::optional<std::string> genius_level;
};

Result<UserProfileDto> read_user_profile(std::string_view body);

// All sixteen keys in declaration order, absent texts as null, nested objects in full.
void write_user_profile(const UserProfileDto& profile, std::string& out);

}  // namespace zyq

template <>
struct zyq::json::RecordSpec<zyq::AddressDto> {
  static constexpr std::string_view name = "AddressDto";
  static constexpr auto fields = std::make_tuple(optional_field("country", &AddressDto::country));
};

template <>
struct zyq::json::RecordSpec<zyq::EducationDto> {
  static constexpr std::string_view name = "EducationDto";
  static constexpr auto fields =
      std::make_tuple(optional_field("university", &EducationDto::university));
};

template <>
struct zyq::json::RecordSpec<zyq::CampaignDto> {
  using R = CampaignDto;
  static constexpr std::string_view name = "CampaignDto";
  static constexpr auto fields = std::make_tuple(
      optional_field("campaign", &R::campaign), optional_field("source", &R::source),
      optional_field("medium", &R::medium), optional_field("term", &R::term),
      optional_field("content", &R::content));
};

template <>
struct zyq::json::RecordSpec<zyq::AuxiliaryDto> {
  static constexpr std::string_view name = "AuxiliaryDto";
  static constexpr auto fields =
      std::make_tuple(required_field("campaign", &AuxiliaryDto::campaign));
};

template <>
struct zyq::json::RecordSpec<zyq::UserProfileDto> {
  using R = UserProfileDto;
  static constexpr std::string_view name = "UserProfileDto";
  // The entry order here fixes the key order of the written profile; reordering these entries
  // changes the output text.
  static constexpr auto fields = std::make_tuple(
      required_field("id", &R::id), optional_field("email", &R::email),
      optional_field("telephone", &R::telephone), optional_field("firstName", &R::first_name),
      optional_field("lastName", &R::last_name), optional_field("fullName", &R::full_name),
      optional_field("gender", &R::gender), optional_field("dateCreated", &R::date_created),
      optional_field("dateVerified", &R::date_verified),
      optional_field("dateApproved", &R::date_approved), required_field("verified", &R::verified),
      required_field("approved", &R::approved), required_field("address", &R::address),
      required_field("education", &R::education), required_field("auxiliary", &R::auxiliary),
      optional_field("geniusLevel", &R::genius_level));
};
