#pragma once
// Calls on the signed-in user's alphas: one alpha's detail and update, and a page of the
// alpha list; the Chinese sentence of a failed page and the one-line body summary.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "http/client.h"
#include "http/url.h"
#include "json/record.h"
#include "wqb/client/brain_client.h"
#include "wqb/dto/alpha_item.h"

namespace zyq {

struct BrainSession;

// The application's alpha and check records are the wire records themselves: every value
// and every order is kept as BRAIN sent it.
using BrainAlpha = AlphaItemDto;
using BrainAlphaCheck = AlphaCheckDto;
// An alpha of a list page: the five free-form members (competitions, themes, pyramids,
// pyramidThemes, team) are always absent.
using BrainAlphaListItem = AlphaItemDto;

BrainAlpha map_alpha_item(AlphaItemDto item);
std::vector<BrainAlphaCheck> map_alpha_checks(std::vector<AlphaCheckDto> checks);

struct BrainAlphaPatch {
  // Absent: "category" is not sent, so renaming or tagging never clears it on BRAIN.
  // Present and empty: sent as null (the caller clears it).
  std::optional<std::optional<std::string>> category;
  std::optional<std::string> description;
  std::optional<std::string> name;
  std::optional<std::string> color;
  std::optional<std::vector<std::string>> tags;
};

// The PATCH request with its compact JSON body.
http::Request write_alpha_patch_body(const BrainSession& session, const std::string& url,
                                     const BrainAlphaPatch& patch);

Result<BrainAlpha> get_alpha(const BrainClient& client, const std::string& alpha_id);
// get_alpha in its two halves, for a caller that judges the answer's status itself
// (the synchronisation tries a 5xx again, not a refusal).
Result<BrainResponse> send_get_alpha(const BrainClient& client, const std::string& alpha_id);
Result<BrainAlpha> read_get_alpha_answer(const BrainResponse& response,
                                         const std::string& alpha_id);
Result<BrainAlpha> patch_alpha(const BrainClient& client, const std::string& alpha_id,
                               const BrainAlphaPatch& patch);

struct BrainAlphaListQuery {
  std::uint64_t limit = 0;
  std::uint64_t offset = 0;
  std::optional<std::string> stage;
  std::optional<std::string> order;
  std::optional<std::string> region;
  std::optional<std::string> universe;
  std::optional<std::int32_t> delay;
  std::optional<std::string> instrument_type;
  std::optional<std::string> status;
  std::optional<bool> hidden;
  std::optional<std::string> tag;
  std::optional<double> min_is_sharpe;
  std::optional<double> min_is_fitness;
  std::optional<std::string> date_created_after;
  std::optional<std::string> date_created_before;
};

struct AlphaListResponseDto {
  std::int64_t count = 0;
  std::optional<std::string> next;
  std::optional<std::string> previous;
  std::vector<AlphaItemDto> results;
};

struct BrainAlphaListPage {
  std::int64_t count = 0;
  std::optional<std::string> next;
  std::optional<std::string> previous;
  std::vector<BrainAlphaListItem> results;
};

// The query pairs of a page, in the order they are sent.
http::QueryPairs alpha_list_query_pairs(const BrainAlphaListQuery& query);

// A float as a query value: shortest round-trip decimal without exponent ("1", "1.25").
std::string query_float_text(double value);

Result<BrainAlphaListPage> fetch_alpha_list_page(const BrainClient& client,
                                                 const BrainAlphaListQuery& query);

// The Chinese sentence of a failed page, with "；响应摘要：" and the summary when the body
// is not blank.
std::string alpha_list_error_message(std::uint16_t status, std::string_view body);

// Every White_Space character becomes one space; cut to at most 240 bytes on a character
// boundary, then "...".
std::string summarize_response_body(std::string_view body);

}  // namespace zyq

template <>
struct zyq::json::RecordSpec<zyq::AlphaListResponseDto> {
  using R = AlphaListResponseDto;
  static constexpr std::string_view name = "AlphaListResponseDto";
  static constexpr auto fields = std::make_tuple(
      required_field("count", &R::count), optional_field("next", &R::next),
      optional_field("previous", &R::previous), required_field("results", &R::results));
};
