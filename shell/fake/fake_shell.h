// An in-memory desktop for tests: every shell interface, deterministic and thread-safe.
//
// The thread that builds the application (FakeBuilder::build, or the thread that constructs a
// FakeApp) is the "event-loop thread". Closures handed to App::post are queued and run only
// when that thread calls FakeApp::run_pending(), drain() or pump_until() (or FakeBuilder::run).
//
// Ending the process: App::exit_process records the code and then ends the calling thread's
// work. On the event-loop thread, and inside shell::fake::guarded(), it throws ProcessExit; the
// loop helpers (run_pending, drain, pump_until, FakeBuilder::run and build) catch it and mark
// the loop as stopped. On a task thread (App::tasks) it throws shell::TaskAbort, which ends the
// task. On any other thread (a test's own) the thread is parked for good, as if the process had
// ended under it. Tests observe the end through FakeApp::exit_code() and FakeApp::exit_log().
//
// Tasks: the application's TaskRunner runs on the fake clock, so task sleeps take virtual time
// and end at once when the application shuts down. cleanup_before_exit stops and joins the
// tasks, and so does the destructor: a FakeApp is never destroyed under its tasks.
//
// Exit requests: App::request_exit is always posted, on the loop thread too, so the run
// callback sees RunEvent::ExitRequested once the loop runs posted work again (a system request,
// simulate_system_exit_request, is offered at once on the loop thread). Unless prevented, the
// exit goes ahead: the code is recorded, and the run's end follows as a real backend's run
// does once its loop has returned: the loop stops (post answers false from then on), then the
// Exit run event and the clean-up. A request no loop can deliver any more is only noted in
// exit_log() (a real backend ends the process), except while the run's end is under way.
// Destroying the last window posts an exit request without a code, as the real shell does,
// unless an exit is under way (one went ahead, cleanup_before_exit began, or the run ends).
//
// The rules both backends share (loop-thread refusals, the text for a stopped loop, schemes and
// the first page's address, the builder's order) come from shell/backend_rules.h and
// shell/builder_core.h; tests/contract checks both backends against the same suite.
//
// The policy of window, tray, autostart and notification calls is the fronts' (shell.h,
// shell/window.cpp, shell/tray.cpp, shell/autostart.cpp, shell/app.cpp), shared with the real
// backend; this one implements only the *_impl hooks. Its hop to the loop is a real one: a call
// made off the loop thread is queued and runs when the loop thread runs posted work (run_pending,
// drain, pump_until, FakeBuilder::run), while the caller waits with the real backends' bound
// (kLoopWaitBound) and is answered kLoopStopped once the loop stops; a call made on the loop thread
// runs at once. A test that makes such calls from a worker therefore turns the loop until the
// worker is done. Each window operation records whether it was carried from another thread. The
// worker-side web-view calls take the same hop: refused on the loop thread, answered on the loop,
// and failed once the loop has stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/seam/builder_core.h"
#include "shell/shell.h"

namespace shell::fake {

// Thrown by FakeApp::exit_process on the event-loop thread or inside guarded().
struct ProcessExit {
  int code = 0;
};

// Runs fn; a ProcessExit thrown inside is caught and its code answered.
std::optional<int> guarded(const std::function<void()>& fn);

// ---------------------------------------------------------------- clock

// Virtual time. In the default (automatic) mode sleep_for moves virtual time forward at once;
// in manual mode sleep_for blocks until advance() has moved virtual time past its end, so a
// test can step a schedule and look at the state between steps. Every sleep is recorded.
class FakeClock final : public Clock {
 public:
  FakeClock();

  std::chrono::steady_clock::time_point now() override;
  std::int64_t unix_seconds() override;
  using Clock::sleep_for;
  bool sleep_for(std::chrono::milliseconds d, std::stop_token stop) override;

  void advance(std::chrono::milliseconds d);
  void set_unix_seconds(std::int64_t s);
  void set_manual(bool manual);

