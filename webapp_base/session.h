// The sign-in session: when the service's cookies move between the main web view and
// cookies.json, so that a user who signed in once stays signed in across restarts and signing
// out forgets the sign-in.
//
// Every task here is a task of the application (App::tasks) and may block on the engine;
// nothing blocks the event-loop thread. All waits go through the application's task runner, so
// they end when the application shuts down and the task ends with them.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "shell/shell.h"

namespace webapp {

using namespace std::chrono_literals;

// One wait before each restore attempt (31350 ms in all).
inline constexpr std::array<std::chrono::milliseconds, 10> kRestoreDelays = {
    50ms, 100ms, 200ms, 400ms, 800ms, 1600ms, 3200ms, 5000ms, 8000ms, 12000ms};
inline constexpr std::chrono::milliseconds kPollPeriod = 5000ms;
inline constexpr std::chrono::milliseconds kPauseAfterRestore = 300ms;
inline constexpr std::chrono::milliseconds kPauseAfterSignOutClear = 50ms;
inline constexpr std::chrono::milliseconds kSignInRedirectDelay = 200ms;

inline constexpr const char* kMainLabel = "main";

// The session's shared state, owned by the application (registered by init_session).
struct SessionState {
  // True while stored cookies are being applied or the session is being cleared; saves skip
  // then.
  std::atomic<bool> cookie_sync_busy{false};
  // Set by the first exit request that is held back to save the session; never cleared.
  std::atomic<bool> exit_guard{false};
  // Held across a whole save (capture and write), across the apply of a restore and across the
  // clearing at sign-out. Without it a save that captured the sign-in just before a sign-out
  // began could write it back after the file was emptied, and the user would be signed in
  // again at the next start. It also orders concurrent saves: the record of the written set
  // changes only after a write succeeded, so without it two saves could write one set twice, or
  // an older capture could land after a newer one. Never taken on the event-loop thread; taken
  // before the cookie record's lock.
  std::mutex sync;
};

// Registers SessionState and the record of the written cookie set (PersistedFingerprint) in the
// application's state; setup does this before anything that saves or restores.
void init_session(shell::App& app);
// The registered state; nothing before init_session.
std::shared_ptr<SessionState> session_state(shell::App& app);

// Starts an unnamed task of the application. When the thread cannot be created on the event-loop
// thread the process ends with status 101 after `failure_prefix` and the reason are logged (the
// hook or listener that asked for the task has no way to report it). While the application shuts
// down the task is dropped.
void start_task(shell::App& app, std::function<void()> fn, const std::string& failure_prefix);

enum class RestoreOutcome { Restored, NothingStored };

// One restore attempt: the stored cookies go into the web view, then the sign-in is checked.
shell::Result<RestoreOutcome> restore_cookies(shell::App& app, shell::WebView& view);
// Captures the web view's service cookies and stores them (skipped while busy).
shell::Status save_cookies(shell::App& app, shell::WebView& view);
// Removes the service's cookies and all browsing data, then empties the cookie file.
shell::Status clear_session_cookies(shell::App& app, shell::WebView& view);
// The before-quit hook body: saves the main web view's cookies; a failure is logged.
void persist_main_cookies(shell::App& app);

// Task bodies, run on the calling thread (the start_ functions below run them as tasks).
void run_session_restore(shell::App& app, const std::string& main_label,
                         const std::string& start_url);
void run_poll(shell::App& app);
void run_sign_out(shell::App& app, const std::string& start_url_copy);
void run_save_on_load(shell::App& app, const std::string& view_label);
void run_sign_in_redirect(shell::App& app, const std::string& start_url_copy);
void run_sign_in_window(shell::App& app, const std::string& address);

// Starts the session-restore task: up to ten attempts, then the service opens and the poll
// starts. An error means the task could not be started; start-up must not go on.
shell::Status start_session_restore(shell::App& app, shell::Window& main, std::string start_url);
// The hook-started tasks. Called on the event-loop thread: a thread that cannot be started
// there ends the process.
void start_save_on_load(shell::App& app, shell::WebView& view);
void start_sign_in_redirect(shell::App& app, std::string start_url_copy);
void start_sign_in_window(shell::App& app, std::string address);
void start_sign_out(shell::App& app, std::string start_url_copy);

// Called with every exit request on the event-loop thread: lets it through, or holds the first
// one, saves the session on "exit-persist" and exits with status 0.
void exit_persistence(shell::App& app, shell::ExitRequest& request);

// The "tray:action" listener: "sign-out" starts the sign-out sequence, "refresh" reloads the
// start address. Both work on a copy of the registered SharedStartUrl.
void on_tray_action(shell::App& app, const std::string& payload_json);

}  // namespace webapp
