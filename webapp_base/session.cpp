#include "webapp_base/session.h"

#include <mutex>
#include <optional>

#include "base/file.h"
#include "base/log.h"
#include "base/platform.h"
#include "tray_base/state.h"
#include "tray_base/window.h"
#include "webapp_base/cookie_bridge.h"
#include "webapp_base/cookie_store.h"
#include "webapp_base/first_page.h"
#include "webapp_base/host_preference.h"

namespace webapp {
namespace {

using shell::log_line;

// Sets the busy flag for a scope.
class BusyScope {
 public:
  explicit BusyScope(SessionState& state) : state_(state) { state_.cookie_sync_busy.store(true); }
  ~BusyScope() { state_.cookie_sync_busy.store(false); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  SessionState& state_;
};

bool sync_busy(shell::App& app) {
  auto state = session_state(app);
  return state && state->cookie_sync_busy.load();
}

shell::Error not_set_up() {
  return shell::err("the session state is not set up");
}

}  // namespace

void init_session(shell::App& app) {
  if (!app.state<SessionState>()) app.manage(std::make_shared<SessionState>());
  if (!app.state<PersistedFingerprint>()) app.manage(std::make_shared<PersistedFingerprint>());
  // A crash part-way through a save can leave a temporary file holding cookie values beside
  // the file; nothing reads it, so it goes.
  if (auto path = cookie_file_path(app)) {
    shell::remove_stale_temp_files(shell::utf8_of(shell::path_from_utf8(*path).parent_path()),
                                   cookie_temp_prefix(*path));
  }
}

std::shared_ptr<SessionState> session_state(shell::App& app) {
  return app.state<SessionState>();
}

void start_task(shell::App& app, std::function<void()> fn, const std::string& failure_prefix) {
  auto started = app.tasks().start("", std::move(fn));
  if (started || app.tasks().stopping() || !app.on_loop_thread()) return;
  log_line(failure_prefix + started.error());
  app.exit_process(101);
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

  auto state = session_state(app);
  auto record = app.state<PersistedFingerprint>();
  if (!state || !record) return not_set_up();
  std::size_t applied = 0;
  {
    std::lock_guard lock(state->sync);
    BusyScope busy(*state);
    auto result = apply_stored_cookies(view, *stored);
    if (!result) return shell::error_of(result);
    applied = *result;
    remember_persisted(*stored, *record);
    if (had_sign_in) {
      auto present = web_view_has_sign_in_cookie(view, app.clock().unix_seconds(), domains);
      if (!present) return shell::err("auth check after restore: " + present.error());
      if (!*present) return shell::err("auth cookies missing in webview after restore");
    }
    log_line("[cookies] applied " + std::to_string(applied) + " cookies from disk");
  }
  return RestoreOutcome::Restored;
}

namespace {

// save_cookies, answering whether the cookies were captured (false: skipped while busy).
shell::Result<bool> save_unless_busy(shell::App& app, shell::WebView& view) {
  auto state = session_state(app);
  if (!state) return not_set_up();
  if (state->cookie_sync_busy.load()) return false;
  std::lock_guard lock(state->sync);
  auto captured = capture_service_cookies(view, app.clock().unix_seconds(), service_domains(app));
  if (!captured) return shell::error_of(captured);
  std::vector<std::string> skipped;
  shell::Status st = persist_cookies(app, *captured, &skipped);
  // The name only: a cookie's value never reaches a log.
  for (const auto& name : skipped) {
    log_line("[cookies] skipped cookie " + printable_name(name) + ": not valid UTF-8");
  }
  if (!st) return shell::error_of(st);
  return true;
}

}  // namespace

shell::Status save_cookies(shell::App& app, shell::WebView& view) {
  auto saved = save_unless_busy(app, view);
  if (!saved) return shell::error_of(saved);
  return {};
}

shell::Status clear_session_cookies(shell::App& app, shell::WebView& view) {
  auto state = session_state(app);
  if (!state) return not_set_up();
  std::lock_guard lock(state->sync);
  BusyScope busy(*state);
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

// A navigation started before the loading page was drawn would leave the window empty. A window
// that cannot draw settles the page at once; the bound covers a display that never answers.
constexpr std::chrono::milliseconds kFirstPageBound{5000};

void run_session_restore(shell::App& app, const std::string& main_label,
                         const std::string& start_url) {
  auto& tasks = app.tasks();
  for (auto delay : kRestoreDelays) {
    if (!tasks.sleep_for(delay)) return;
    shell::WebView* view = app.web_view(main_label);
    if (view == nullptr) return;  // the window is gone: the application is ending
    auto outcome = restore_cookies(app, *view);
    if (!outcome) {
      log_line("[cookies] restore retry: " + outcome.error());
      continue;
    }
    if (*outcome == RestoreOutcome::Restored) {
      log_line("[cookies] restored persisted Corvane cookies");
      if (!tasks.sleep_for(kPauseAfterRestore)) return;
    } else {
      log_line("[cookies] no persisted cookies");
    }
    break;
  }
  // Leave the loading page on screen until the service answers.
  switch (wait_for_first_page(app, kFirstPageBound)) {
    case FirstPageWait::Stopping:
      return;
    case FirstPageWait::BoundPassed:
      log_line("[cookies] loading page not drawn within 5 s; opening the service");
      break;
    case FirstPageWait::Settled:
      break;
  }
  shell::WebView* view = app.web_view(main_label);
  if (view == nullptr) return;
  if (auto st = view->navigate(start_url); !st) {
    log_line("[cookies] navigate after restore: " + st.error());
  }
  // Not on the event-loop thread: a poll that cannot start just does not run.
  (void)tasks.start("", [&app] { run_poll(app); });
}

void run_poll(shell::App& app) {
  // The cookie generation of the last capture that was stored; none before the first, so the
  // first period always saves. A period without a reported change asks nothing of the engine:
  // listing the cookies wakes the UI and network processes, which an idle window should not.
  std::optional<std::uint64_t> saved_generation;
  while (app.tasks().sleep_for(kPollPeriod)) {
    if (tray::quit_flag_set(app)) return;
    if (sync_busy(app)) continue;
    shell::WebView* view = app.web_view(kMainLabel);
    if (view == nullptr) continue;
    // Read before the capture: a change after this read is in the capture or counted anew.
    const std::uint64_t generation = view->cookie_generation();
    if (saved_generation == generation) continue;
    auto saved = save_unless_busy(app, *view);
    if (!saved) {
      log_line("[cookies] poll: " + saved.error());  // tried again next period
    } else if (*saved) {
      saved_generation = generation;
    }
  }
}

void run_sign_out(shell::App& app, const std::string& start_url_copy) {
  shell::WebView* view = app.web_view(kMainLabel);
  if (view == nullptr) return;
  if (auto st = clear_session_cookies(app, *view); !st) {
    log_line("[cookies] sign out: " + st.error());
  }
  clear_host_preference(app);
  if (!app.tasks().sleep_for(kPauseAfterSignOutClear)) return;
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

void run_sign_in_redirect(shell::App& app, const std::string& start_url_copy) {
  if (!app.tasks().sleep_for(kSignInRedirectDelay)) return;
  shell::WebView* view = app.web_view(kMainLabel);
  if (view == nullptr) return;
  auto signed_in =
      web_view_has_sign_in_cookie(*view, app.clock().unix_seconds(), service_domains(app));
  if (!signed_in || !*signed_in) return;
  (void)view->navigate(start_url_copy);
}

void run_sign_in_window(shell::App& app, const std::string& address) {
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
  return app.tasks().start("", [&app, label = main.label(), url = std::move(start_url)] {
    run_session_restore(app, label, url);
  });
}

namespace {
constexpr const char* kTaskFailure = "[cookies] cannot start a task thread: ";
}  // namespace

void start_save_on_load(shell::App& app, shell::WebView& view) {
  start_task(
      app, [&app, label = view.label()] { run_save_on_load(app, label); }, kTaskFailure);
}

void start_sign_in_redirect(shell::App& app, std::string start_url_copy) {
  start_task(
      app, [&app, url = std::move(start_url_copy)] { run_sign_in_redirect(app, url); },
      kTaskFailure);
}

void start_sign_in_window(shell::App& app, std::string address) {
  start_task(
      app, [&app, url = std::move(address)] { run_sign_in_window(app, url); }, kTaskFailure);
}

void start_sign_out(shell::App& app, std::string start_url_copy) {
  start_task(
      app, [&app, url = std::move(start_url_copy)] { run_sign_out(app, url); }, kTaskFailure);
}

// ---------------------------------------------------------------- exit and tray action

void exit_persistence(shell::App& app, shell::ExitRequest& request) {
  if (tray::quit_flag_set(app)) return;
  auto state = session_state(app);
  if (!state || state->exit_guard.exchange(true)) return;
  request.prevent_exit();
  // Without the task the request stays held; a later exit request goes through at once.
  (void)app.tasks().start("exit-persist", [&app] {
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
    // this listener runs; a short task does it. Failures are ignored.
    start_task(
        app,
        [&app, url = shared->get()] {
          if (shell::WebView* view = app.web_view(kMainLabel)) (void)view->navigate(url);
        },
        kTaskFailure);
  }
}

}  // namespace webapp