  // Every sleep_for call, in order.
  std::vector<std::chrono::milliseconds> sleeps() const;
  // How long virtual time has moved since construction.
  std::chrono::milliseconds elapsed() const;
  // Threads currently blocked in a manual-mode sleep.
  std::size_t sleepers() const;
  // Waits (real time, bounded) until at least n threads are blocked in a manual sleep.
  bool wait_for_sleepers(std::size_t n,
                         std::chrono::milliseconds real_bound = std::chrono::seconds(5));
  // Waits (real time, bounded) until at least n sleeps have been requested in all and a thread
  // is blocked in a manual sleep: the way to step one thread through a schedule.
  bool wait_for_sleeps(std::size_t n,
                       std::chrono::milliseconds real_bound = std::chrono::seconds(5));

 private:
  mutable std::mutex m_;
  std::condition_variable_any cv_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::milliseconds elapsed_{0};
  std::int64_t unix_base_ = 1'700'000'000;
  bool manual_ = false;
  std::size_t sleepers_ = 0;
  std::vector<std::chrono::milliseconds> sleeps_;
};

class FakeApp;

// ---------------------------------------------------------------- web view

class FakeWebView final : public WebView {
 public:
  // url() starts as the address of the first page (shell::first_page_address).
  FakeWebView(FakeApp& app, std::string label, const std::string& first_page, WebViewHooks hooks);

  // The last zoom level set (1.0 until one is).
  double zoom() const;
  // cookie_generation() grows with every change of the jar: set_jar, a stored write, a
  // removing delete, a clear of a jar that held cookies.

  // --- inspection
  std::vector<std::string> navigations() const;
  std::vector<std::string> scripts() const;
  std::vector<Cookie> jar() const;
  // Every step of every cookie written by set_cookies, in order: "create(n)",
  // "set_expires(n,123)", "set_http_only(n,true)", "set_secure(n,true)",
  // "set_same_site(n,lax)", "add(n)". A failed step is the last one of its cookie.
  std::vector<std::string> cookie_write_steps() const;
  // How many set_cookies lists the loop took up (refused ones not counted).
  std::size_t set_cookies_calls() const;
  // How many cookie listings (cookies()) were asked of the engine, answered or failed.
  std::size_t cookies_calls() const;

  // --- set-up
  void set_url(const std::string& url);
  // Replaces the jar as a page or a response would: a reported cookie change.
  void set_jar(std::vector<Cookie> cookies);
  void fail_cookies(std::optional<std::string> error);
  void fail_delete_cookie(std::optional<std::string> error);
  void fail_clear(std::optional<std::string> error);
  void fail_navigate(std::optional<std::string> error);
  // set_cookies is refused as a whole (nothing handed over) with this reason.
  void fail_set_cookies(std::optional<std::string> error);
  // set_cookies reaches the loop but the cookie store cannot be reached there: the hook replies
  // this error and writes nothing.
  void fail_cookie_store(std::optional<std::string> error);
  // The create or the add step fails for cookies of these names.
  void fail_create_cookie(const std::string& name, std::string error);
  void fail_add_cookie(const std::string& name, std::string error);
  // The add step answers success for these names but stores nothing.
  void refuse_cookie(const std::string& name);
  // Answers of evaluate_script_result (default: "null").
  void set_script_result(std::function<Result<std::string>(const std::string& js)> fn);
  // While held, the engine leaves the calls it answers later (cookies, delete_cookie,
  // clear_browsing_data, evaluate_script_result) unanswered, and their workers wait, while the
  // loop goes on: until released (the answers are then posted to the loop), or until the loop
  // stops, when they fail with "event loop stopped" as the real shell's waiting workers do.
  void hold_engine_calls(bool held);
  // How many engine calls are waiting in a hold now.
  std::size_t held_calls() const;
  // Fails the held calls: the loop has stopped (the application calls this).
  void wake_held_calls();

