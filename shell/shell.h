// The platform interface: everything the modules above may ask of the desktop.
//
// Three backends implement it: shell/gtk (GTK3 + WebKitGTK + GIO, the Linux desktop),
// shell/win32 (Win32 + WebView2, the Windows desktop) and shell/fake (in memory, deterministic,
// for tests). Nothing in this header names a toolkit type.
//
// Fronts and hooks: the public calls of Window, TrayIcon and Autostart, and App's window, tray
// and notification calls, are not virtual. They apply the policy every backend shares once
// (shell/window.cpp, shell/tray.cpp, shell/autostart.cpp, shell/app.cpp: the hop to the event loop,
// the refusals, the plug-in checks, the clamping) and then call a private *_impl hook that a
// backend implements with platform calls only.
//
// Threading contract
//  - The event-loop thread runs setup, every window, web-view, tray, menu and run-event
//    callback, and every window operation.
//  - Window, tray and menu operations may be called from any thread: on the event-loop thread
//    they act at once, from another thread they are carried to the event loop (and the call
//    waits for the answer with a bound; see kLoopWaitBound).
//  - WebView::navigate / evaluate_script_result / cookies / set_cookies / delete_cookie /
//    clear_browsing_data may block on the engine and must be called from worker threads. Called
//    on the event-loop thread they fail with an error instead of deadlocking ("<op>: called on
//    the event-loop thread", e.g. "navigate: called on the event-loop thread"). Once the event
//    loop has stopped, they and every other call that needs the loop fail with "event loop
//    stopped" (shell/backend_rules.h holds both texts).
//  - The backend never runs the event loop from inside a callback: no window, tray, hook or
//    posted callback ever runs in the middle of another one.
//  - App::post never runs the closure synchronously: it always queues it. It returns false when
//    the loop has stopped (the closure will never run). App::post_delayed is the same with a
//    timer on the application's clock.
//  - Work that must not run on the event-loop thread (anything that waits on the engine, the
//    network or the disk for long) runs as a task of App::tasks(): a named worker thread owned
//    by the application. Task sleeps end when the application shuts down, and the shell joins
//    every task in cleanup_before_exit, so no task ever runs on after the application is gone.
//    Nothing else starts threads that hold the application.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <typeindex>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "base/tasks.h"
#include "shell/config.h"

namespace shell {

using Json = nlohmann::ordered_json;

// How long a worker waits for the event loop to answer a carried-over call before giving up.
inline constexpr std::chrono::milliseconds kLoopWaitBound{10000};
// How long the clean-up before exit waits for the tasks to end. Their sleeps end at once and
// the engine calls they may be waiting in fail once the loop has stopped, so only a task stuck
// in a system call takes longer.
inline constexpr std::chrono::milliseconds kTaskJoinBound{5000};

class App;
class Window;
class WebView;
class TrayIcon;
struct SeamAccess;   // shell/seam.h: what the fronts and the backends reach of one another
class LoopWaitBase;  // shell/seam.h: a worker's bounded wait for the event loop

// ---------------------------------------------------------------- cookies

enum class SameSite { Strict, Lax, None };

// A cookie as the web view reports it.
struct Cookie {
  std::string name;
  std::string value;
  std::optional<std::string> domain;
  std::optional<std::string> path;
  std::optional<std::int64_t> expires;  // seconds since the epoch; absent for a session cookie
  std::optional<bool> secure;
  std::optional<bool> http_only;
  std::optional<SameSite> same_site;
};

// One cookie for WebView::set_cookies. Every cookie written this way is persistent.
struct CookieWrite {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
  double expires = 0;  // seconds since the epoch
  bool http_only = false;
  bool secure = true;
  SameSite same_site = SameSite::Lax;
};

// The steps of writing one cookie, in the order they are taken.
enum class CookieWriteStep { Create, SetExpires, SetHttpOnly, SetSecure, SetSameSite, Add };

// What became of one cookie of a set_cookies list: written, or the first step that failed.
struct CookieWriteOutcome {
  std::optional<CookieWriteStep> failed_step;  // absent: written
  std::string error;                           // why the step failed
  bool written() const { return !failed_step; }
};

// The answer of WebView::set_cookies.
struct CookieWriteAnswer {
  enum class Failure {
    // The list never reached the engine (called on the event-loop thread, the loop was not
    // running, the backend refused): nothing was written.
    NotStarted,
    // The list was handed over but not answered: the bound passed ("timed out after N ms";
    // the writes may still happen later) or the loop stopped meanwhile ("event loop stopped").
    NoAnswer,
    // The list reached the event loop but the engine's cookie store could not be reached there:
    // `reason` names the step that failed and why. Nothing was written.
    Unavailable,
  };
  std::optional<Failure> failure;  // absent: `outcomes` holds one entry per cookie, in order
  std::string reason;              // with a failure
  std::vector<CookieWriteOutcome> outcomes;
};

// ---------------------------------------------------------------- web view

enum class PageLoadEvent { Started, Finished };

enum class NavigationDecision { Allow, Cancel };

struct DownloadEvent {
  // Progress comes between Started and Finished, as data arrives (often: per received chunk).
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::string url;
  // Started: the proposed destination (the hook may replace it). Progress, Finished: where the
  // file goes.
  std::optional<std::string> destination;
  bool success = false;  // Finished only
  // Progress only: the share received, 0..1; absent while the size is unknown.
  std::optional<double> fraction;
};

// A navigation the engine is about to make, or a new window a page asks for.
struct NavigationRequest {
  std::string url;
  // The navigation loads a document into the main frame. The desktop engine names the frame
  // only once the response is in: it asks first, as the navigation starts, with main_frame
  // false, and asks again with main_frame true (and no gesture) when the main frame's response
  // arrives; Cancel then stops that load. Frames of the page only ever ask with false.
  bool main_frame = true;
  // Only the fragment changes: the document stays (no load, no response).
  bool same_document = false;
  // A click or a key of the user started it (not a script on its own).
  bool user_gesture = false;
  // Whether main_frame tells the frame. The desktop engine names no frame for a new-window
  // request (only whether the user started it): there main_frame is false and this false.
  bool frame_known = true;

