/*
 * Builds the shared AppState from start-up settings; every other member keeps its default, so
 * brain_session and notifications start null.
 */
#include "app_state/app_state.h"

namespace zyq {

std::shared_ptr<AppState> make_app_state(BrainApiConfig brain_api, std::string app_api_base_url,
                                         AppStorage storage) {
  auto state = std::make_shared<AppState>();
  state->brain_api = std::move(brain_api);
  state->app_api_base_url = std::move(app_api_base_url);
  state->storage = std::move(storage);
  return state;
}

}  // namespace zyq
