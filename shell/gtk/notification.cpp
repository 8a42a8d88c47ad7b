#include "shell/gtk/notification.h"

namespace shell::gtk {

Status show_notification(const std::string&, const std::string&, const std::string&) {
  return err("notifications are not available yet");
}

}  // namespace shell::gtk