  bool operator==(const NavigationRequest&) const = default;
};

// A load of the top document that failed. The front (WebView::report_load_failed) shows the
// program's own error page in its place (shell::error_page_address) for a load from the web,
// except for a load cut short by a newer navigation or a changed decision (Cancelled), which
// shows nothing.
struct LoadFailure {
  enum class Kind { Cancelled, Unreachable, NotSecure };
  Kind kind = Kind::Unreachable;
  std::string url;     // the address that failed
  std::string reason;  // why, in plain words for the user
};

struct WebViewHooks {
  std::function<void(WebView&, const std::string& url, PageLoadEvent)> on_page_load;
  std::function<NavigationDecision(const NavigationRequest&)> on_navigation;
  // New-window requests are always refused; the hook only sees the request.
  std::function<void(const NavigationRequest&)> on_new_window;
  std::function<void(WebView&, DownloadEvent&)> on_download;
  // After a failed top-document load has been replaced by the error page (not for Cancelled).
  std::function<void(WebView&, const LoadFailure&)> on_load_failed;
  // Once per view, after its first load has finished: `drawn` true once a frame of it has been
  // drawn (a navigation that starts before then leaves the window empty until the next document
  // commits); false as soon as no frame can come (its window hidden or minimised, or the page
  // hidden: the display draws nothing for it), or when the backend cannot tell (the first
  // document went away first). Whoever waits for the first frame never waits for one that
  // cannot come.
  std::function<void(WebView&, bool drawn)> on_first_frame;
};

struct UserScript {
  std::string source;
  bool all_frames = true;  // false: top frame only
};

// What the web view's public calls do once, for every backend (shell/web_view.cpp): the calls
// that wait on the engine are refused on the event-loop thread, carried there from a worker and
// waited for with one bounded waiter that the loop's end answers at once (kLoopStopped); the
// address of a navigation is admitted; the zoom is checked and clamped; a cookie written
// SameSite=None is made Secure. Only then does the backend's *_impl hook run, on the event-loop
// thread, with platform calls alone. The other way round, a backend reads the engine's facts of
// an event and hands them to the front's report_* calls, which hold the WebViewHooks and apply
// the rules of the hooks once: their order, a download's destination, the error page in place
// of a failed load, the one first-frame report of a view.
//
// The answer an asynchronous hook hands back once the engine has answered (event-loop thread;
// later calls are ignored).
template <class T>
using EngineReply = std::function<void(Result<T>)>;

// The zoom levels a web view takes; a level outside is clamped to them.
inline constexpr double kMinZoomLevel = 0.25;
inline constexpr double kMaxZoomLevel = 5.0;

// Whether `url` is the program's own error page (any query): what a view shows when its page
// could not be loaded.
bool is_error_page_address(std::string_view url);

class WebView {
 public:
  virtual ~WebView() = default;
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // The label of its window. Any thread.
  std::string label() const { return label_; }
  // Loads an address: one with a scheme, never a script address ("javascript:"). Worker threads
  // only (waits for the event loop with a bound).
  Status navigate(const std::string& url);
  // Runs a script in the top document; result and errors are not reported. Any thread (from a
  // worker it is queued to the loop and not waited for).
  Status evaluate_script(const std::string& js);
  // Runs a script and answers its result as JSON text. Worker threads only.
  Result<std::string> evaluate_script_result(const std::string& js);
  // The current address of the top document. Any thread.
  std::string url() { return url_impl(); }
  // Cookies of the web view's profile. Worker threads only.
  Result<std::vector<Cookie>> cookies();
  Status delete_cookie(const Cookie& c);
  Status clear_browsing_data();
  // Writes the cookies into the profile one after another, in list order (a later cookie of
  // the same name, domain and path replaces an earlier one), and answers one outcome per
  // cookie. A SameSite=None cookie is stored Secure. Worker threads only: the writes are made
  // on the event loop, never nesting it, and the caller waits for them at most `bound` (or, while
  // the loop does not take the list up at all, kLoopWaitBound).
  CookieWriteAnswer set_cookies(const std::vector<CookieWrite>& cookies,
                                std::chrono::milliseconds bound);
  // The page's zoom level (1.0 = 100 %), clamped to kMinZoomLevel..kMaxZoomLevel; a level that
  // is not a finite number is refused. Any thread.
  Status set_zoom(double level);
  // A counter of the changes the engine has reported to the profile's cookies, whoever made them
  // (a page, a response, the calls above). It only grows: a reader that saw the same value
  // before may skip asking for the cookies, since nothing changed in between. A change may be
  // reported a moment after the call that made it returns. Any thread.
  std::uint64_t cookie_generation() const { return cookie_generation_impl(); }

 protected:
  WebView(App& app, std::string label, WebViewHooks hooks)
      : app_(app), label_(std::move(label)), hooks_(std::move(hooks)) {}