  // --- simulated engine events, run through the hooks of the window's spec (and, for page
  // loads, then the application's page-load hooks in registration order)
  // The view's first Finished is followed at once by its first-frame report (on_first_frame):
  // drawn while its window is shown and not minimised; not drawn (no frame can come) while it is
  // hidden or minimised, as the desktop backend reports it.
  void fire_page_load(const std::string& url, PageLoadEvent event);
  // A bare address is a main-frame navigation to a new document without a user gesture.
  // A failed load of `failure.url`: reported as finished, then the front's error-page rule
  // (WebView::report_load_failed): for a load from the web that was not Cancelled, the error
  // page's address becomes url() and the on_load_failed hook runs.
  void fire_load_failure(const LoadFailure& failure);
  NavigationDecision fire_navigation(const std::string& url);
  NavigationDecision fire_navigation(const NavigationRequest& request);
  // A bare address is a new window the user asked for (a click on a link).
  void fire_new_window(const std::string& url);
  void fire_new_window(const NavigationRequest& request);
  // A download event as the engine reports it: Progress and Finished reach the hook as they
  // are (an empty destination as none); a Started event is the engine asking where the
  // download goes, suggesting its destination's file name, and gets the front's answer as its
  // destination (see fire_download_destination).
  void fire_download(DownloadEvent& event);
  // The engine asks where a download of `url` goes, suggesting `suggested`: the front's rules
  // choose (the on_download hook sees the Started event); answers the path chosen.
  std::string fire_download_destination(const std::string& url, const std::string& suggested);

 private:
  // A navigation the engine makes as the desktop one does: asked first (no frame known yet),
  // started, asked again once the main frame's response is in, finished; a Cancel stops it.
  void load(const std::string& url);
  Status navigate_impl(const std::string& url) override;
  Status evaluate_script_impl(const std::string& js) override;
  void evaluate_script_result_impl(const std::string& js, EngineReply<std::string> reply) override;
  std::string url_impl() override;
  void cookies_impl(EngineReply<std::vector<Cookie>> reply) override;
  void delete_cookie_impl(const Cookie& c, EngineReply<void> reply) override;
  void clear_browsing_data_impl(EngineReply<void> reply) override;
  // Runs when the test turns the loop (the front queues the list there).
  Status set_cookies_impl(std::vector<CookieWrite> cookies,
                          EngineReply<std::vector<CookieWriteOutcome>> reply) override;
  Status set_zoom_impl(double level) override;
  std::uint64_t cookie_generation_impl() const override;
  // The error page "loads" at once: its address becomes url().
  void show_error_page_impl(const std::string& address) override;
  // Runs `answer(false)` now, or, while calls are held, keeps it until they are released (then
  // posts it to the loop) or the loop stops (then runs `answer(true)`). Event-loop thread.
  void answer_unless_held(std::function<void(bool loop_stopped)> answer);
  // The writes of one set_cookies list, on the loop thread.
  std::vector<CookieWriteOutcome> write_cookies(const std::vector<CookieWrite>& list);

  FakeApp& app_;
  mutable std::mutex m_;
  std::string url_;
  std::vector<std::string> navigations_;
  std::vector<std::string> scripts_;
  std::vector<Cookie> jar_;
  std::vector<std::string> write_steps_;
  std::size_t set_cookies_calls_ = 0;
  std::size_t cookies_calls_ = 0;
  std::uint64_t cookie_generation_ = 0;
  std::optional<std::string> fail_cookies_, fail_delete_, fail_clear_, fail_navigate_,
      fail_set_cookies_, fail_cookie_store_;
  std::map<std::string, std::string> fail_create_, fail_add_;
  std::set<std::string> refused_;
  std::function<Result<std::string>(const std::string&)> script_result_;
  double zoom_ = 1.0;
  bool held_ = false;
  std::vector<std::function<void(bool loop_stopped)>> held_answers_;
};

// ---------------------------------------------------------------- window

class FakeWindow final : public Window {
 public:
  FakeWindow(FakeApp& app, const WindowSpec& spec);

