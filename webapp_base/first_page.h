// The built-in loading page's first complete load.
//
// The session-restore task opens the service only after this page has loaded: a navigation
// that starts while the loading page is still loading replaces it before it was ever painted,
// and the user would stare at an empty window until the service answers.
#pragma once

#include <chrono>

#include "shell/shell.h"

namespace webapp {

// Registers the state; called once when the main window is created.
void track_first_page(shell::App& app);

// Called by the main web view's page-load hook for every finished load.
void mark_first_page_loaded(shell::App& app);

// Waits until the first page has loaded, at most `bound`; returns at once when nothing tracks
// the first page (tests on the in-memory shell). Answers false when the wait ended because the
// application is shutting down (the calling task should end).
[[nodiscard]] bool wait_for_first_page(shell::App& app, std::chrono::milliseconds bound);

}  // namespace webapp
