// Rules every backend of the platform interface follows, kept once and called by each of them
// (shell/gtk and shell/fake), so that the two cannot drift apart. Pure rules are functions over
// values; the exit-request offer is the one piece that calls back into the application.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace shell {

// The error of a call that may wait on the engine (navigate, evaluate_script_result, cookies,
// set_cookies, delete_cookie, clear_browsing_data) made on the event-loop thread, which would
// wait for itself: "<op>: called on the event-loop thread".
Error loop_thread_refusal(std::string_view op);

// The reason given by every call that meets an event loop that has stopped: one refused before
// it was handed over, and one handed over whose answer never came because the loop stopped.
inline constexpr char kLoopStopped[] = "event loop stopped";

// That reason as an error of its kind (ErrorKind::LoopStopped).
inline Error loop_stopped_error() {
  return err(ErrorKind::LoopStopped, kLoopStopped);
}

// The scheme of an address in lower case (ASCII only), when it has one: a letter, then letters,
// digits, "+", "-" or ".", ended by ":". "HTTPS://x" has "https"; "index.html" has none.
std::optional<std::string> url_scheme(std::string_view address);

// Whether the opener hands `url` to the system: http, https, mailto and tel only.
bool opener_allows(std::string_view url);

// Whether App::open_url may go ahead: the opener plug-in is registered and the scheme of `url`
// is one it hands to the system. The error says which of the two failed.
Status opener_admits(bool opener_registered, std::string_view url);

// Whether App::open_file / App::show_in_folder may go ahead for `path`: the opener plug-in is
// registered, the path is absolute (on the system it runs on), holds no NUL and no "." or ".."
// component, and names an existing regular file that is not a link (looked at without following
// links).
Status saved_file_admits(bool opener_registered, std::string_view path);

// The scheme under which the web view serves the program's own start page (its page assets).
inline constexpr char kStartPageScheme[] = "zelvio";

// Whether the web view lets a navigation to `url` start: http, https, the program's own scheme
// (kStartPageScheme), about, data and blob. Any other scheme ("file:", "search-ms:", "ms-msdt:",
// "mailto:", none at all) is cancelled before it starts, so an engine that would hand such an
// address to another program never gets to. The program's own scheme is admitted here only as
// a scheme: which of its pages may open is the backend's own rule.
bool web_view_loads_scheme(std::string_view url);

// The address the web view loads for a window's first page: a path of the built-in start page
// ("index.html", "/index.html") becomes "zelvio://app/index.html"; an address with a scheme is
// kept as it is.
std::string first_page_address(std::string_view first_page);

// The built-in page shown in place of a failed load, and its address for `failure`:
// "zelvio://app/error.html?kind=unreachable|not-secure&reason=<words>&retry=<address>", every
// value percent-encoded (UTF-8 bytes other than letters, digits and "-._~").
inline constexpr char kErrorPage[] = "error.html";
std::string error_page_address(const LoadFailure& failure, const Language& lang = {});

// What a backend whose engine runs every document-start script in every frame registers for a
// script meant for the top frame only: the script inside "if (window.top === window) { ... }".
std::string top_frame_only_script(std::string_view source);

// Whether an icon image can be shown: empty (no image), or 1..1024 pixels a side with exactly
// four bytes a pixel. The error says what is wrong.
Status check_rgba(const RgbaImage& image);

// The window's shortcut a key press stands for, or nothing when the key goes to the page:
//   Ctrl+R, F5              Refresh         Ctrl+W  Close         Ctrl+Q  Quit
//   Ctrl+Plus, Ctrl+=       ZoomIn          Ctrl+Minus  ZoomOut   Ctrl+0  ZoomReset
//   F11                     FullScreen
// The keypad's Plus, Minus and 0 count as the others. Alt or a Super-like modifier never makes a
// shortcut (those combinations are the system's and the page's), and Shift only where the
// character needs it on many layouts: Ctrl+Plus and Ctrl+= are taken with Shift held or not;
// Ctrl+Shift+R, Ctrl+Shift+Minus, Shift+F5 and the like stay the page's.
std::optional<Shortcut> shortcut_for_key(const KeyPress& key);

// Whether destroying a window asks the application to exit (as a request from the system,
// without a code): it was the last window and no exit is under way yet.
bool last_window_asks_exit(std::size_t windows_left, bool exiting);

// A path that does not exist yet (nothing there, not even a dangling link): `path` itself, else
// "stem (N).ext" beside it (N from 1). UTF-8 paths.
std::string free_path_like(const std::string& path);

// Offers an exit request to the run-event callback (when there is one), on the event-loop
// thread. Answers whether the exit goes ahead, that is whether the callback did not prevent it.
bool offer_exit_request(App& app, const RunEventFn& on_run_event, std::optional<int> code);

}  // namespace shell