  FakeWebView& fake_view() { return view_; }
  const WindowSpec& spec() const { return spec_; }

  // Every operation that reached this backend (past the front's refusals), in order: "show",
  // "hide", "minimize", "unminimize", "maximize", "unmaximize", "present",
  // "set_always_on_top(true)", "set_focus", "set_decorations(false)", "set_shadow(true)",
  // "set_opacity(0.5)", "set_background_color(255,255,255,255)", "destroy". Queries (is_*) are not
  // recorded.
  std::vector<std::string> log() const;
  // The operations that were called from a thread other than the event-loop thread (and
  // carried to the loop).
  std::vector<std::string> off_loop_log() const;
  void clear_log();

  bool visible() const;
  bool minimized() const;
  bool maximized() const;
  bool always_on_top() const;
  bool focused() const;
  bool decorated() const;
  bool destroyed() const;
  std::optional<double> opacity() const;  // the last opacity that took

  // The display cannot blend windows (as without a compositor) while this is off.
  void set_opacity_supported(bool on);
  // Makes one operation (by the name in the log, without arguments) fail with the text.
  void fail_operation(const std::string& name, std::string error);
  void set_minimized_state(bool on);  // as if the user minimised the window

  // Simulated user actions, run through the application's window-event handlers on the calling
  // thread. A close that no handler prevents destroys the window; answers whether it closed.
  bool simulate_close_request();
  void simulate_focus(bool focused);
  // A shortcut key pressed in the window.
  void simulate_shortcut(Shortcut shortcut);
  // A key pressed in the window, as a desktop backend reads it: the front decides whether it is
  // a shortcut (reported to the window-event handlers) and answers whether the window took it.
  bool simulate_key(const KeyPress& key);
  // Alive until destroyed (the lookups' view of the window).
  bool alive() const { return !destroyed(); }

 private:
  WebView* web_view_impl() override { return &view_; }
  Status show_impl() override;
  Status hide_impl() override;
  Status minimize_impl() override;
  Status unminimize_impl() override;
  Status maximize_impl() override;
  Status unmaximize_impl() override;
  Result<bool> is_maximized_impl() override;
  Result<bool> is_minimized_impl() override;
  Result<bool> is_visible_impl() override;
  Status present_impl() override;
  Status set_always_on_top_impl(bool on) override;
  Status set_focus_impl() override;
  Status set_decorations_impl(bool on) override;
  Status set_shadow_impl(bool on) override;
  Status can_blend_impl() override;
  Status set_opacity_impl(double opacity) override;
  Status set_background_color_impl(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                   std::uint8_t a) override;
  Status set_fullscreen_impl(bool on) override;
  Result<bool> is_fullscreen_impl() override;
  Status destroy_impl() override;

  Status op(const std::string& name, const std::string& text, const std::function<void()>& effect);

  FakeApp& app_;
  const WindowSpec spec_;
  FakeWebView view_;
  mutable std::mutex m_;
  std::vector<std::string> log_;
  std::vector<std::string> off_loop_;
  std::map<std::string, std::string> failures_;
  bool visible_ = false, minimized_ = false, maximized_ = false, on_top_ = false, focused_ = false,
       decorated_ = true, opacity_supported_ = true, fullscreen_ = false;
  std::optional<double> opacity_;
};

// ---------------------------------------------------------------- tray

class FakeTrayIcon final : public TrayIcon {
 public:
  FakeTrayIcon(FakeApp& app, TraySpec spec);

  const TraySpec& spec() const { return spec_; }
  // As if a status-area host appeared or went (present by default): runs on_host_change on
  // the calling thread when the state changes.
  void simulate_host(bool present);
  Menu menu() const;                // the menu now installed
  std::vector<Menu> menus() const;  // every menu installed with set_menu, in order
  bool visible() const;
  std::string tooltip() const;
  void fail_set_menu(std::optional<std::string> error);

