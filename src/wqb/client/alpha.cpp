/*
 * Builds and sends the BRAIN requests for alphas and turns their answers into records.
 * Single-alpha calls check the id, percent-encode it into "/alphas/<id>" and send through
 * send_with_expiry_rule. An answer outside 2xx becomes an error named by a label such as "GET
 * /alphas/<id>". A list page gets its session first, builds its query from BrainAlphaListQuery,
 * and reports a failed status as a Chinese sentence plus a body summary. The mapping functions
 * pass wire records through unchanged.
 */
#include "wqb/client/alpha.h"

#include <charconv>
#include <cmath>

#include "base/white_space.h"
#include "json/writer.h"
#include "wqb/client/brain_session.h"

namespace zyq {

BrainAlpha map_alpha_item(AlphaItemDto item) { return item; }

std::vector<BrainAlphaCheck> map_alpha_checks(std::vector<AlphaCheckDto> checks) { return checks; }

http::Request write_alpha_patch_body(const BrainSession&, const std::string& url,
                                     const BrainAlphaPatch& patch) {
  std::string body = "{";
  bool first = true;
  // Writes the comma before every key but the first, so any subset of fields yields valid JSON; an
  // empty patch gives "{}".
  const auto key = [&](std::string_view k) {
    if (!first) body.push_back(',');
    first = false;
    json::write_string(body, k);
    body.push_back(':');
  };
  if (patch.category) {
    key("category");
    if (*patch.category) {
      json::write_string(body, **patch.category);
    } else {
      json::write_null(body);
    }
  }
  if (patch.description) {
    // The description is nested: {"regular":{"description":"..."}}.
    key("regular");
    body += "{\"description\":";
    json::write_string(body, *patch.description);
    body.push_back('}');
  }
  if (patch.name) {
    key("name");
    json::write_string(body, *patch.name);
  }
  if (patch.color) {
    key("color");
    json::write_string(body, *patch.color);
  }
  // Example: name "x" and tags {"a","b"} give {"name":"x","tags":["a","b"]}; an empty tag list is
  // sent as [].
  if (patch.tags) {
    key("tags");
    body.push_back('[');
    for (std::size_t i = 0; i < patch.tags->size(); ++i) {
      if (i) body.push_back(',');
      json::write_string(body, (*patch.tags)[i]);
    }
    body.push_back(']');
  }
  body.push_back('}');
  return http::Request{"PATCH", url, {{"content-type", "application/json"}}, std::move(body)};
}

namespace {

Result<BrainAlpha> read_alpha_response(const BrainResponse& response, const std::string& label) {
  // Only 200 to 299 is accepted; the error carries the label but not the body.
  if (response.status < 200 || response.status > 299)
    return make_error(label + " returned error status");
  ZYQ_TRY(AlphaItemDto item, read_alpha_item_from_value(response.body, label));
  return map_alpha_item(std::move(item));
}

Result<BrainResponse> send_alpha_call(const BrainClient& client, const std::string& alpha_id,
                                      const std::string& label, const BrainRequestBuilder& build) {
  // A refused id fails before any request is built or sent.
  ZYQ_TRY_STATUS(check_path_id(alpha_id, label));
  return send_with_expiry_rule(client, label, build);
}

Result<BrainAlpha> alpha_call(const BrainClient& client, const std::string& alpha_id,
                              const std::string& label, const BrainRequestBuilder& build) {
  ZYQ_TRY(BrainResponse response, send_alpha_call(client, alpha_id, label, build));
  return read_alpha_response(response, label);
}

std::string alpha_url(const BrainClient& client, const std::string& alpha_id) {
  // The id is encoded as one path segment, so characters such as '/' cannot add path levels;
  // labels keep the raw id.
  return brain_url(client, "/alphas/" + http::percent_encode_path_segment(alpha_id));
}

}  // namespace

// Shared by send_get_alpha and read_get_alpha_answer so both halves report under the same label.
static std::string get_alpha_label(const std::string& alpha_id) {
  return "GET /alphas/" + alpha_id;
}

Result<BrainResponse> send_get_alpha(const BrainClient& client, const std::string& alpha_id) {
  const std::string url = alpha_url(client, alpha_id);
  return send_alpha_call(client, alpha_id, get_alpha_label(alpha_id), [&](const BrainSession&) {
    return http::Request{"GET", url, {}, ""};
  });
}

Result<BrainAlpha> read_get_alpha_answer(const BrainResponse& response,
                                         const std::string& alpha_id) {
  return read_alpha_response(response, get_alpha_label(alpha_id));
}

Result<BrainAlpha> get_alpha(const BrainClient& client, const std::string& alpha_id) {
  ZYQ_TRY(BrainResponse response, send_get_alpha(client, alpha_id));
  return read_get_alpha_answer(response, alpha_id);
}

Result<BrainAlpha> patch_alpha(const BrainClient& client, const std::string& alpha_id,
                               const BrainAlphaPatch& patch) {
  const std::string url = alpha_url(client, alpha_id);
  return alpha_call(
      client, alpha_id, "PATCH /alphas/" + alpha_id,
      [&](const BrainSession& session) { return write_alpha_patch_body(session, url, patch); });
}

// NaN and infinities get fixed spellings because fixed-format to_chars is not used for them.
// Otherwise to_chars with no precision gives the shortest round-trip digits: 1.25 gives "1.25",
// 1e20 gives "100000000000000000000". 400 bytes holds the longest fixed-notation double.
std::string query_float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

http::QueryPairs alpha_list_query_pairs(const BrainAlphaListQuery& q) {
  // limit and offset are always sent first; each optional filter follows only when set, in this
  // fixed order.
  http::QueryPairs pairs{{"limit", std::to_string(q.limit)}, {"offset", std::to_string(q.offset)}};
  const auto text = [&](const char* key, const std::optional<std::string>& v) {
    if (v) pairs.emplace_back(key, *v);
  };
  text("stage", q.stage);
  text("order", q.order);
  text("settings.region", q.region);
  text("settings.universe", q.universe);
  if (q.delay) pairs.emplace_back("settings.delay", std::to_string(*q.delay));
  text("settings.instrumentType", q.instrument_type);
  text("status", q.status);
  if (q.hidden) pairs.emplace_back("hidden", *q.hidden ? "true" : "false");
  text("tag", q.tag);
  // The comparison is part of the key, giving a pair such as "is.sharpe>=" with "1.5".
  if (q.min_is_sharpe) pairs.emplace_back("is.sharpe>=", query_float_text(*q.min_is_sharpe));
  if (q.min_is_fitness) pairs.emplace_back("is.fitness>=", query_float_text(*q.min_is_fitness));
  text("dateCreated>", q.date_created_after);
  text("dateCreated<", q.date_created_before);
  return pairs;
}

std::string summarize_response_body(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::uint32_t cp = kInvalidCodePoint;
    // A character that does not decode keeps its bytes unchanged; only decoded White_Space becomes
    // a space, so "a\r\nb" becomes "a  b".
    const std::size_t len = decode_utf8_at(body, pos, cp);
    if (cp != kInvalidCodePoint && is_white_space(cp)) {
      out.push_back(' ');
    } else {
      out.append(body.substr(pos, len));
    }
    pos += len;
  }
  constexpr std::size_t kMaxSummaryBytes = 240;
  if (out.size() <= kMaxSummaryBytes) return out;
  // Advances whole characters while they fit. If a 3-byte character starts at byte 239, it would
  // end past 240, so the cut is 239.
  std::size_t cut = 0;
  while (cut < out.size()) {
    std::uint32_t cp = kInvalidCodePoint;
    const std::size_t len = decode_utf8_at(out, cut, cp);
    if (cut + len > kMaxSummaryBytes) break;
    cut += len;
  }
  return out.substr(0, cut) + "...";
}

