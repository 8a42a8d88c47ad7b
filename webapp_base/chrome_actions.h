// The window-chrome actions: the page's chrome bar asks for Refresh, Minimize, Maximize and
// Close by navigating to an action address on its own origin; the navigation hook recognises
// the address, cancels it and carries the action out here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace webapp {

// The path prefix of every action address; the action name follows it.
inline constexpr std::string_view CHROME_PATH = "/__zelvio_win_chrome__/";

// The action an address asks for ("close", "refresh", "minimize" or "maximize", exactly as
// written), or nothing when the address is an ordinary one.
std::optional<std::string> chrome_action_from_url(std::string_view address);

// Carries out an action found by chrome_action_from_url. Runs inside a web-view hook on the
// event-loop thread and never blocks it: window changes are posted to the event loop, and the
// refresh navigation (to `start_url_copy`) runs on a short-lived thread of its own.
void perform_chrome_action(shell::App& app, const std::string& action, std::string start_url_copy);

}  // namespace webapp