  // --- the engine's events, as the backend reads them: on the event-loop thread, with the
  // platform's facts; the front runs the hooks.
  // A load of the top document started or finished (a failed one finishes too, before
  // report_load_failed): the view's on_page_load hook, then the application's page-load hooks
  // in registration order.
  void report_page_load(const std::string& url, PageLoadEvent kind);
  // The engine asks whether a navigation may go on: the on_navigation hook's answer (Allow
  // without one).
  NavigationDecision report_navigation(const NavigationRequest& request);
  // A page asks for a new window. The backend always refuses it; the hook only sees it.
  void report_new_window(const NavigationRequest& request);
  // The engine asks where a download goes: the file name the engine suggests is cut to a plain
  // last part, joined to the Downloads folder (the home folder's "Downloads" when the desktop
  // names none), offered to the on_download hook as the Started event (which may replace it),
  // made absolute, its folder created, and moved to a free name (the engine deletes a file it
  // finds there). Answers the path to hand to the engine.
  std::string report_download_started(const std::string& url, const std::string& suggested);
  // Data of a download arrived: `fraction` the share received (absent while the size is
  // unknown); an empty destination is reported as none.
  void report_download_progress(const std::string& url, const std::string& destination,
                                std::optional<double> fraction);
  // A download ended, written whole or not (`success`); an empty destination is reported as
  // none.
  void report_download_finished(const std::string& url, const std::string& destination,
                                bool success);
  // A load of the top document failed (`failure.url` the address that failed). A Cancelled one
  // and one of an address that is not http or https show nothing; otherwise
  // show_error_page_impl loads error_page_address(failure) in the user's language, and then the
  // on_load_failed hook runs. Answers whether the error page was shown.
  bool report_load_failed(const LoadFailure& failure);
  // The view's first frame was drawn (or cannot come): the on_first_frame hook, once per view.
  void report_first_frame(bool drawn);
  // Whether a first-frame report is still wanted (a hook to hear it, none made yet): the
  // backend asks the engine only then.
  bool wants_first_frame() const { return hooks_.on_first_frame && !first_frame_reported_; }

 private:
  // Loads the program's error page at `address` in place of a failed load (event-loop thread).
  virtual void show_error_page_impl(const std::string& address) = 0;
  // The backend's hooks, on the event-loop thread (url_impl and cookie_generation_impl on any
  // thread). An EngineReply is called once, when the engine has answered.
  virtual Status navigate_impl(const std::string& url) = 0;
  virtual Status evaluate_script_impl(const std::string& js) = 0;
  virtual void evaluate_script_result_impl(const std::string& js,
                                           EngineReply<std::string> reply) = 0;
  virtual std::string url_impl() = 0;
  virtual void cookies_impl(EngineReply<std::vector<Cookie>> reply) = 0;
  virtual void delete_cookie_impl(const Cookie& c, EngineReply<void> reply) = 0;
  virtual void clear_browsing_data_impl(EngineReply<void> reply) = 0;
  // Writes the list (already made Secure where SameSite=None) one cookie after another and
  // answers one outcome per cookie. An error answered at once means nothing was handed over;
  // an error replied means the engine's cookie store could not be reached (nothing written).
  virtual Status set_cookies_impl(std::vector<CookieWrite> cookies,
                                  EngineReply<std::vector<CookieWriteOutcome>> reply) = 0;
  virtual Status set_zoom_impl(double level) = 0;
  virtual std::uint64_t cookie_generation_impl() const = 0;

  // Carries `start` to the event loop and waits for the reply it is handed (worker threads).
  template <class T>
  Result<T> engine_call(const char* op, std::function<void(EngineReply<T>)> start,
                        std::chrono::milliseconds bound);

  App& app_;
  const std::string label_;
  const WebViewHooks hooks_;
  std::atomic<bool> first_frame_reported_{false};
};

// ---------------------------------------------------------------- windows

struct WindowSpec {
  std::string label = "main";
  std::string title;
  // A path of the program's own start page, or a URL (loaded as shell::first_page_address).
  std::string first_page = "index.html";
  int width = 1280;
  int height = 800;
  bool resizable = true;
  bool visible = false;
  bool shadow = true;
  std::string user_agent;
  std::string data_folder;  // the web view's persistent data folder
  std::vector<UserScript> scripts;
  WebViewHooks hooks;
};

// The keys a window takes before its page sees them: Ctrl+R and F5 (Refresh), Ctrl+W (Close),
// Ctrl+Q (Quit), Ctrl+Plus and Ctrl+= (ZoomIn), Ctrl+Minus (ZoomOut), Ctrl+0 (ZoomReset), F11
// (FullScreen). Every other key goes to the page.
// (shell::shortcut_for_key in shell/backend_rules.h decides it, once for every backend.)
enum class Shortcut { Refresh, Close, Quit, ZoomIn, ZoomOut, ZoomReset, FullScreen };

// The modifiers held with a key.
struct KeyModifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;  // the Super, Windows, Meta or Hyper key

  bool operator==(const KeyModifiers&) const = default;
};

// A key pressed in a window, as a backend reads it from the platform's event, in terms free of
// any platform's key codes.
struct KeyPress {
  // The character the key types at the Shift level held (Ctrl, Alt and the like left out), a
  // letter in lower case: on a US layout the key labelled "=" types '=', with Shift '+'. 0 for a
  // key that types none (arrows, Escape, the function keys).
  char32_t character = 0;
  // The function key's number: 1 for F1 ... 24 for F24; 0 for any other key.
  int function_key = 0;
  // The key is one of the numeric keypad's.
  bool keypad = false;
  KeyModifiers modifiers;

