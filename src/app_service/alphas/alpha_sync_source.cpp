#include "app_service/alphas/alpha_sync_source.h"

#include "wqb/client/alpha.h"

namespace zyq::alphas {

AlphaSyncSource brain_alpha_sync_source(BrainClient client) {
  auto shared = std::make_shared<const BrainClient>(std::move(client));
  AlphaSyncSource source;
  source.list = [shared](const AlphaListRequest& req) -> Result<AlphaListSlice> {
    BrainAlphaListQuery query;
    query.limit = req.limit;
    query.offset = req.offset;
    query.order = req.order;
    query.date_created_after = req.date_created_after;
    query.date_created_before = req.date_created_before;
    ZYQ_TRY(auto page, fetch_alpha_list_page(*shared, query));
    AlphaListSlice slice;
    slice.count = page.count < 0 ? 0 : static_cast<std::uint64_t>(page.count);
    slice.results.reserve(page.results.size());
    for (auto& item : page.results) slice.results.push_back({std::move(item.id), std::move(item.date_created)});
    return slice;
  };
  source.detail = [shared](const std::string& alpha_id) { return get_alpha(*shared, alpha_id); };
  return source;
}

}  // namespace zyq::alphas