std::string alpha_list_error_message(std::uint16_t status, std::string_view body) {
  std::string suffix;
  // A blank or all-white-space body adds no summary.
  if (!trim_white_space(body).empty()) suffix = "；响应摘要：" + summarize_response_body(body);
  const std::string code = std::to_string(status);
  std::string sentence;
  if (status == 401) {
    sentence =
        "拉取线上 Alpha 列表失败：Brain 登录状态已失效（HTTP 401），请重新验证 Brain 账号后再试";
  } else if (status == 403) {
    // Only ASCII A to Z are lowered, so UTF-8 bytes stay intact. The Chinese phrase is searched in
    // the original body.
    std::string lower(body);
    for (auto& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Either phrase makes a 403 read as bad or expired credentials; any other 403 reads as missing
    // permission.
    if (lower.find("authentication credentials") != std::string::npos ||
        body.find("不正确的身份认证信息") != std::string_view::npos) {
      sentence =
          "拉取线上 Alpha 列表失败：Brain 登录凭证无效或已过期（HTTP 403），请重新验证 Brain "
          "账号后再试";
    } else {
      sentence = "拉取线上 Alpha 列表失败：当前 Brain 账号暂时没有访问该列表的权限（HTTP 403）";
    }
  } else if (status == 429) {
    sentence =
        "拉取线上 Alpha 列表失败：Brain 接口触发限流（HTTP 429），工具稍后会自动重试其他分页";
  } else if (status >= 500 && status <= 599) {
    sentence = "拉取线上 Alpha 列表失败：Brain 服务器暂时异常（HTTP " + code +
               "），工具稍后会自动重试其他分页";
  } else {
    sentence = "拉取线上 Alpha 列表失败：接口返回异常状态（HTTP " + code + "）";
  }
  return sentence + suffix;
}

Result<BrainAlphaListPage> fetch_alpha_list_page(const BrainClient& client,
                                                 const BrainAlphaListQuery& query) {
  const std::string label = "GET /users/self/alphas";
  // The session is obtained before the URL is built, and that same session is handed to
  // send_with_expiry_rule_on.
  ZYQ_TRY(BrainSessionPtr session, session_for_call(client));
  const std::string url =
      http::with_query(brain_url(client, "/users/self/alphas"), alpha_list_query_pairs(query));
  // Checks that the built URL has an origin before sending; a failure is reported as a
  // request-building error.
  if (auto origin = http::url_origin(url); !origin.ok())
    return std::move(origin).error().context("failed to build " + label + " request");
  ZYQ_TRY(BrainResponse response,
          send_with_expiry_rule_on(client, std::move(session), label, [&](const BrainSession&) {
            return http::Request{"GET", url, {}, ""};
          }));
  if (response.status < 200 || response.status > 299)
    return make_error(alpha_list_error_message(response.status, response.body));
  auto parsed = json::read_json_text<AlphaListResponseDto>(response.body);
  if (!parsed.ok())
    return std::move(parsed).error().context("failed to parse " + label + " response");
  BrainAlphaListPage page{parsed->count, std::move(parsed->next), std::move(parsed->previous), {}};
  page.results.reserve(parsed->results.size());
  for (auto& item : parsed->results) {
    // The five free-form members are dropped from every list item, so list records never carry
    // them even when BRAIN sends them.
    item.competitions.reset();
    item.themes.reset();
    item.pyramids.reset();
    item.pyramid_themes.reset();
    item.team.reset();
    page.results.push_back(map_alpha_item(std::move(item)));
  }
  return page;
}

}  // namespace zyq