  bool operator==(const KeyPress&) const = default;
};

struct WindowEvent {
  enum class Kind { CloseRequested, Focused, Destroyed, Shortcut };
  Kind kind = Kind::CloseRequested;
  bool focused = false;                                 // Focused
  shell::Shortcut shortcut = shell::Shortcut::Refresh;  // Shortcut
  // CloseRequested: call prevent_close() to keep the window.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

// What the seam's public calls do once, for every backend (shell/window.cpp): a call made off
// the event-loop thread is carried there and waited for (kLoopWaitBound), and fails with
// kLoopStopped once the loop no longer runs; a call on a window that is gone fails with
// kWindowDestroyed; the opacity is checked and clamped. Only then does the backend's *_impl
// hook run, on the event-loop thread, with platform calls alone.
inline constexpr char kWindowDestroyed[] = "the window was destroyed";

class Window {
 public:
  virtual ~Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The label given at creation. Any thread.
  std::string label() const { return label_; }
  WebView* web_view() { return web_view_impl(); }
  Status show();
  Status hide();
  Status minimize();
  Status unminimize();
  Status maximize();
  Status unmaximize();
  Result<bool> is_maximized();
  Result<bool> is_minimized();
  Result<bool> is_visible();
  // Restores from minimised, shows and brings the window to the front with input focus.
  Status present();
  Status set_always_on_top(bool on);
  Status set_focus();
  Status set_decorations(bool on);
  Status set_shadow(bool on);
  // Clamped to 0..1 (not a number is refused). Fully opaque always succeeds; below 1 it fails
  // when the display cannot blend windows (no compositor), so the caller can fade the page.
  Status set_opacity(double opacity);
  Status set_background_color(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);
  Status set_fullscreen(bool on);
  Result<bool> is_fullscreen();
  // Destroys the window: the window-event handlers see WindowEvent::Destroyed once, then the
  // last-window rule of App::request_exit applies. Every later call fails.
  Status destroy();

 protected:
  Window(App& app, std::string label);
  // The backend's window is gone (destroyed by the program, the user or the desktop): from now
  // on every call fails with kWindowDestroyed, the window-event handlers see
  // WindowEvent::Destroyed once, then the last-window rule applies. Event-loop thread; later
  // calls do nothing.
  void report_destroyed();
  // Hands a window event (CloseRequested, Focused, Shortcut) to the application's window-event
  // handlers in registration order. Event-loop thread. For CloseRequested the caller closes the
  // window unless a handler prevented it.
  void report_event(WindowEvent& ev);
  // A key was pressed in the window, before its page sees it. One of the window's shortcuts
  // (shell::shortcut_for_key) reaches the window-event handlers as a Shortcut event and answers
  // true: the backend then keeps the key from the page. Any other key answers false and goes to
  // the page. Event-loop thread.
  bool report_key(const KeyPress& key);
  bool is_destroyed() const { return destroyed_.load(); }

 private:
  // Runs `op` on the event-loop thread while the window lives (see above).
  template <class T>
  Result<T> act(std::function<Result<T>()> op);

  // The backend's hooks. Each runs on the event-loop thread, on a live window.
  virtual WebView* web_view_impl() = 0;  // any thread
  virtual Status show_impl() = 0;
  virtual Status hide_impl() = 0;
  virtual Status minimize_impl() = 0;
  virtual Status unminimize_impl() = 0;
  virtual Status maximize_impl() = 0;
  virtual Status unmaximize_impl() = 0;
  virtual Result<bool> is_maximized_impl() = 0;
  virtual Result<bool> is_minimized_impl() = 0;
  virtual Result<bool> is_visible_impl() = 0;
  virtual Status present_impl() = 0;
  virtual Status set_always_on_top_impl(bool on) = 0;
  virtual Status set_focus_impl() = 0;
  virtual Status set_decorations_impl(bool on) = 0;
  virtual Status set_shadow_impl(bool on) = 0;
  // Whether the display can blend this window with what lies below it; the error says why not.
  virtual Status can_blend_impl() = 0;
  // `opacity` is within 0..1, and below 1 only where can_blend_impl succeeded.
  virtual Status set_opacity_impl(double opacity) = 0;
  virtual Status set_background_color_impl(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                           std::uint8_t a) = 0;
  virtual Status set_fullscreen_impl(bool on) = 0;
  virtual Result<bool> is_fullscreen_impl() = 0;
  // Destroys the platform window; the backend then calls report_destroyed.
  virtual Status destroy_impl() = 0;

  App& app_;
  const std::string label_;
  std::atomic<bool> destroyed_{false};
};

// ---------------------------------------------------------------- tray and menus

struct MenuItem {
  enum class Kind { Plain, Check, Separator };
  Kind kind = Kind::Plain;
  std::string id;
  std::string label;
  bool enabled = true;
  bool checked = false;
};
using Menu = std::vector<MenuItem>;

enum class TrayIconEvent {
  LeftClickUp,
  LeftDoubleClick,
  LeftDown,
  RightClick,
  MiddleClick,
  Enter,
  Move,
  Leave
};

struct TraySpec {
  std::string id;
  RgbaImage icon;
  std::string tooltip;
  Menu menu;
  bool menu_on_left_click = false;
  std::function<void(App&, const std::string& item_id)> on_menu;
  std::function<void(App&, TrayIconEvent)> on_icon;
  // Runs on the event-loop thread when the desktop's status-area host appears or goes (see
  // TrayIcon::host_present).
  std::function<void(App&, bool present)> on_host_change;
};

// The icon's calls, like a window's, are carried to the event loop from other threads and fail
// with kLoopStopped once it no longer runs; after the clean-up before exit has taken the icon
// away they fail with kTrayRemoved (the object itself stays until the application goes, so a
// pointer held by a module never dangles).
inline constexpr char kTrayRemoved[] = "the tray icon was removed";

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  std::string id() const { return id_; }
  Status set_menu(const Menu& menu);
  Status set_visible(bool visible);
  Status set_tooltip(const std::string& text);
  // Whether a status-area host shows the icon: the status-notifier watcher says a host is
  // registered. No watcher (or no session bus), or an icon taken away, means none. Any thread.
  bool host_present();

