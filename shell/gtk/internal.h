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

#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/rules.h"
#include "shell/seam/backend_rules.h"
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

// ---------------------------------------------------------------- engine replies

// A heap holder for a front's reply passed through a C callback's user data.
template <class T>
gpointer hold(EngineReply<T> r) {
  return std::make_unique<EngineReply<T>>(std::move(r)).release();
}
template <class T>
EngineReply<T> take(gpointer data) {
  std::unique_ptr<EngineReply<T>> h(static_cast<EngineReply<T>*>(data));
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

 private:
  Status navigate_impl(const std::string& url) override;
  Status evaluate_script_impl(const std::string& js) override;
  void evaluate_script_result_impl(const std::string& js, EngineReply<std::string> reply) override;
  std::string url_impl() override;
  void cookies_impl(EngineReply<std::vector<Cookie>> reply) override;
  void delete_cookie_impl(const Cookie& c, EngineReply<void> reply) override;
  void clear_browsing_data_impl(EngineReply<void> reply) override;
  Status set_cookies_impl(std::vector<CookieWrite> cookies,
                          EngineReply<std::vector<CookieWriteOutcome>> reply) override;
  Status set_zoom_impl(double level) override;
  std::uint64_t cookie_generation_impl() const override { return cookie_generation_.load(); }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
  static gboolean on_tls_failed(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags,
                                gpointer);
  // A failed load is reported as finished (the engine's load-changed then is not).
  void finish_failed_load();
  // Hands the failed load of `uri` to the front's error-page rule; answers whether the error
  // page took its place.
  bool show_error_page(LoadFailure failure, const char* uri);
  void show_error_page_impl(const std::string& address) override;
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_uri_changed(GObject*, GParamSpec*, gpointer);
  static void on_download_started(WebKitWebContext*, WebKitDownload*, gpointer);
  static void on_scheme_request(WebKitURISchemeRequest*, gpointer);
  static void on_cookies_changed(WebKitCookieManager*, gpointer);

  // The top document's address as the engine has it now (empty without one).
  std::string engine_uri() const;
  void await_first_frame();
  void look_for_first_frame();
  static void on_first_frame(GObject*, GAsyncResult*, gpointer);

  GtkShellApp& app_;
  std::string first_page_;
  std::string user_agent_;
  std::string data_folder_;
  std::vector<UserScript> scripts_;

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
  TaskRunner& tasks() override { return tasks_; }
  Clock& clock() override { return system_clock(); }
  Autostart& autostart() override { return *autostart_; }

  GtkApplication* gtk_app() const { return app_.get(); }
  // A later launch of the program reached this (first) instance.
  void second_instance(const std::vector<std::string>& args, const std::string& cwd);
  // An exit the program did not ask for (signal): raised on the event-loop thread.
  void request_system_exit();

 private:
  Status carry_to_loop_impl(std::function<void()> fn) override;
  bool post_impl(std::function<void()> fn,
                 std::optional<std::chrono::milliseconds> delay) override;  // loop.cpp
  bool on_loop_thread_impl() const override { return std::this_thread::get_id() == loop_thread_; }
  // exit.cpp
  void end_loop_impl(std::optional<int> code) override;
  void exit_prevented_impl(std::optional<int> code, ExitSource source) override;
  std::vector<TrayIcon*> take_trays_impl() override;
  void release_platform_impl() override;
  [[noreturn]] void end_process_impl(int code) override;
  void stop_loop_services_impl() override;  // loop.cpp
  Status spawn_impl(const std::string& program,
                    const std::vector<std::string>& args) override;  // programs.cpp
  Result<ProgramExit> run_program_impl(const std::string& program,
                                       const std::vector<std::string>& args,
                                       const ProgramLimits& limits) override;  // programs.cpp
  Status emit_impl(const std::string&, const std::string&) override { return {}; }
  Window* window_impl(const std::string& label) override;
  std::vector<Window*> windows_impl() override;
  TrayIcon* tray_impl(const std::string& id) override;
  Result<Window*> create_window_impl(WindowSpec spec) override;
  Result<TrayIcon*> create_tray_impl(TraySpec spec) override;
  // desktop_services.cpp
  Status notify_impl(NotificationSpec spec) override;
  bool notification_actions_supported_impl() override;
  void message_box_impl(const std::string& title, const std::string& text) override;
  Status open_url_impl(const std::string& url) override;
  Result<std::string> app_data_dir_impl() override;
  Result<std::string> downloads_dir_impl() override;
  std::string temp_dir_impl() override;
  // saved_files.cpp
  Status open_file_impl(const std::string& path) override;
  Status show_in_folder_impl(const std::string& path) override;
  Status set_launcher_progress_impl(std::optional<double> fraction) override;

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

  // Gives up the single-instance guard (bus name or lock); part of the clean-up before exit.
  void release_single_instance();

  std::vector<std::string> args_;
  std::string program_;
  BuildConfig config_;
  std::thread::id loop_thread_;

  GRef<GtkApplication> app_;
  int exit_code_ = 0;
  bool local_activate_pending_ = false;
  bool session_inhibited_ = false;
  // Registered and held by start(); a run shuts it down, else the destructor does.
  bool registered_ = false;

  // Posting: the loop accepts closures until it stops; queued ones are dropped then.
  std::mutex post_mutex_;
  bool accepting_ = false;
  std::map<Posted*, guint> posted_;

  // Windows stay allocated until the application ends, so a pointer a worker holds never
  // dangles; destroyed ones are only dropped from the lookups.
  mutable std::mutex windows_mutex_;
  std::vector<std::unique_ptr<ShellWindow>> windows_;

  std::mutex trays_mutex_;
  std::vector<std::unique_ptr<TrayIcon>> trays_;
  // Taken away by the clean-up before exit, kept (unlisted) until the application goes.
  std::vector<std::unique_ptr<TrayIcon>> removed_trays_;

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
