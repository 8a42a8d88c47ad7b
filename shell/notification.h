// Desktop notifications and their actions.
#pragma once

#include "shell/types.h"

namespace shell {

struct NotificationAction {
  std::string id;     // handed to on_action
  std::string label;  // the button's text
};

struct NotificationSpec {
  std::string title;
  std::string body;  // plain text
  std::vector<NotificationAction> actions;
  // Runs on the event-loop thread with the id of the action the user chose. Never runs when the
  // notification service shows no actions (the notification is shown without them) or when the
  // notification is dismissed.
  std::function<void(const std::string& action_id)> on_action;
};

}  // namespace shell