  // Simulated user actions, run through the TraySpec handlers on the calling thread.
  void click_menu(const std::string& item_id);
  void icon_event(TrayIconEvent event);
  // Taken out of the status area by the clean-up before exit.
  bool removed() const;

 private:
  Status set_menu_impl(const Menu& menu) override;
  Status set_visible_impl(bool visible) override;
  Status set_tooltip_impl(const std::string& text) override;
  bool host_present_impl() override;
  void remove_impl() override;

  FakeApp& app_;
  const TraySpec spec_;
  mutable std::mutex m_;
  Menu menu_;
  std::vector<Menu> menus_;
  bool visible_ = true;
  std::string tooltip_;
  std::optional<std::string> fail_set_menu_;
  bool host_present_ = true;
  bool removed_ = false;
};

// ---------------------------------------------------------------- autostart

class FakeAutostart final : public Autostart {
 public:
  explicit FakeAutostart(App& app) : Autostart(app) {}

  bool enabled() const;
  void set_enabled(bool on);
  // While set, enable and disable fail with the text and change nothing.
  void fail(std::optional<std::string> error);
  std::vector<std::string> calls() const;  // "enable", "disable"

 private:
  Status enable_impl() override;
  Status disable_impl() override;
  Result<bool> is_enabled_impl() override;

  mutable std::mutex m_;
  bool enabled_ = false;
  std::optional<std::string> failure_;
  std::vector<std::string> calls_;
};

// ---------------------------------------------------------------- application

struct ProgramCall {
  std::string program;
  std::vector<std::string> args;
  std::chrono::milliseconds bound{0};  // run_program only
  bool capture_output = false;         // run_program only
};

struct Notification {
  std::string title;
  std::string body;
  std::vector<NotificationAction> actions;  // empty for message boxes
};

struct EmittedEvent {
  std::string event;
  std::string payload_json;
};

class FakeApp final : public App {
 public:
  explicit FakeApp(BuildConfig config = {});
  ~FakeApp() override;

  // --- App
  const BuildConfig& config() const override { return config_; }
  const std::vector<std::string>& args() const override { return args_; }
  TaskRunner& tasks() override { return tasks_; }
  Clock& clock() override { return clock_; }
  Autostart& autostart() override { return autostart_; }

  // --- what the builder hands over (also usable directly)
  void add_plugin(Plugin p);
  void add_page_load_hook(PageLoadHookFn fn);
  void add_window_event_handler(WindowEventFn fn);
  void set_run_event_handler(RunEventFn fn);
  // A run as the desktop backends make it: the run-event callback is set, the front reports
  // Ready, then the loop turns until it stops (however long that takes). Answers the exit code
  // (0 when none was recorded).
  int run(RunEventFn on_run_event);
  const std::vector<WindowEventFn>& window_event_handlers() const {
    return front_window_event_handlers();
  }

  // --- event loop
  // Closures posted with post_delayed join the queue once virtual time reaches them (they are
  // picked up by the helpers below, in the order they fall due).
  // Runs the closures queued now (not those they queue); answers how many ran.
  std::size_t run_pending();
  // Runs closures until the queue is empty; answers how many ran.
  std::size_t drain();
  // Runs queued closures as they arrive until done() holds or the real-time bound passes.
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds real_bound = std::chrono::seconds(5));
  bool loop_stopped() const;
  // Closures queued now (not counting timers not yet due).
  std::size_t queued() const;
  // Every delay handed to post_delayed, in order.
  std::vector<std::chrono::milliseconds> delays() const;
  // Delayed closures that have not fallen due yet.
  std::size_t pending_timers() const;
  // The loop thread becomes the calling thread (for a test that hands the loop to a thread).
  void adopt_loop_thread();
  // Whether the calling thread is the loop thread running a call carried from another thread.
  bool running_carried_call() const;