 protected:
  TrayIcon(App& app, std::string id);

 private:
  friend struct SeamAccess;
  // Takes the icon out of the status area for good (the clean-up before exit). Event-loop
  // thread; a second call does nothing.
  void remove();
  template <class T>
  Result<T> act(std::function<Result<T>()> op);

  // The backend's hooks, on the event-loop thread while the icon is there (host_present_impl
  // on any thread).
  virtual Status set_menu_impl(const Menu& menu) = 0;
  virtual Status set_visible_impl(bool visible) = 0;
  virtual Status set_tooltip_impl(const std::string& text) = 0;
  virtual bool host_present_impl() = 0;
  virtual void remove_impl() = 0;

  App& app_;
  const std::string id_;
  std::atomic<bool> removed_{false};
};

// ---------------------------------------------------------------- notifications

struct NotificationAction {
  std::string id;     // handed to on_action
  std::string label;  // the button's text
};

struct NotificationSpec {
  std::string title;
  std::string body;  // plain text
  std::vector<NotificationAction> actions;
  // Runs on the event-loop thread with the id of the action the user chose. Never runs when the
  // notification service shows no actions (the notification is shown without them) or when the
  // notification is dismissed.
  std::function<void(const std::string& action_id)> on_action;
};

// ---------------------------------------------------------------- application

struct ExitRequest {
  std::optional<int> code;  // absent: raised by the system (signal, session end)
  void prevent_exit() { prevented = true; }
  bool prevented = false;
};

// How far the application's exit has gone. The stages follow one another in this order and
// each holds the ones before it: the state only moves forward, and each step is taken by one
// caller (see App::exit_stage). Not every exit passes every stage: an exit request that goes
// ahead leads to the run's end, which cleans up itself; a clean-up asked for on its own (the
// process ending, an update's restart) may come before the run's end, or be the last stage.
enum class ExitStage {
  Running,     // nothing of an exit yet
  Quitting,    // the tray's Quit began (its before-quit hook, then its exit request)
  Exiting,     // an exit request went ahead: the loop ends
  CleaningUp,  // the clean-up before exit began
  CleanedUp,   // the clean-up's part on the event loop is done
  RunEnding,   // the run's end: the loop's services stopped, the Exit run event, the clean-up
  RunEnded,    // the run's end is done
};

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit };
  Kind kind = Kind::Ready;
  ExitRequest* exit_request = nullptr;  // ExitRequested only
};

// A plug-in the builder registers; the backend acts on the ones it knows by name.
struct Plugin {
  std::string name;  // "opener", "single-instance", "autostart", "updater", "notification"
  // single-instance: called on the event-loop thread of the first instance when the program is
  // launched again, with that launch's arguments (without the program path) and working folder
  // (the second process has already been told to end).
  std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>
      on_second_instance;
  std::vector<std::string> autostart_args;  // autostart: extra launch arguments (none here)
};

// Start at login (the autostart plug-in). Any thread: the calls touch only the user's files.
// Without the plug-in every call fails with "the autostart plug-in is not registered".
class Autostart {
 public:
  virtual ~Autostart() = default;
  Autostart(const Autostart&) = delete;
  Autostart& operator=(const Autostart&) = delete;

  Status enable();
  Status disable();
  Result<bool> is_enabled();

 protected:
  explicit Autostart(App& app) : app_(app) {}

 private:
  Status admitted() const;
  virtual Status enable_impl() = 0;
  virtual Status disable_impl() = 0;
  virtual Result<bool> is_enabled_impl() = 0;

  App& app_;
};

using ListenerId = std::uint64_t;

// A run_program bound that never passes: only the program's exit or a stop request ends the
// wait (for a program this process cannot end, such as one running with administrator rights).
inline constexpr std::chrono::milliseconds kUnboundedWait = std::chrono::milliseconds::max();

// How App::run_program waits.
struct ProgramLimits {
  std::chrono::milliseconds bound{std::chrono::minutes(10)};
  std::stop_token stop;
  bool capture_output = false;
};
inline constexpr std::size_t kMaxProgramOutput = 64 * 1024;

struct ProgramExit {
  int status = 0;
  std::string output;  // standard output, when captured
};
// The application event the backend emits (payload true) when the system's network monitor
// reports, after a change, that the network can be reached.
inline constexpr char kNetworkAvailableEvent[] = "network:available";

using SetupFn = std::function<Status(App&)>;
using PageLoadHookFn = std::function<void(App&, WebView&, const std::string& url, PageLoadEvent)>;
using WindowEventFn = std::function<void(App&, Window&, WindowEvent&)>;
using RunEventFn = std::function<void(App&, RunEvent&)>;

