#pragma once
// The Feishu side of the notification sink: events are sent from the worker pool, by a
// few senders at once; each send loads the settings anew, stays silent when the address
// or the secret is empty or the kind is switched off, and otherwise posts the event's
// card. The starter never waits and never learns the outcome.

#include <memory>

#include "app_state/app_storage.h"
#include "app_state/notification_sink.h"
#include "notifications/feishu_webhook.h"

namespace zyq {
class WorkerPool;
}

namespace zyq::notifications {

enum class NotifyOutcome { skipped, sent, failed };

// The whole notification of one event, on the calling thread. A failed post is logged
// with the error chain (never the secret, the signature or the address, which holds
// the robot's token); every other early end is silent.
NotifyOutcome notify_feishu_event(const AppStorage& storage, const NotificationEvent& event,
                                  const FeishuPostOptions& options = {});

// The pool must outlive the sink's use (App declares the pool after the state it serves).
std::shared_ptr<NotificationSink> make_feishu_notification_sink(WorkerPool& pool,
                                                                AppStorage storage,
                                                                FeishuPostOptions options = {});

}  // namespace zyq::notifications
