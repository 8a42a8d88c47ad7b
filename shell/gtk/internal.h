// Internal types of the GTK backend: the application object, windows and web views, and the
// machinery that carries calls from worker threads to the event loop and waits for them.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/backend_rules.h"
#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/rules.h"
#include "shell/shell.h"

namespace shell::gtk {

// The X server's current time for `w`, or GDK_CURRENT_TIME off X11. (Kept apart: the X11
// headers define macros that clash with ordinary names.)
guint32 x11_server_time(GdkWindow* w);
// The display's kind (x11.cpp, wayland.cpp).
bool is_x11_display(GdkDisplay* d);
bool is_wayland_display(GdkDisplay* d);

// What the launcher gave this process to end its start-up feedback and, on Wayland, to let a
// window of the program come to the front: DESKTOP_STARTUP_ID and XDG_ACTIVATION_TOKEN.
struct StartupTokens {
  std::string startup_id;
  std::string activation_token;
};

// ---------------------------------------------------------------- waiting for the loop

// One answer a worker waits for. Failed by the application when the loop stops, so a worker
// never waits for a loop that is gone.
class Waiting {
 public:
  virtual ~Waiting() = default;
  virtual void fail(const std::string& why) = 0;
};

template <class T>
class Reply final : public Waiting {
 public:
  void set(Result<T> r) {
    {
      std::lock_guard lock(mutex_);
      if (result_) return;  // first answer wins
      result_.emplace(std::move(r));
    }
    cv_.notify_all();
  }
  void fail(const std::string& why) override { set(err(why)); }
  Result<T> wait(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, bound, [&] { return result_.has_value(); }))
      return err("timed out waiting for the event loop");
    return std::move(*result_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Result<T>> result_;
};

// A heap holder for a reply passed through a C callback's user data.
template <class T>
gpointer hold(std::shared_ptr<Reply<T>> r) {
  return std::make_unique<std::shared_ptr<Reply<T>>>(std::move(r)).release();
}
template <class T>
std::shared_ptr<Reply<T>> take(gpointer data) {
  std::unique_ptr<std::shared_ptr<Reply<T>>> h(static_cast<std::shared_ptr<Reply<T>>*>(data));
  return std::move(*h);
}

class GtkShellApp;
class ShellWindow;
struct DownloadState;

// ---------------------------------------------------------------- web view

class ShellWebView final : public WebView {
 public:
  ShellWebView(GtkShellApp& app, const WindowSpec& spec);
  ~ShellWebView() override;

  // Builds the engine objects. Event-loop thread.
  Status create();
  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  WebKitWebView* view() const { return view_; }
  void detach() { view_ = nullptr; }
  Status load(const std::string& url);
  void download_started(DownloadState& st, WebKitDownload* d, const char* suggested);
  void download_progress(DownloadState& st, WebKitDownload* d);
  void download_finished(DownloadState& st, WebKitDownload* d);
  WebKitCookieManager* cookie_manager() const;
  WebKitWebsiteDataManager* data_manager() const { return data_manager_.get(); }

  std::string label() const override { return label_; }
  Status navigate(const std::string& url) override;
  Status evaluate_script(const std::string& js) override;
  Result<std::string> evaluate_script_result(const std::string& js) override;
  std::string url() override;
  Result<std::vector<Cookie>> cookies() override;
  Status delete_cookie(const Cookie& c) override;
  Status clear_browsing_data() override;
  CookieWriteAnswer set_cookies(const std::vector<CookieWrite>& cookies,
                                std::chrono::milliseconds bound) override;
  Status set_zoom(double level) override;
  std::uint64_t cookie_generation() const override { return cookie_generation_.load(); }

 private:
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
  static gboolean on_tls_failed(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags,
                                gpointer);
  // Shows the error page in place of the failed load of `uri`; false when there is nothing to
  // show (a cancelled load, an address that is not of the web).
  bool show_error_page(LoadFailure failure, const char* uri);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_uri_changed(GObject*, GParamSpec*, gpointer);
  static void on_download_started(WebKitWebContext*, WebKitDownload*, gpointer);
  static void on_scheme_request(WebKitURISchemeRequest*, gpointer);
  static void on_cookies_changed(WebKitCookieManager*, gpointer);

