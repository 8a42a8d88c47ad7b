// Desktop notifications of the GTK backend.
#pragma once

#include <string>

#include "shell/shell.h"

namespace shell::gtk {

// Shows a desktop notification with the actions it is given (App::notify gives them only where
// the service shows actions). Event-loop thread only; the action callback runs there too.
Status show_notification(const std::string& app_name, NotificationSpec spec);
inline Status show_notification(const std::string& app_name, const std::string& title,
                                const std::string& body) {
  return show_notification(app_name, NotificationSpec{title, body, {}, {}});
}

// Whether the notification service announces "actions". Event-loop thread only.
bool notification_service_has_actions(const std::string& app_name);

}  // namespace shell::gtk
