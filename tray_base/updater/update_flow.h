// The application's update check: in the background every 24 hours, and on demand.
#pragma once

#include "shell/shell.h"

namespace tray {

// Starts the thread "updater" that checks at once and then every 24 hours. A thread that
// cannot be started is not reported.
void start_update_thread(shell::App& app);

// Starts an on-demand (interactive) check as background work; returns at once.
void start_interactive_check(shell::App& app);

}  // namespace tray
