#include "webapp_base/session.h"

#include <mutex>

#include "shell/log.h"
#include "shell/thread.h"
#include "tray_base/state.h"
#include "tray_base/window.h"
#include "webapp_base/cookie_bridge.h"
#include "webapp_base/cookie_store.h"
#include "webapp_base/first_page.h"
#include "webapp_base/host_preference.h"

namespace webapp {
namespace {

using shell::log_line;

// Held across a whole save (capture and write), across the apply of a restore and across the
// clearing at sign-out. Without it a save that captured the sign-in just before a sign-out
// began could write it back after the file was emptied, and the user would be signed in again
// at the next start.
std::mutex& session_sync_mutex() {
  static std::mutex m;
  return m;
}

// Sets the busy flag for a scope.
class BusyScope {
 public:
  BusyScope() { cookie_sync_busy().store(true); }
  ~BusyScope() { cookie_sync_busy().store(false); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
};

// Starts an unnamed task thread. On the event-loop thread a failure ends the process: the hook
// or listener that asked for the task has no way to report it.
void start_task(shell::App& app, std::function<void()> fn) {
  if (auto st = shell::spawn_thread("", std::move(fn)); !st) {
    if (app.on_loop_thread()) {
      log_line("[cookies] cannot start a task thread: " + st.error());
      app.exit_process(101);
    }
  }
}

}  // namespace

std::atomic<bool>& cookie_sync_busy() {
  static std::atomic<bool> busy{false};
  return busy;
}

std::atomic<bool>& exit_guard() {
  static std::atomic<bool> guard{false};
  return guard;
}

// ---------------------------------------------------------------- operations

shell::Result<RestoreOutcome> restore_cookies(shell::App& app, shell::WebView& view) {
  auto path = cookie_file_path(app);
  if (!path) return shell::error_of(path);
  auto stored = load_stored_cookies(*path);
  if (!stored) return RestoreOutcome::NothingStored;
  const ServiceDomains domains = service_domains(app);
  normalise_for_restore(*stored, app.clock().unix_seconds(), domains);
  const bool had_sign_in = holds_sign_in_cookie(*stored);

  std::size_t applied = 0;
  {
    std::lock_guard lock(session_sync_mutex());
    BusyScope busy;
    auto result = apply_stored_cookies(view, *stored);
    if (!result) return shell::error_of(result);
    applied = *result;
    remember_persisted(*stored);
    if (had_sign_in) {
      auto present = web_view_has_sign_in_cookie(view, app.clock().unix_seconds(), domains);
      if (!present) return shell::err("auth check after restore: " + present.error());
      if (!*present) return shell::err("auth cookies missing in webview after restore");
    }
    log_line("[cookies] applied " + std::to_string(applied) + " cookies from disk");
  }
  return RestoreOutcome::Restored;
}

shell::Status save_cookies(shell::App& app, shell::WebView& view) {
  if (cookie_sync_busy().load()) return {};
  std::lock_guard lock(session_sync_mutex());
  auto captured = capture_service_cookies(view, app.clock().unix_seconds(), service_domains(app));
  if (!captured) return shell::error_of(captured);
  return persist_cookies(app, *captured);
}

shell::Status clear_session_cookies(shell::App& app, shell::WebView& view) {
  std::lock_guard lock(session_sync_mutex());
  BusyScope busy;
  delete_service_cookies(view, service_domains(app));
  clear_browsing_data(view);
  return reset_cookie_file(app);
}

void persist_main_cookies(shell::App& app) {
  shell::WebView* view = app.web_view(kMainLabel);
  if (view == nullptr) return;
  if (auto st = save_cookies(app, *view); !st) log_line("[cookies] persist: " + st.error());
}

// ---------------------------------------------------------------- task bodies

// A navigation started while the loading page still loads would replace it unpainted.
constexpr std::chrono::milliseconds kFirstPageBound{5000};

void run_session_restore(shell::App& app, const std::string& main_label, std::string start_url) {
  for (auto delay : kRestoreDelays) {
    app.clock().sleep_for(delay);
    shell::WebView* view = app.web_view(main_label);
    if (view == nullptr) return;  // the window is gone: the application is ending
    auto outcome = restore_cookies(app, *view);
    if (!outcome) {
      log_line("[cookies] restore retry: " + outcome.error());
      continue;
    }
    if (*outcome == RestoreOutcome::Restored) {
      log_line("[cookies] restored persisted Corvane cookies");
      app.clock().sleep_for(kPauseAfterRestore);
    } else {
      log_line("[cookies] no persisted cookies");
    }
    break;
  }
  // Leave the loading page on screen until the service answers.
  wait_for_first_page(app, kFirstPageBound);
  shell::WebView* view = app.web_view(main_label);
  if (view == nullptr) return;
  if (auto st = view->navigate(start_url); !st) {
    log_line("[cookies] navigate after restore: " + st.error());
  }
  // Not on the event-loop thread: a poll that cannot start just does not run.
  (void)shell::spawn_thread("", [&app] { run_poll(app); });
}

void run_poll(shell::App& app) {
  for (;;) {
    app.clock().sleep_for(kPollPeriod);
    if (tray::quit_flag_set(app)) return;
    if (cookie_sync_busy().load()) continue;
    shell::WebView* view = app.web_view(kMainLabel);
    if (view == nullptr) continue;
    if (auto st = save_cookies(app, *view); !st) log_line("[cookies] poll: " + st.error());
  }
}

void run_sign_out(shell::App& app, std::string start_url_copy) {
  shell::WebView* view = app.web_view(kMainLabel);
  if (view == nullptr) return;
  if (auto st = clear_session_cookies(app, *view); !st) {
    log_line("[cookies] sign out: " + st.error());
  }
  clear_host_preference(app);
  app.clock().sleep_for(kPauseAfterSignOutClear);
  if (auto st = view->navigate(start_url_copy); !st) {
    log_line("[cookies] navigate after sign out: " + st.error());
  }
  tray::show_main_window(app);
}

void run_save_on_load(shell::App& app, const std::string& view_label) {
  shell::WebView* view = app.web_view(view_label);
  if (view == nullptr) return;
  auto signed_in =
      web_view_has_sign_in_cookie(*view, app.clock().unix_seconds(), service_domains(app));
  if (!signed_in) {
    log_line("[cookies] save on auth: " + signed_in.error());
    return;
  }
  if (!*signed_in) return;
  if (auto st = save_cookies(app, *view); !st) log_line("[cookies] save on auth: " + st.error());
}

void run_sign_in_redirect(shell::App& app, std::string start_url_copy) {
  app.clock().sleep_for(kSignInRedirectDelay);
  shell::WebView* view = app.web_view(kMainLabel);
  if (view == nullptr) return;
  auto signed_in =
      web_view_has_sign_in_cookie(*view, app.clock().unix_seconds(), service_domains(app));
  if (!signed_in || !*signed_in) return;
  (void)view->navigate(start_url_copy);
}

void run_sign_in_window(shell::App& app, std::string address) {
  shell::WebView* view = app.web_view(kMainLabel);
  if (view == nullptr) return;
  if (auto st = view->navigate(address); !st) {
    log_line("[cookies] navigate auth window: " + st.error());
  }
}

// ---------------------------------------------------------------- starting the tasks

shell::Status start_session_restore(shell::App& app, shell::Window& main, std::string start_url) {
  // The task looks the window up by its label at each step, so it never holds a window that the
  // quit sequence has destroyed.
  return shell::spawn_thread("", [&app, label = main.label(), url = std::move(start_url)] {
    run_session_restore(app, label, url);
  });
}

void start_save_on_load(shell::App& app, shell::WebView& view) {
  start_task(app, [&app, label = view.label()] { run_save_on_load(app, label); });
}

void start_sign_in_redirect(shell::App& app, std::string start_url_copy) {
  start_task(app, [&app, url = std::move(start_url_copy)] { run_sign_in_redirect(app, url); });
}

void start_sign_in_window(shell::App& app, std::string address) {
  start_task(app, [&app, url = std::move(address)] { run_sign_in_window(app, url); });
}

void start_sign_out(shell::App& app, std::string start_url_copy) {
  start_task(app, [&app, url = std::move(start_url_copy)] { run_sign_out(app, url); });
}

// ---------------------------------------------------------------- exit and tray action

void exit_persistence(shell::App& app, shell::ExitRequest& request) {
  if (tray::quit_flag_set(app)) return;
  if (exit_guard().exchange(true)) return;
  request.prevent_exit();
  // Without the thread the request stays held; a later exit request goes through at once.
  (void)shell::spawn_thread("exit-persist", [&app] {
    tray::store_quit_flag(app, true);
    persist_main_cookies(app);
    app.request_exit(0);
  });
}

void on_tray_action(shell::App& app, const std::string& payload_json) {
  std::string_view action = payload_json;
  while (!action.empty() && action.front() == '"') action.remove_prefix(1);
  while (!action.empty() && action.back() == '"') action.remove_suffix(1);
  auto shared = app.state<SharedStartUrl>();
  if (!shared) return;
  if (action == "sign-out") {
    start_sign_out(app, shared->get());
  } else if (action == "refresh") {
    // Navigating waits on the engine, which must not be done on the event-loop thread where
    // this listener runs; a short thread does it. Failures are ignored.
    start_task(app, [&app, url = shared->get()] {
      if (shell::WebView* view = app.web_view(kMainLabel)) (void)view->navigate(url);
    });
  }
}

}  // namespace webapp
