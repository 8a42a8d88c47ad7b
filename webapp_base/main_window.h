// The one window "main" and its web view: parameters, scripts and the four hooks.
#pragma once

#include <memory>
#include <string>

#include "shell/shell.h"

namespace webapp {

class SharedStartUrl;

// The user agent the service sees: the vendor's desktop browser.
inline constexpr const char* DESKTOP_USER_AGENT =
    "Mozilla/5.0 (Corvane Desktop; Intel Corvane OS 14_7_2) CorvaneWebKit/618.4.9 (KHTML, like "
    "Gecko) Version/26.0 Corvane/618.4.9";

// The web view's data folder: "webview" in the application data folder, or under "." when that
// folder cannot be resolved.
std::string web_view_data_folder(shell::App& app);

// The window description with its scripts and hooks (exposed for tests).
shell::WindowSpec main_window_spec(shell::App& app, const std::string& title,
                                   std::shared_ptr<SharedStartUrl> start_url);

// Creates the hidden main window with its web view and applies the post-creation styling.
shell::Result<shell::Window*> create_main_window(shell::App& app, const std::string& title,
                                                 std::shared_ptr<SharedStartUrl> start_url);

}  // namespace webapp
