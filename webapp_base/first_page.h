// The built-in loading page's first frame on screen.
//
// The session-restore task opens the service only after this page has loaded and been drawn: a
// navigation that starts before then (while it still loads, or in the moment between its load
// and its first frame) keeps the window empty until the service answers, and the user stares
// at nothing meanwhile.
#pragma once

#include <chrono>

#include "shell/shell.h"

namespace webapp {

// Registers the state; called once when the main window is created.
void track_first_page(shell::App& app);

// Called by the main web view's first-frame hook.
void mark_first_page_drawn(shell::App& app);

// Waits until the first page has been drawn, at most `bound`; returns at once when nothing tracks
// the first page (tests on the in-memory shell). Answers false when the wait ended because the
// application is shutting down (the calling task should end).
[[nodiscard]] bool wait_for_first_page(shell::App& app, std::chrono::milliseconds bound);

}  // namespace webapp
