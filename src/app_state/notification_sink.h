#pragma once
// Where starters hand their events. `deliver` returns at once: an implementation that
// talks to the network does so on a task of its own, and its outcome never reaches the
// starter. Declared beside the state that holds it; the Feishu room implements it and
// tests install a recording sink.

#include "app_state/notification_event.h"

namespace zyq::notifications {

class NotificationSink {
public:
  virtual ~NotificationSink() = default;
  virtual void deliver(NotificationEvent event) = 0;
};

}  // namespace zyq::notifications