  void report_page_load(PageLoadEvent kind);
  void await_first_frame();
  void look_for_first_frame();
  static void on_first_frame(GObject*, GAsyncResult*, gpointer);

  GtkShellApp& app_;
  std::string label_;
  std::string first_page_;
  std::string user_agent_;
  std::string data_folder_;
  std::vector<UserScript> scripts_;
  WebViewHooks hooks_;

  GRef<WebKitWebsiteDataManager> data_manager_;
  GRef<WebKitWebContext> context_;
  GRef<WebKitUserContentManager> content_;
  WebKitWebView* view_ = nullptr;  // owned by its window
  gulong download_handler_ = 0;
  bool load_failed_ = false;
  bool first_frame_asked_ = false;
  // Cancels the first-frame wait when the view goes first.
  GRef<GCancellable> first_frame_wait_{g_cancellable_new()};
  // Counts the cookie manager's change signals (event-loop thread), read by workers.
  std::atomic<std::uint64_t> cookie_generation_{0};

  mutable std::mutex url_mutex_;
  std::string url_;
};

// ---------------------------------------------------------------- window

class ShellWindow final : public Window {
 public:
  ShellWindow(GtkShellApp& app, WindowSpec spec);
  ~ShellWindow() override;

  // Builds the window and its web view, hidden, realised. Event-loop thread.
  Status create();
  bool alive() const { return alive_.load(); }

 private:
  WebView* web_view_impl() override { return web_view_.get(); }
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

  // Runs `fn` with the live window (the front has already brought the call to the loop).
  template <class T>
  Result<T> with_window(const std::function<Result<T>(GtkWindow*)>& fn);
  void show_now();
  void apply_window_css();

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer);
  static void on_destroy(GtkWidget*, gpointer);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer);
  static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer);
  static gboolean on_key(GtkWidget*, GdkEventKey*, gpointer);
  static gboolean on_press(GtkWidget*, GdkEventButton*, gpointer);
  static gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer);
  static gboolean on_release(GtkWidget*, GdkEventButton*, gpointer);

  GtkShellApp& app_;
  WindowSpec spec_;
  GtkWidget* window_ = nullptr;  // owned by GTK (toplevel); cleared on destroy
  std::atomic<bool> alive_{false};
  std::string css_class_;
  GtkWidget* title_box_ = nullptr;  // the empty title bar slot
  GtkWidget* header_ = nullptr;     // a real title bar, only while decorations are on
  GRef<GtkCssProvider> css_;
  std::unique_ptr<ShellWebView> web_view_;

  bool decorated_ = false;
  bool shadow_ = true;
  bool above_ = false;
  bool minimized_ = false;
  bool fullscreen_ = false;
  std::uint8_t bg_[4] = {255, 255, 255, 255};
  std::optional<std::pair<int, int>> saved_position_;

  // Dragging from the page-drawn bar.
  bool press_in_bar_ = false;
  double press_x_ = 0, press_y_ = 0, press_root_x_ = 0, press_root_y_ = 0;
};

// ---------------------------------------------------------------- application

class SingleInstanceLock;

class GtkShellApp final : public App {
 public:
  GtkShellApp(std::vector<std::string> args, std::string program, std::vector<Plugin> plugins,
              std::vector<PageLoadHookFn> page_load_hooks, std::vector<WindowEventFn> window_hooks,
              BuildConfig config);
  ~GtkShellApp() override;

  // Registers the application (single instance) and readies it for setup. Main thread.
  Status start();
  int run(RunEventFn on_run_event);

