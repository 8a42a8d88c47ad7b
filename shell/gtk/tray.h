// The status-area item (tray icon and menu) of the GTK backend.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace shell::gtk {

// Creates and shows the status-area item. Event-loop thread only. Handlers in `spec` are called
// on the event-loop thread with `app`.
Result<std::unique_ptr<TrayIcon>> create_tray_icon(App& app, TraySpec spec);

}  // namespace shell::gtk