// What the application's public calls do once, for every backend (shell/app.cpp): the hop to
// the event loop, the refusals once it has stopped, the listener registry, the window-event
// dispatch, the exit-request and last-window rules, the program and opener admissions and the
// progress clamp. Only then does a private *_impl hook run, with platform calls alone.
class App {
 public:
  virtual ~App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // --- configuration and arguments
  virtual const BuildConfig& config() const = 0;
  virtual const std::vector<std::string>& args() const = 0;  // without the program path
  // Whether the builder registered a plug-in of that name; the plug-in itself, or nothing. Any
  // thread (the list is fixed before the application runs).
  bool has_plugin(const std::string& name) const { return plugin(name) != nullptr; }
  const Plugin* plugin(const std::string& name) const;

  // --- event loop
  // Queues `fn` to run on the event-loop thread (never at once). Returns false when the loop
  // has stopped (the closure will never run).
  bool post(std::function<void()> fn);
  // Queues `fn` to run on the event-loop thread once `delay` has passed on the application's
  // clock (a negative delay counts as none). Returns false when the loop has stopped.
  bool post_delayed(std::function<void()> fn, std::chrono::milliseconds delay);
  bool on_loop_thread() const { return on_loop_thread_impl(); }
  // The application's background tasks (see the threading contract above).
  virtual TaskRunner& tasks() = 0;
  // Requests an exit with a code. Any thread: always delivered on the event loop after the
  // caller's work there has finished, where the run-event callback sees it and may prevent it.
  // If the request cannot be delivered (the loop no longer runs), runs the clean-up and ends the
  // process with `code`, except while the run finishes (its end ends the process then).
  // Destroying the last window raises an exit request too, without a code (like one from the
  // system), unless an exit is already under way or the clean-up before exit has begun.
  void request_exit(int code);
  // The shell's clean-up before the process ends, once: tray icons removed, windows destroyed
  // (the engine writes out its stores), what the platform holds for the process given up (the
  // single-instance claim), then the tasks stopped and joined for at most kTaskJoinBound (a task
  // calling this does not wait for itself). Any thread.
  void cleanup_before_exit();
  // How far the exit has gone. Any thread.
  ExitStage exit_stage() const { return exit_stage_.load(); }
  // The tray's Quit takes the first step of an exit: true for the one caller that moves it from
  // Running to Quitting; a second Quit while one runs, or a Quit once the exit has gone further,
  // answers false and should change nothing. Any thread.
  bool begin_quit() { return advance_exit(ExitStage::Quitting); }
  // Starts a program (not through a shell) and does not wait. Fails when it cannot be started
  // (an empty name is refused).
  Status spawn(const std::string& program, const std::vector<std::string>& args);
  // Runs a program (an absolute path: the search path never chooses it; anything else is
  // refused: "<program>: not an absolute program path") and waits for its exit status, at most
  // `limits.bound` (kUnboundedWait: no bound) and only until `limits.stop` is requested; then
  // the program is asked to end (SIGTERM), reaped later, and the wait fails with "<program> did
  // not finish within N s" or "<program>: the wait was stopped". With `limits.capture_output`
  // its standard output is answered too (at most kMaxProgramOutput bytes; the rest is dropped).
  Result<ProgramExit> run_program(const std::string& program, const std::vector<std::string>& args,
                                  const ProgramLimits& limits);
  // Runs the clean-up before exit and ends the process with `code` at once. Any thread.
  [[noreturn]] void exit_process(int code);
  virtual Clock& clock() = 0;

