#pragma once
// Fire and forget: hands the event to the state's sink, if one is installed.

#include "app_state/app_state.h"
#include "app_state/notification_event.h"

namespace zyq::notifications {

inline void send_event_notification(const AppState& state, NotificationEvent event) {
  if (auto sink = state.notifications) sink->deliver(std::move(event));
}

}  // namespace zyq::notifications
