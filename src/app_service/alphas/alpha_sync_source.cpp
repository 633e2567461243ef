/*
 * Turns a BrainClient into the two callbacks a synchronisation pulls from. `list` fetches one page
 * of the online alpha list and keeps only each alpha's id and creation date. `detail` fetches one
 * alpha and says whether a failure is worth another attempt. Both lambdas share one immutable copy
 * of the client through a shared_ptr, so every copy of the source uses the same limits. Any
 * failure whose text is still plain ASCII gets a Chinese lead sentence naming the step.
 */
#include "app_service/alphas/alpha_sync_source.h"

#include <algorithm>

#include "wqb/client/alpha.h"

namespace zyq::alphas {
namespace {

// Any byte at or above 0x80 means the message already holds non-ASCII (here Chinese) text.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_transport_failure(const Error& error) {
  const std::string& m = error.message();
  // Only these prefixes count as a network failure; every other failure is taken as an unreadable
  // answer.
  return m.starts_with("failed to call ") || m.starts_with("failed to read ");
}

// The user reads these texts: a failure that carries only the English chain gets a
// Chinese sentence in front of it (the chain stays beneath for the log).
Error in_chinese(Error error, const std::string& what) {
  // A message that already holds Chinese is returned unchanged, so a nested failure gets no second
  // lead sentence.
  if (!is_ascii(error.message())) return error;
  // A transport failure gets the network-or-timeout cause; anything else gets the
  // unparseable-answer cause.
  const char* why = is_transport_failure(error)
                        ? "网络请求失败或超时"
                        : "Brain 返回的内容无法解析（可能被截断或不是有效的 JSON）";
  return std::move(error).context(what + "失败：" + why);
}

}  // namespace

AlphaSyncSource brain_alpha_sync_source(BrainClient client) {
  // Zero means unset: only unset limits take the synchronisation's values, and a caller's explicit
  // limits stay.
  if (client.call_limits.total_timeout.count() == 0)
    client.call_limits.total_timeout = kSyncCallTimeout;
  if (client.call_limits.stall_time.count() == 0)
    client.call_limits.stall_time = kSyncCallStallTime;
  auto shared = std::make_shared<const BrainClient>(std::move(client));
  AlphaSyncSource source;
  source.list = [shared](const AlphaListRequest& req) -> Result<AlphaListSlice> {
    BrainAlphaListQuery query;
    query.limit = req.limit;
    query.offset = req.offset;
    query.order = req.order;
    query.date_created_after = req.date_created_after;
    query.date_created_before = req.date_created_before;
    auto fetched = fetch_alpha_list_page(*shared, query);
    if (!fetched.ok()) return in_chinese(std::move(fetched).error(), "拉取线上 Alpha 列表");
    BrainAlphaListPage& page = *fetched;
    AlphaListSlice slice;
    // A negative count is clamped to 0 before the unsigned cast, which would otherwise wrap it to
    // a huge number.
    slice.count = page.count < 0 ? 0 : static_cast<std::uint64_t>(page.count);
    slice.results.reserve(page.results.size());
    for (auto& item : page.results)
      slice.results.push_back({std::move(item.id), std::move(item.date_created)});
    return slice;
  };
  source.detail = [shared](const std::string& alpha_id) -> AlphaDetailAnswer {
    const std::string what = "拉取 Alpha " + alpha_id + " 详情";
    auto response = send_get_alpha(*shared, alpha_id);
    if (!response.ok()) return {in_chinese(std::move(response).error(), what), true};
    const std::uint16_t status = response->status;
    if (status < 200 || status > 299) {
      // BRAIN refusing this alpha will refuse it again; a busy or broken server may not.
      const bool retryable = status >= 500 || status == 408 || status == 429;
      return {read_get_alpha_answer(*response, alpha_id)
                  .context(what + "失败：接口返回异常状态（HTTP " + std::to_string(status) + "）"),
              retryable};
    }
    auto alpha = read_get_alpha_answer(*response, alpha_id);
    // An answer that arrived but cannot be read counts as retryable.
    if (!alpha.ok()) return {in_chinese(std::move(alpha).error(), what), true};
    return {std::move(alpha), true};
  };
  return source;
}

}  // namespace zyq::alphas
