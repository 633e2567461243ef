#pragma once
// The two community group lookups of the maker service: the consultants' group and the
// gold-tier group, each answering the group's entry with a code to scan.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app_api/envelope.h"
#include "base/result.h"

namespace zyq::app_api {

inline constexpr std::string_view kMasterGroupPath = "/wechatGroup/getMasterGroupQr";
inline constexpr std::string_view kGoldGroupPath = "/wechatGroup/getGoldGroupQr";
// The service knows the gold tier by this spelling, whatever level the input names.
inline constexpr std::string_view kGoldUserLevel = "GLOD";

struct GoldGroupQrLookupInput {
  std::string user_level;  // read, then dropped
  std::int64_t points = 0;
};

struct GoldGroupQrRequest {
  std::string wq_user_id;
  std::int64_t points = 0;
  std::string user_level;
};

struct GoldGroupQrInfo {
  std::int64_t group_id = 0;
  std::string group_name;
  std::string qr_url;
};

// The caller's side of one lookup: where the service is, who asks and when.
struct GroupLookupContext {
  AppApiSettings settings;
  std::string client_version;
  std::chrono::system_clock::time_point now;
  std::optional<std::string> token;
  std::optional<std::string> operator_id;
};

// "client_time": UTC, fraction only when not zero, "Z"; nullopt outside years 0..9999.
std::optional<std::string> format_client_time(std::chrono::system_clock::time_point now);

Result<GoldGroupQrInfo> get_master_group_qr(const GroupLookupContext& context);
// `wq_user_id` is the signed-in BRAIN user's id; an empty one is refused before any call.
Result<GoldGroupQrInfo> get_gold_group_qr(const GroupLookupContext& context,
                                          const GoldGroupQrLookupInput& input,
                                          const std::optional<std::string>& wq_user_id);

}  // namespace zyq::app_api

namespace zyq::json {

template <>
struct RecordSpec<app_api::GoldGroupQrLookupInput> {
  using R = app_api::GoldGroupQrLookupInput;
  static constexpr std::string_view name = "GoldGroupQrLookupInput";
  static constexpr auto fields = std::make_tuple(required_field("userLevel", &R::user_level),
                                                 required_field("points", &R::points));
};

template <>
struct RecordSpec<app_api::GoldGroupQrRequest> {
  using R = app_api::GoldGroupQrRequest;
  static constexpr std::string_view name = "GoldGroupQrRequest";
  static constexpr auto fields = std::make_tuple(required_field("wqUserId", &R::wq_user_id),
                                                 required_field("points", &R::points),
                                                 required_field("userLevel", &R::user_level));
};

template <>
struct RecordSpec<app_api::GoldGroupQrInfo> {
  using R = app_api::GoldGroupQrInfo;
  static constexpr std::string_view name = "GoldGroupQrInfo";
  static constexpr auto fields = std::make_tuple(required_field("groupId", &R::group_id),
                                                 required_field("groupName", &R::group_name),
                                                 required_field("qrUrl", &R::qr_url));
};

}  // namespace zyq::json