  // --- App
  const BuildConfig& config() const override { return config_; }
  const std::vector<std::string>& args() const override { return args_; }
  bool has_plugin(const std::string& name) const override;
  bool post(std::function<void()> fn) override;
  bool post_delayed(std::function<void()> fn, std::chrono::milliseconds delay) override;
  bool on_loop_thread() const override { return std::this_thread::get_id() == loop_thread_; }
  TaskRunner& tasks() override { return tasks_; }
  void request_exit(int code) override;
  void cleanup_before_exit() override;
  Status spawn(const std::string& program, const std::vector<std::string>& args) override;
  Result<ProgramExit> run_program(const std::string& program, const std::vector<std::string>& args,
                                  const ProgramLimits& limits) override;
  [[noreturn]] void exit_process(int code) override;
  // Gives up the single-instance guard (bus name or lock); part of the clean-up before exit.
  void release_single_instance();
  Clock& clock() override { return system_clock(); }
  Status emit(const std::string& event, const Json& payload) override;
  ListenerId listen(const std::string& event,
                    std::function<void(const std::string&)> handler) override;
  void unlisten(ListenerId id) override;
  Window* window(const std::string& label) override;
  std::vector<Window*> windows() override;
  WebView* web_view(const std::string& label) override;
  TrayIcon* tray(const std::string& id) override;
  void message_box(const std::string& title, const std::string& text) override;
  Status open_url(const std::string& url) override;
  Status open_file(const std::string& path) override;                     // saved_files.cpp
  Status show_in_folder(const std::string& path) override;                // saved_files.cpp
  Status set_launcher_progress(std::optional<double> fraction) override;  // saved_files.cpp
  Autostart& autostart() override { return *autostart_; }
  Result<std::string> app_data_dir() override;
  Result<std::string> downloads_dir() override;
  std::string temp_dir() override;

  // --- backend internals
  // The worker-only call `op`: carries `start` to the event loop and waits (bounded) for the
  // answer it sets. Refused on the event-loop thread, which must never wait for itself.
  template <class T>
  Result<T> call_and_wait(const char* op, std::function<void(std::shared_ptr<Reply<T>>)> start) {
    if (on_loop_thread()) return loop_thread_refusal(op);
    return carry<T>(std::move(start));
  }
  // Registers a worker's wait so the loop fails it when it stops; false when the loop is not
  // running (the wait would never be answered).
  bool watch(const std::shared_ptr<Waiting>& w);
  // Runs `fn` at once on the event-loop thread, else carries it there and waits.
  template <class T>
  Result<T> on_loop(std::function<Result<T>()> fn) {
    if (on_loop_thread()) return fn();
    return carry<T>([fn = std::move(fn)](std::shared_ptr<Reply<T>> r) { r->set(fn()); });
  }

  GtkApplication* gtk_app() const { return app_.get(); }
  const std::vector<PageLoadHookFn>& page_load_hooks() const { return page_load_hooks_; }
  void window_event(ShellWindow& w, WindowEvent& ev);
  void window_destroyed(ShellWindow& w);
  const Plugin* plugin(const std::string& name) const;
  // A later launch of the program reached this (first) instance.
  void second_instance(const std::vector<std::string>& args, const std::string& cwd);
  // An exit the program did not ask for (signal): raised on the event-loop thread.
  void request_system_exit();

 private:
  Status carry_to_loop_impl(std::function<void()> fn) override;
  Result<Window*> create_window_impl(WindowSpec spec) override;
  Result<TrayIcon*> create_tray_impl(TraySpec spec) override;
  Status notify_impl(NotificationSpec spec) override;
  bool notification_actions_supported_impl() override;

  // Carries `start` to the event loop from another thread and waits (bounded) for its answer.
  template <class T>
  Result<T> carry(std::function<void(std::shared_ptr<Reply<T>>)> start) {
    auto reply = std::make_shared<Reply<T>>();
    if (!watch(reply)) return err(kLoopStopped);
    if (!post([start = std::move(start), reply] { start(reply); })) return err(kLoopStopped);
    return reply->wait(kLoopWaitBound);
  }

