// Desktop notifications of the GTK backend.
#pragma once

#include <string>

#include "shell/result.h"

namespace shell::gtk {

// Shows a desktop notification. Event-loop thread only.
Status show_notification(const std::string& app_name, const std::string& title,
                         const std::string& body);

}  // namespace shell::gtk