  // --- exits
  // The code the process ended with (first end only).
  std::optional<int> exit_code() const;
  // In order: "exit-requested(0)", "exit-prevented(0)", "exit(0)", "cleanup",
  // "exit_process(3)", "exit-requested-after-end(0)"; a system request shows "system". An exit
  // that goes ahead ends the loop and then runs the run's end as a real backend does (the Exit
  // run event, the clean-up: "exit(0)", "cleanup").
  std::vector<std::string> exit_log() const;
  // An exit request the application did not start (a signal, the session ending).
  void simulate_system_exit_request();
  // A second launch of the program, as the single-instance channel reports it: logged, then the
  // single-instance plug-in's callback.
  void simulate_second_instance(const std::vector<std::string>& args, const std::string& cwd);

  // --- desktop recordings and set-up
  FakeClock& fake_clock() { return clock_; }
  FakeAutostart& fake_autostart() { return autostart_; }
  FakeWindow* fake_window(const std::string& label);
  FakeTrayIcon* fake_tray(const std::string& id);
  void set_args(std::vector<std::string> args);
  void set_config(BuildConfig config);
  void set_app_data_dir(Result<std::string> dir);
  void set_downloads_dir(Result<std::string> dir);
  void set_temp_dir(std::string dir);
  void fail_create_window(std::optional<std::string> error);
  void fail_create_tray(std::optional<std::string> error);
  void fail_notify(std::optional<std::string> error);
  // Whether the simulated notification service shows actions (default: yes). Without, shown
  // notifications keep their text and lose their actions, as on a real desktop.
  void set_notification_actions_supported(bool on);
  // The user chooses action `action_id` of the notification shown `index`-th (from 0): its
  // handler runs on the calling thread. False when there is no such notification or action.
  bool invoke_notification_action(std::size_t index, const std::string& action_id);
  void fail_emit(std::optional<std::string> error);
  void set_spawn_result(Status s);
  void set_run_program_result(std::function<Result<ProgramExit>(const ProgramCall&)> fn);
  std::vector<ProgramCall> spawned() const;
  std::vector<ProgramCall> programs_run() const;
  std::vector<Notification> notifications() const;
  std::vector<Notification> message_boxes() const;
  std::vector<std::string> opened_urls() const;      // the addresses the opener let through
  std::vector<std::string> opened_files() const;     // files open_file let through
  std::vector<std::string> shown_in_folder() const;  // files show_in_folder let through
  // Every launcher progress sent, in order (nothing: the progress taken away).
  std::vector<std::optional<double>> launcher_progress() const;
  std::vector<EmittedEvent> emitted() const;
  std::vector<EmittedEvent> emitted(const std::string& event) const;

 private:
  // A call made off the loop thread is queued and waited for (post_and_wait); one made on the
  // loop thread runs at once; kLoopStopped once the loop has stopped.
  Status carry_to_loop_impl(std::function<void()> fn) override;
  bool post_impl(std::function<void()> fn, std::optional<std::chrono::milliseconds> delay) override;
  bool on_loop_thread_impl() const override;
  void end_loop_impl(std::optional<int> code) override;
  void exit_prevented_impl(std::optional<int> code, ExitSource source) override;
  // Recorded ("exit-requested-after-end(N)"): the test goes on.
  void exit_request_undelivered_impl(int code) override;
  std::vector<TrayIcon*> take_trays_impl() override;
  void release_platform_impl() override;
  void stop_loop_services_impl() override { stop_loop(); }
  // Records the code and ends the calling thread's part (see ProcessExit above).
  [[noreturn]] void end_process_impl(int code) override;
  // Recorded (spawned(), programs_run()) instead of started.
  Status spawn_impl(const std::string& program, const std::vector<std::string>& args) override;
  Result<ProgramExit> run_program_impl(const std::string& program,
                                       const std::vector<std::string>& args,
                                       const ProgramLimits& limits) override;
  Status emit_impl(const std::string& event, const std::string& payload_json) override;
  Window* window_impl(const std::string& label) override;
  std::vector<Window*> windows_impl() override;
  TrayIcon* tray_impl(const std::string& id) override;
  void message_box_impl(const std::string& title, const std::string& text) override;
  // Recorded in opened_urls(), opened_files(), shown_in_folder(), launcher_progress() instead
  // of acting.
  Status open_url_impl(const std::string& url) override;
  Status open_file_impl(const std::string& path) override;
  Status show_in_folder_impl(const std::string& path) override;
  Status set_launcher_progress_impl(std::optional<double> fraction) override;
  Result<std::string> app_data_dir_impl() override;
  Result<std::string> downloads_dir_impl() override;
  std::string temp_dir_impl() override;
  Result<Window*> create_window_impl(WindowSpec spec) override;
  Result<TrayIcon*> create_tray_impl(TraySpec spec) override;
  Status notify_impl(NotificationSpec spec) override;
  bool notification_actions_supported_impl() override;

