// The application's update check: in the background every 24 hours, and on demand.
#pragma once

#include <optional>
#include <string>

#include "shell/shell.h"
#include "tray_base/updater/updater.h"

namespace tray {

// How the flow runs. The defaults are the product's; tests replace the updater's limits and
// target and say whether the build may install.
struct UpdateFlowOptions {
  // Whether what is found is installed; absent: as the build configuration says
  // (UpdaterSettings::can_install).
  std::optional<bool> can_install;
  updater::UpdaterOptions updater;
};

// Starts the task "updater" that checks at once and then every 24 hours. A task that cannot be
// started is not reported.
void start_update_thread(shell::App& app);
void start_update_thread(shell::App& app, UpdateFlowOptions options);

// Starts an on-demand (interactive) check as background work; returns at once.
void start_interactive_check(shell::App& app);
void start_interactive_check(shell::App& app, UpdateFlowOptions options);

// One background check, then 24 hours of sleep on the application's clock, again and again
// until the application shuts down.
void update_loop(shell::App& app, const UpdateFlowOptions& options);

// One check with its dialogs (when interactive), log lines and "updater:status" events; a newer
// release is downloaded and installed when the build may install.
void check_for_updates(shell::App& app, bool interactive, const UpdateFlowOptions& options = {});

// The payload of "updater:status": {"detail": ..., "status": ...} in that order.
shell::Json updater_status(const std::string& status, const std::optional<std::string>& detail);

// The path of the running program as the kernel reports it ("/proc/self/exe"), without the
// " (deleted)" mark it gets once a package upgrade has replaced the file.
std::string program_path_from_link(std::string link_text);

}  // namespace tray
