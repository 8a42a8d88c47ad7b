// The built-in loading page's first frame on screen.
//
// The session-restore task opens the service only after this page has loaded and been drawn: a
// navigation that starts before then (while it still loads, or in the moment between its load
// and its first frame) keeps the window empty until the service answers, and the user stares
// at nothing meanwhile. A window that draws nothing (hidden, as at a start in the tray, or
// minimised) has no frame to wait for: the page counts as settled as soon as it has loaded.
#pragma once

#include <chrono>

#include "shell/shell.h"

namespace webapp {

// Registers the state; called once when the main window is created.
void track_first_page(shell::App& app);

// Called by the main web view's first-frame hook, whether or not a frame was drawn.
void mark_first_page_settled(shell::App& app);

enum class FirstPageWait {
  Settled,      // drawn, or nothing can be drawn; also when nothing tracks the first page
  BoundPassed,  // no report within the bound
  Stopping,     // the application is shutting down: the calling task should end
};

// Waits until the first page has settled, at most `bound`.
[[nodiscard]] FirstPageWait wait_for_first_page(shell::App& app, std::chrono::milliseconds bound);

}  // namespace webapp