  void end_process(int code, const std::string& how);
  // Stops the loop: nothing is queued or run any more, held engine calls fail.
  void stop_loop();
  std::optional<std::function<void()>> take_one();
  void queue_due_timers_locked();

  BuildConfig config_;
  std::vector<std::string> args_;
  FakeClock clock_;
  FakeAutostart autostart_{*this};
  mutable std::mutex loop_m_;
  std::condition_variable loop_cv_;
  std::deque<std::function<void()>> queue_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers_;
  std::vector<std::chrono::milliseconds> delays_;
  bool stopped_ = false;
  std::thread::id loop_thread_;

  mutable std::mutex m_;
  std::optional<int> exit_code_;
  std::vector<std::string> exit_log_;
  std::vector<std::unique_ptr<FakeWindow>> windows_;  // destroyed ones are kept, unlisted
  std::vector<std::unique_ptr<FakeTrayIcon>> trays_;  // removed ones are kept, unlisted
  Result<std::string> app_data_dir_{Error{"application data folder not set"}};
  Result<std::string> downloads_dir_{Error{"Downloads folder not set"}};
  std::string temp_dir_ = "/tmp";
  std::optional<std::string> fail_window_, fail_tray_, fail_notify_, fail_emit_;
  Status spawn_result_;
  std::function<Result<ProgramExit>(const ProgramCall&)> run_program_;
  std::vector<ProgramCall> spawned_, programs_run_;
  std::vector<Notification> notifications_, message_boxes_;
  std::vector<std::function<void(const std::string&)>> notification_handlers_;
  bool notification_actions_ = true;
  std::vector<std::string> opened_, opened_files_, shown_in_folder_;
  std::vector<std::optional<double>> launcher_progress_;
  std::vector<EmittedEvent> emitted_;

  // Last, so that it is set up after everything its tasks may touch.
  TaskRunner tasks_{clock_};
};

// ---------------------------------------------------------------- builder

class FakeBuilder final : public BuilderCore {
 public:
  // build() creates the FakeApp on the calling thread (which becomes its loop thread) and runs
  // the setup functions there. Anything set with before_setup runs on the new app first (args,
  // folders, ...). A process end inside setup fails the build ("the process ended during setup
  // with status N"). run() turns the loop until it stops and answers the exit code (0 when none
  // was recorded).
  void before_setup(std::function<void(FakeApp&)> fn) { before_setup_ = std::move(fn); }
  // The application made by build(), also after a setup function failed.
  FakeApp* app() { return app_.get(); }

 protected:
  Result<App*> make_app(BuildConfig config) override;
  Status guard_setup(App& app, const std::function<Status()>& steps) override;
  int run_app(RunEventFn on_run_event) override;

 private:
  std::function<void(FakeApp&)> before_setup_;
  std::unique_ptr<FakeApp> app_;
};

}  // namespace shell::fake
