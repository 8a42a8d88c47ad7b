// Quitting: the before-quit hook (the session save) and the Quit sequence.
#pragma once

#include <chrono>

#include "shell/shell.h"
#include "tray_base/state.h"

namespace tray {

// How long a quit waits for the before-quit hook before it goes on without it.
inline constexpr std::chrono::seconds kBeforeQuitWait{5};

// Installs the hook, replacing (and releasing) any earlier one. Without TrayBaseState the hook
// is simply dropped.
void set_before_quit_hook(shell::App& app, BeforeQuitHook hook);

// Runs the installed hook on the thread "before-quit" and waits for it at most kBeforeQuitWait,
// measured on app.clock(). With consume the hook is taken out of its slot (it runs once);
// otherwise it stays installed. A hook still running when the wait ends keeps running on its
// own thread; it owns everything it touches, and its late completion is dropped.
void run_before_quit_hook(shell::App& app, bool consume);

// The tray's Quit: the exit's first step (App::begin_quit; a Quit that does not take it changes
// nothing), then QuitFlag set and the rest on the thread "quit" (hook, then finish_quit on the
// event loop). Returns at once.
void quit_application(shell::App& app);

// Destroys the main window, hides "main-tray" and asks the application to exit with 0.
void finish_quit(shell::App& app);

}  // namespace tray