  struct Posted;
  static gboolean run_posted(gpointer data);
  static void drop_posted(gpointer data);
  static gboolean on_unix_signal(gpointer data);
  static void on_activate(GApplication*, gpointer);
  static void on_launch(GSimpleAction*, GVariant* parameter, gpointer);
  static void on_query_end(GtkApplication*, gpointer);
  // Emits kNetworkAvailableEvent when the system's network monitor says the network can be
  // reached again (desktop_watch.cpp).
  void follow_network();
  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer);
  // Dark mode by the desktop's preference (the portal's org.freedesktop.appearance
  // color-scheme), read at start and followed live.
  void follow_color_scheme();
  void read_color_scheme(const char* method);
  void apply_color_scheme(guint32 scheme);
  static void on_color_scheme_read(GObject*, GAsyncResult*, gpointer);
  static void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GVariant*, gpointer);

  bool queue(std::function<void()> fn, std::optional<std::chrono::milliseconds> delay);
  void stop_tasks();
  void raise_exit_request(std::optional<int> code, bool from_session);
  void stop_loop_services();

  std::vector<std::string> args_;
  std::string program_;
  std::vector<Plugin> plugins_;
  std::vector<PageLoadHookFn> page_load_hooks_;
  std::vector<WindowEventFn> window_hooks_;
  BuildConfig config_;
  std::thread::id loop_thread_;

  GRef<GtkApplication> app_;
  RunEventFn on_run_event_;
  int exit_code_ = 0;
  bool local_activate_pending_ = false;
  bool exiting_ = false;
  bool session_inhibited_ = false;
  bool cleaned_up_ = false;
  // Registered and held by start(); a run shuts it down, else the destructor does.
  bool registered_ = false;

  // Posting: the loop accepts closures until it stops; queued ones are dropped then.
  std::mutex post_mutex_;
  bool accepting_ = false;
  std::map<Posted*, guint> posted_;
  std::vector<std::weak_ptr<Waiting>> waiting_;

  // Windows stay allocated until the application ends, so a pointer a worker holds never
  // dangles; destroyed ones are only dropped from the lookups.
  mutable std::mutex windows_mutex_;
  std::vector<std::unique_ptr<ShellWindow>> windows_;

  std::mutex trays_mutex_;
  std::vector<std::unique_ptr<TrayIcon>> trays_;
  // Taken away by the clean-up before exit, kept (unlisted) until the application goes.
  std::vector<std::unique_ptr<TrayIcon>> removed_trays_;

  std::mutex listeners_mutex_;
  ListenerId next_listener_ = 1;
  std::map<ListenerId, std::pair<std::string, std::function<void(const std::string&)>>> listeners_;

  std::unique_ptr<Autostart> autostart_;
  std::unique_ptr<SingleInstanceLock> instance_lock_;
  StartupTokens startup_tokens_;  // this launch's, taken before the toolkit started
  GRef<GNetworkMonitor> network_monitor_;
  gulong network_handler_ = 0;
  GRef<GDBusConnection> portal_conn_;
  GRef<GCancellable> portal_cancel_;
  guint portal_sub_ = 0;
  gboolean theme_prefers_dark_ = FALSE;

  // Last: constructed after, and joined before, everything its tasks may touch.
  TaskRunner tasks_{system_clock()};
};

std::unique_ptr<Autostart> make_autostart(GtkShellApp& app);

// The system's exit signals (SIGTERM, SIGINT, SIGHUP), installed once per process when the
// builder is made, and the application they reach (none before one has started, and none once
// it is gone). exit.cpp.
void install_exit_signals();
void set_exit_signal_target(GtkShellApp* app);
void clear_exit_signal_target(GtkShellApp* app);

// ---------------------------------------------------------------- single instance

// The action through which a later launch reaches the first instance on the session bus, and
// its parameter: the launch's arguments and working folder as byte strings.
inline constexpr const char* kLaunchAction = "launch";
inline constexpr const char* kLaunchActionType = "(aayay)";

// This process's launch: `args` and the current working folder.
Launch this_launch(const std::vector<std::string>& args);
// The launch carried by the action's parameter; nothing for a parameter of another type.
std::optional<Launch> launch_from_variant(GVariant* parameter);
// This process's start-up id and activation token (StartupTokens). Read before the toolkit
// starts (it consumes the first); the token is removed from the environment.
StartupTokens take_startup_tokens();
// Hands a launch, with the launcher's tokens, to the first instance of `identifier` through the
// bus connection of `remote`, a registered remote application, and waits for its answer.
void send_launch_on_bus(GApplication* remote, const std::string& identifier, const Launch& launch,
                        const StartupTokens& tokens);

// Single instance without a session bus: a lock file and a socket in the runtime folder.
class SingleInstanceLock {
 public:
  virtual ~SingleInstanceLock() = default;
};
// Answers the lock when this process is the first instance; nullptr after handing this
// launch to the first instance (the caller then ends with 0).
Result<std::unique_ptr<SingleInstanceLock>> claim_instance_lock(GtkShellApp& app,
                                                                const std::string& identifier);

}  // namespace shell::gtk