  // --- state registry (one value per type)
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    state_.insert_or_assign(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // --- application events: payloads are JSON; listeners receive the payload's JSON text, on
  // the emitting thread, in the order they were added. Any thread.
  Status emit(const std::string& event, const Json& payload);
  ListenerId listen(const std::string& event,
                    std::function<void(const std::string& payload_json)> handler);
  void unlisten(ListenerId id);

  // --- windows
  // Creates a window (hidden unless its WindowSpec says visible) with its web view. Any thread (the
  // work is carried to the event loop). Refused for an empty label and for the label of a
  // window that still exists ("a window labelled \"<label>\" already exists").
  Result<Window*> create_window(WindowSpec spec);
  // The live window (or its web view) of that label; nothing once it is destroyed. Any thread.
  Window* window(const std::string& label) { return window_impl(label); }
  std::vector<Window*> windows() { return windows_impl(); }
  WebView* web_view(const std::string& label);

  // --- tray
  // Creates a status-area icon. Any thread (carried to the event loop). Refused for an icon
  // whose size and pixels disagree ("tray icon: ...") and for the id of an icon that exists
  // ("a tray icon \"<id>\" already exists").
  Result<TrayIcon*> create_tray(TraySpec spec);
  // The icon of that id until the clean-up before exit takes it away. Any thread.
  TrayIcon* tray(const std::string& id) { return tray_impl(id); }

  // --- desktop
  // A desktop notification (notification plug-in; without it: "the notification plug-in is
  // not registered"). Any thread (carried to the event loop). Where the service shows no
  // actions the notification is shown without them and on_action never runs.
  Status notify(NotificationSpec spec);
  Status notify(const std::string& title, const std::string& body) {
    return notify(NotificationSpec{title, body, {}, {}});
  }
  // Whether the notification service shows action buttons (answered once it has been asked).
  // False without the notification plug-in, and once the loop has stopped.
  bool notification_actions_supported();
  // An information box with one OK button and no owner, never modal: shown at once on the
  // event-loop thread, posted there from another (nothing is shown once the loop has stopped).
  // Never blocks the caller.
  void message_box(const std::string& title, const std::string& text);
  // Opens an address with the system's default handler (opener plug-in; http, https, mailto,
  // tel: shell::opener_admits). Any thread.
  Status open_url(const std::string& url);
  // Opens a file the program saved itself with the desktop's default application for its type
  // (opener plug-in). Only an absolute path to an existing regular file, not a link
  // (shell::saved_file_admits); never an address. Any thread; does not wait for the program.
  Status open_file(const std::string& path);
  // Shows such a file selected in the file manager (its ShowItems interface), else opens the
  // folder holding it. Same admission as open_file. Any thread; does not wait for the manager.
  Status show_in_folder(const std::string& path);
  // Progress on the application's icon in docks and task managers (the launcher-entry
  // signal): a share, clamped to 0..1 (not a number is refused), or nothing to take the
  // progress away. Any thread; each call sends a signal, so callers keep them few.
  Status set_launcher_progress(std::optional<double> fraction);
  virtual Autostart& autostart() = 0;
  // Per-user data folder of the identifier (created, for the user alone).
  Result<std::string> app_data_dir() { return app_data_dir_impl(); }
  Result<std::string> downloads_dir() { return downloads_dir_impl(); }  // if the desktop names one
  std::string temp_dir() { return temp_dir_impl(); }

 protected:
  App() = default;

  // The window-event handlers the builder registered, in order; the fronts hand every window
  // event to them (Window::report_event).
  void add_window_event_handler_to_front(WindowEventFn fn);
  const std::vector<WindowEventFn>& front_window_event_handlers() const {
    return window_event_handlers_;
  }
  // The run-event callback of the run, which exit requests are offered to.
  void set_front_run_event_handler(RunEventFn fn) { run_event_handler_ = std::move(fn); }
  // The plug-ins the builder registered, in order; has_plugin and plugin look in them. Before
  // the application runs.
  void add_plugin_to_front(Plugin p) { plugins_.push_back(std::move(p)); }
  // The program was launched again (the single-instance channel handed that launch's arguments,
  // without the program path, and working folder over): logged, then the single-instance
  // plug-in's on_second_instance. Event-loop thread.
  void report_second_instance(const std::vector<std::string>& args, const std::string& cwd);
  // The page-load hooks the builder registered, in order; every web view's front hands each
  // page load to them after the view's own hook (WebView::report_page_load). Before the first
  // window is made.
  void add_page_load_hook_to_front(PageLoadHookFn fn) { page_load_hooks_.push_back(std::move(fn)); }

  // Where an exit request comes from: the program (request_exit), the system (a signal, a
  // console closed, the last window gone) or the session's end, which asks before it ends us.
  enum class ExitSource { Program, System, Session };
  // The exit-request rule, on the event-loop thread: a request while an exit is under way
  // (exit_under_way) is not offered again; otherwise the run-event callback sees it and may
  // prevent it (exit_prevented_impl), and when it goes ahead (the exit moved to Exiting) the
  // backend ends its loop (end_loop_impl).
  void raise_exit_request(std::optional<int> code, ExitSource source);
  // Whether an exit went ahead, the clean-up before exit has begun or the run ends.
  bool exit_under_way() const { return exit_stage() >= ExitStage::Exiting; }

  // What a run does around its loop, for the backends' run: the Ready run event once the loop
  // is about to turn; once the loop has returned (or the session ends the process), the run's
  // end, once (from whatever stage the exit had reached): the loop's services stopped, the Exit
  // run event and the clean-up before exit (its part on the loop unless a clean-up begun before
  // has done it). Event-loop thread.
  void report_run_ready();
  void finish_run();
  // After finish_run: a task that outlived the clean-up's bound (stuck in a system call) must
  // never run on under an application main is about to destroy, so the process ends here.
  void end_if_tasks_remain(int code);

  // The backend's loop has stopped: from now on the fronts refuse what needs it, and every
  // worker still waiting in a front for the loop gets kLoopStopped at once. Any thread; the
  // backend calls it once its loop no longer runs posted work.
  void loop_ended();

 private:
  friend struct SeamAccess;
  friend class Window;
  friend class WebView;

  // The hop of every front: runs `fn` on the event-loop thread for a call made on another
  // thread and waits until it ran (at most kLoopWaitBound: then "timed out waiting for the
  // event loop"). Fails with kLoopStopped, without running `fn`, once the loop no longer runs.
  // `fn` may still run after a wait that timed out, so it holds what it needs by value.
  virtual Status carry_to_loop_impl(std::function<void()> fn) = 0;
  // Queues `fn` on the loop, at once or after `delay` (0 or more) on the application's clock;
  // false once the loop has stopped. Any thread.
  virtual bool post_impl(std::function<void()> fn,
                         std::optional<std::chrono::milliseconds> delay) = 0;
  virtual bool on_loop_thread_impl() const = 0;  // any thread
  // An exit request went ahead (event-loop thread): the loop ends, and the run answers the
  // request's code (0 for one without).
  virtual void end_loop_impl(std::optional<int> code) = 0;
  // The run-event callback prevented an exit request (event-loop thread). The session manager,
  // for one, is told to wait while the program finishes what it keeps.
  virtual void exit_prevented_impl(std::optional<int> /*code*/, ExitSource /*source*/) {}
  // An exit request that no loop will deliver: the process ends with `code`.
  virtual void exit_request_undelivered_impl(int code) { exit_process(code); }
  // The clean-up's platform part, on the event-loop thread, once: the tray icons still listed
  // are unlisted and answered (their objects stay, so a pointer held by a module never dangles)
  // for the front to take away; then, once the windows are gone, what the platform holds for the
  // process is given up (the single-instance claim, what the display still has queued).
  virtual std::vector<TrayIcon*> take_trays_impl() = 0;
  virtual void release_platform_impl() = 0;
  // The loop serves no one any more: posted work is dropped, the system's watches end, and
  // every worker waiting in a front is answered (loop_ended). Event-loop thread; idempotent.
  virtual void stop_loop_services_impl() = 0;
  // Ends the process with `code` at once, after the front's clean-up; what the standard streams
  // still hold is written first. Any thread.
  [[noreturn]] virtual void end_process_impl(int code) = 0;
  // Any thread, after the front's admission.
  virtual Status spawn_impl(const std::string& program, const std::vector<std::string>& args) = 0;
  // On the calling worker, for an absolute program path.
  virtual Result<ProgramExit> run_program_impl(const std::string& program,
                                               const std::vector<std::string>& args,
                                               const ProgramLimits& limits) = 0;
  // The backend's record of an emitted event (its payload as JSON text), before the front
  // hands it to the listeners; an error stops the delivery. Any thread.
  virtual Status emit_impl(const std::string& event, const std::string& payload_json) = 0;
  // Lookups, any thread: live windows only, icons not yet taken away.
  virtual Window* window_impl(const std::string& label) = 0;
  virtual std::vector<Window*> windows_impl() = 0;
  virtual TrayIcon* tray_impl(const std::string& id) = 0;
  // The backend's hooks behind the calls above, on the event-loop thread, after the policy.
  virtual Result<Window*> create_window_impl(WindowSpec spec) = 0;
  virtual Result<TrayIcon*> create_tray_impl(TraySpec spec) = 0;
  virtual Status notify_impl(NotificationSpec spec) = 0;  // actions only where shown
  virtual bool notification_actions_supported_impl() = 0;
  virtual void message_box_impl(const std::string& title,
                                const std::string& text) = 0;  // shows, returns
  // Any thread, after the front's admission.
  virtual Status open_url_impl(const std::string& url) = 0;
  virtual Status open_file_impl(const std::string& path) = 0;
  virtual Status show_in_folder_impl(const std::string& path) = 0;
  virtual Status set_launcher_progress_impl(std::optional<double> fraction) = 0;  // 0..1
  virtual Result<std::string> app_data_dir_impl() = 0;
  virtual Result<std::string> downloads_dir_impl() = 0;
  virtual std::string temp_dir_impl() = 0;

  // The one transition of the exit's state: moves it forward to `to` and answers true for the
  // one caller that took it there from an earlier stage (`from`, when given, then tells which);
  // false once the exit is at `to` or beyond. Any thread.
  bool advance_exit(ExitStage to, ExitStage* from = nullptr);
  // The clean-up's work: its part on the event loop (taken once: by the caller that moves the
  // exit to CleanedUp, or, with `loop_part_won`, by a caller that has already won it), then the
  // tasks stopped and joined within kTaskJoinBound.
  void clean_up(bool loop_part_won);
  // Dispatches a window event to the handlers; for Destroyed, then the last-window rule.
  void dispatch_window_event(Window& w, WindowEvent& ev);
  // Waits of workers in the fronts (shell/seam.h), answered with kLoopStopped when the loop
  // ends.
  std::mutex waits_mutex_;
  bool loop_ended_ = false;
  std::vector<std::weak_ptr<LoopWaitBase>> waits_;

  mutable std::mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> state_;

  std::mutex listeners_mutex_;
  ListenerId next_listener_ = 1;
  std::map<ListenerId, std::pair<std::string, std::function<void(const std::string&)>>> listeners_;

  std::vector<Plugin> plugins_;
  std::vector<WindowEventFn> window_event_handlers_;
  std::vector<PageLoadHookFn> page_load_hooks_;
  RunEventFn run_event_handler_;
  // How far the exit has gone; moved by advance_exit alone.
  std::atomic<ExitStage> exit_stage_{ExitStage::Running};
};

// Assembles the application. Registration order is kept: plug-ins, page-load hooks and
// window-event handlers reach the application in that order, and every setup function is kept
// and run in registration order. Every backend shares this policy (shell/builder_core.h).
class Builder {
 public:
  virtual ~Builder() = default;
  virtual Builder& plugin(Plugin p) = 0;
  virtual Builder& on_page_load(PageLoadHookFn fn) = 0;
  virtual Builder& setup(SetupFn fn) = 0;
  virtual Builder& on_window_event(WindowEventFn fn) = 0;
  // Creates the application (once) and runs the setup functions on the event-loop thread, in
  // registration order. The first error (including one returned by a setup function) stops
  // the build and is answered as a value; later setup functions do not run.
  virtual Result<App*> build(BuildConfig config) = 0;
  // Runs the event loop until the application exits; answers the exit code.
  virtual int run(RunEventFn on_run_event) = 0;
};

// The desktop backend of this build (linked from shell/gtk in the application).
std::unique_ptr<Builder> make_platform_builder(int argc, char** argv);

// Hands a launch's arguments to the running instance of the application `identifier` over the
// single-instance channel, without ever becoming an instance itself: the running one's
// single-instance callback receives them. Answers false when no instance runs (then nothing
// has been started). Implemented by the desktop backend; needs no display.
Result<bool> pass_to_running_instance(const std::string& identifier,
                                      const std::vector<std::string>& args);

}  // namespace shell
