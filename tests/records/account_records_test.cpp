/*
 * Checks the readers for the authentication and user-profile responses against the strict reading
 * rules: required fields, exact types, duplicate keys, null where a struct is expected, and the
 * array form, in which a struct is given as a list of its fields in order. check_reads runs a
 * table against the reader passed last. Each row gives a name, a body, the expected error text and
 * the field path the error should name, and an empty error text marks a body that must read. The
 * profile is also read from a recorded answer and written back for comparison with a second
 * fixture, and a default profile is written to show the full output shape.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "records/read_cases.h"
#include "wqb/dto/authentication.h"
#include "wqb/dto/user_profile.h"

namespace zyq {
namespace {

using testing_records::check_reads;
using testing_records::fixture;

TEST(Authentication, Reads) {
  auto auth = read_authentication_response(
      R"({"user":{"id":"AB1"},"token":{"expiry":14400},"permissions":["CONSULTANT","TEAM"],)"
      R"("links":{"self":"/authentication"}})");
  ASSERT_TRUE(auth.ok()) << auth.error().full();
  EXPECT_EQ(auth->user.id, "AB1");
  // Expiry is read as a floating-point value, so 14400 compares equal to 14400.0.
  EXPECT_EQ(auth->token.expiry, 14400.0);
  EXPECT_EQ(auth->permissions, (std::vector<std::string>{"CONSULTANT", "TEAM"}));

  // The array form takes user, token and permissions in that order, with token itself as a
  // one-element list. "user twice" fails on the duplicate even though token and permissions are
  // also missing, so a duplicate is found before missing fields are checked.
  check_reads(
      {
          {"fraction, empty permissions",
           R"({"user":{"id":"A"},"token":{"expiry":14400.5},"permissions":[]})", "", ""},
          {"array form", R"([{"id":"A"},[14400],["X"]])", "", ""},
          {"empty object", "{}", "missing field `user`", ""},
          {"no permissions", R"({"user":{"id":"A"},"token":{"expiry":1}})",
           "missing field `permissions`", ""},
          {"permissions null", R"({"user":{"id":"A"},"token":{"expiry":1},"permissions":null})",
           "invalid type: null, expected a sequence", "permissions"},
          {"numeric id", R"({"user":{"id":5},"token":{"expiry":1},"permissions":[]})",
           "expected a string", "user.id"},
          {"quoted expiry", R"({"user":{"id":"A"},"token":{"expiry":"14400"},"permissions":[]})",
           "expected f64", "token.expiry"},
          {"user twice", R"({"user":{"id":"A"},"user":{"id":"B"}})", "duplicate field `user`", ""},
          {"token null", R"({"user":{"id":"A"},"token":null,"permissions":[]})",
           "expected struct TokenDto", "token"},
          {"short array", R"([{"id":"A"},[1]])",
           "invalid length 2, expected struct AuthenticationResponseDto with 3 elements", ""},
          {"token array empty", R"([{"id":"A"},[],[]])",
           "invalid length 0, expected struct TokenDto with 1 element", "token"},
          {"bad utf-8", "{\"user\":{\"id\":\"\xff\"}}", "invalid unicode code point", ""},
          {"trailing text", R"({"user":{"id":"A"},"token":{"expiry":1},"permissions":[]} x)",
           "trailing characters", ""},
      },
      read_authentication_response);
}

TEST(UserProfile, RealAnswerReadsAndWritesBack) {
  auto profile = read_user_profile(fixture("user_profile.json"));
  ASSERT_TRUE(profile.ok()) << profile.error().full();
  EXPECT_EQ(profile->address.country, "CN");
  EXPECT_FALSE(profile->education.university.has_value());
  EXPECT_EQ(profile->auxiliary.campaign.source, "web");
  std::string out;
  write_user_profile(*profile, out);
  // Writing the read profile must reproduce the written fixture exactly.
  EXPECT_EQ(out, fixture("user_profile.written.json"));
}

TEST(UserProfile, ReadRules) {
  // Shared start holding the three scalar fields, so each row only varies the nested parts.
  const std::string head = R"({"id":"U","verified":true,"approved":true,)";
  // In "country null", auxiliary is a one-element list that holds the campaign as a five-element
  // list of nulls, which reads; a one-element campaign list fails on its length.
  check_reads(
      {
          {"minimal", head + R"("address":{},"education":{},"auxiliary":{"campaign":{}}})", "", ""},
          {"no auxiliary", head + R"("address":{},"education":{}})", "missing field `auxiliary`",
           ""},
          {"auxiliary null", head + R"("address":{},"education":{},"auxiliary":null})",
           "expected struct AuxiliaryDto", "auxiliary"},
          {"auxiliary empty", head + R"("address":{},"education":{},"auxiliary":{}})",
           "missing field `campaign`", "auxiliary"},
          {"address null", head + R"("address":null,"education":{},"auxiliary":{"campaign":{}}})",
           "expected struct AddressDto", "address"},
          {"no verified",
           R"({"id":"U","approved":true,"address":{},"education":{},"auxiliary":{"campaign":{}}})",
           "missing field `verified`", ""},
          {"verified text",
           R"({"id":"U","verified":"true","approved":true,"address":{},"education":{},"auxiliary":{"campaign":{}}})",
           "expected a boolean", "verified"},
          {"numeric id",
           R"({"id":12345,"verified":true,"approved":true,"address":{},"education":{},"auxiliary":{"campaign":{}}})",
           "expected a string", "id"},
          {"country null", head + R"("address":{"country":null},"education":{},"auxiliary":[[null,null,null,null,null]]})",
           "", ""},
          {"verified twice", head + R"("verified":false})", "duplicate field `verified`", ""},
          {"campaign array short", head + R"("address":{},"education":{},"auxiliary":[[null]]})",
           "invalid length 1, expected struct CampaignDto with 5 elements", "auxiliary.campaign"},
      },
      read_user_profile);

  // A default profile writes every field: id as an empty string, the booleans false, optional text
  // null, and address, education and auxiliary.campaign as objects of nulls.
  UserProfileDto empty;
  std::string out;
  write_user_profile(empty, out);
  EXPECT_EQ(out,
            R"({"id":"","email":null,"telephone":null,"firstName":null,"lastName":null,)"
            R"("fullName":null,"gender":null,"dateCreated":null,"dateVerified":null,)"
            R"("dateApproved":null,"verified":false,"approved":false,"address":{"country":null},)"
            R"("education":{"university":null},"auxiliary":{"campaign":{"campaign":null,)"
            R"("source":null,"medium":null,"term":null,"content":null}},"geniusLevel":null})");
}

}  // namespace
}  // namespace zyq
