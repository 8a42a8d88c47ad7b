// The application's update check: in the background every 24 hours, and on demand.
#pragma once

#include <chrono>
#include <cstdint>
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

// Background checks: one every 24 hours of wall-clock time (time asleep counts), looked for at
// least every kWakeInterval.
inline constexpr std::chrono::hours kCheckInterval{24};
inline constexpr std::chrono::minutes kWakeInterval{5};

// Whether the next check is due at `now`, the last one having been at `last_check` (both
// seconds since 1970 on the wall clock): 24 hours later, or at once when the clock was set back
// before the last check.
bool check_due(std::int64_t last_check, std::int64_t now);
// How long to sleep before looking again: until the check is due, at most kWakeInterval.
std::chrono::milliseconds wait_before_next_look(std::int64_t last_check, std::int64_t now);

// One background check, then checks whenever check_due says, until the application shuts down.
void update_loop(shell::App& app, const UpdateFlowOptions& options);

// One check with its dialogs (when interactive), log lines and "updater:status" events. A
// newer release found by a build that may install is announced in a notification whose
// "Install" button installs it (install_update on the task "update-install").
void check_for_updates(shell::App& app, bool interactive, const UpdateFlowOptions& options = {});

// Downloads, verifies and installs the offer; on success saves the session (QuitFlag set, the
// before-quit hook run) and restarts the application; on failure says so in a dialog, a log
// line and an "error" status, and the application runs on.
void install_update(shell::App& app, const updater::Updater& u, const updater::UpdateOffer& offer);

// The payload of "updater:status": {"detail": ..., "status": ...} in that order.
shell::Json updater_status(const std::string& status, const std::optional<std::string>& detail);

}  // namespace tray
