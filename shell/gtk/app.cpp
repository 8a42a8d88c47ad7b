// The application object of the GTK backend: builder, event loop, posting, exit requests,
// application events and the small desktop services.
#include <glib-unix.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <thread>

#include "shell/builder_core.h"
#include "shell/gtk/internal.h"
#include "shell/gtk/notification.h"
#include "shell/gtk/tray.h"
#include "shell/log.h"
#include "shell/seam.h"

namespace shell::gtk {
namespace {

// How long the clean-up before exit waits for the tasks to end. Their sleeps end at once and
// the engine calls they may be waiting in fail once the loop has stopped, so only a task stuck
// in a system call can take longer.
constexpr std::chrono::milliseconds kTaskJoinBound{5000};

// The application that system exit signals are delivered to. The handlers are installed when
// the builder is made, before any application exists, so an early signal is not fatal.
std::atomic<GtkShellApp*> g_signal_target{nullptr};

gboolean on_exit_signal(gpointer) {
  if (GtkShellApp* app = g_signal_target.load()) app->request_system_exit();
  return G_SOURCE_CONTINUE;
}

void install_exit_signals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_exit_signal, nullptr);
}

// argv for GLib's spawn functions; the strings live as long as `words`.
std::vector<char*> argv_of(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

struct GtkShellApp::Posted {
  GtkShellApp* app;
  std::function<void()> fn;
};

GtkShellApp::GtkShellApp(std::vector<std::string> args, std::string program,
                         std::vector<Plugin> plugins, std::vector<PageLoadHookFn> page_load_hooks,
                         std::vector<WindowEventFn> window_hooks, BuildConfig config)
    : args_(std::move(args)),
      program_(std::move(program)),
      plugins_(std::move(plugins)),
      page_load_hooks_(std::move(page_load_hooks)),
      window_hooks_(std::move(window_hooks)),
      config_(std::move(config)),
      loop_thread_(std::this_thread::get_id()) {}

GtkShellApp::~GtkShellApp() {
  // Normally the tasks have ended in the clean-up before exit; after a start that failed they
  // may still run. Workers waiting for a loop that will never turn are answered first.
  stop_loop_services();
  tasks_.stop();
  (void)tasks_.join();
  GtkShellApp* self = this;
  g_signal_target.compare_exchange_strong(self, nullptr);
  {
    std::lock_guard lock(trays_mutex_);
    trays_.clear();
  }
  std::vector<std::unique_ptr<ShellWindow>> windows;
  {
    std::lock_guard lock(windows_mutex_);
    windows.swap(windows_);
  }
  windows.clear();  // each destroys its toplevel if still alive
  if (app_ && registered_) {
    // Registered but never run (a failed build, or a test that drove the loop itself): ended
    // the way a run ends, shut down and taken off the session bus. Until then the toolkit keeps
    // it alive, and its objects on the bus would refuse the next application of this process.
    // Without the hold taken at start (and with the windows gone) the run returns at once;
    // its activation is our own, so nothing is told.
    local_activate_pending_ = true;
    on_run_event_ = nullptr;
    g_application_release(G_APPLICATION(app_.get()));
    g_application_run(G_APPLICATION(app_.get()), 0, nullptr);
  }
  if (app_) {
    g_signal_handlers_disconnect_by_data(app_.get(), this);
    if (GAction* a = g_action_map_lookup_action(G_ACTION_MAP(app_.get()), kLaunchAction))
      g_signal_handlers_disconnect_by_data(a, this);
  }
}

bool GtkShellApp::has_plugin(const std::string& name) const {
  return plugin(name) != nullptr;
}

const Plugin* GtkShellApp::plugin(const std::string& name) const {
  for (const auto& p : plugins_)
    if (p.name == name) return &p;
  return nullptr;
}

// ---------------------------------------------------------------- start and run

Status GtkShellApp::start() {
  loop_thread_ = std::this_thread::get_id();
  if (!g_application_id_is_valid(config_.identifier.c_str()))
    return err("invalid application identifier \"" + config_.identifier + "\"");
  // The windows' class (X11 WM_CLASS, both parts) and application id (Wayland) are the
  // identifier, which also names the desktop entry: docks group the windows with it. GTK sets
  // the class from the program name while it starts, so the class is set after it.
  g_set_prgname(config_.identifier.c_str());
  if (!config_.product_name.empty()) g_set_application_name(config_.product_name.c_str());
  startup_tokens_ = take_startup_tokens();
  if (!gtk_init_check(nullptr, nullptr)) return err("cannot open the display");
  gdk_set_program_class(config_.identifier.c_str());

  const bool unique = has_plugin("single-instance");
  app_.reset(gtk_application_new(config_.identifier.c_str(),
                                 unique ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE));
  // Lets the session manager's "ending the session" reach us as an exit request.
  g_object_set(app_.get(), "register-session", TRUE, nullptr);
  g_signal_connect(app_.get(), "activate", G_CALLBACK(on_activate), this);
  g_signal_connect(app_.get(), "query-end", G_CALLBACK(on_query_end), this);
  // Later launches arrive as this action, with their arguments and working folder.
  GRef<GSimpleAction> launch(g_simple_action_new(kLaunchAction, G_VARIANT_TYPE(kLaunchActionType)));
  g_signal_connect(launch.get(), "activate", G_CALLBACK(on_launch), this);
  g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(launch.get()));

  GError* raw = nullptr;
  if (!g_application_register(G_APPLICATION(app_.get()), nullptr, &raw)) {
    GErrorPtr e(raw);
    return err("register the application: " + error_text(e.get()));
  }
  if (g_application_get_is_remote(G_APPLICATION(app_.get()))) {
    // Another instance owns the identifier on the session bus: hand it this launch and end
    // this process.
    send_launch_on_bus(G_APPLICATION(app_.get()), config_.identifier, this_launch(args_),
                       startup_tokens_);
    std::fflush(nullptr);
    _exit(0);
  }
  if (unique && g_application_get_dbus_connection(G_APPLICATION(app_.get())) == nullptr) {
    // No usable session bus: every process would be "first". Fall back to a lock file.
    auto lock = claim_instance_lock(*this, config_.identifier);
    if (lock.ok() && !*lock) {
      std::fflush(nullptr);
      _exit(0);
    }
    if (lock.ok()) instance_lock_ = std::move(*lock);
    // A lock that cannot be set up (no runtime folder) must not stop the program.
  }
  // Windows come and go (hidden to the tray, destroyed at quit); the loop ends only through
  // an exit request.
  g_application_hold(G_APPLICATION(app_.get()));
  registered_ = true;
  {
    std::lock_guard lock(post_mutex_);
    accepting_ = true;
  }
  autostart_ = make_autostart(*this);
  g_signal_target.store(this);
  follow_color_scheme();
  network_monitor_.reset(G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default())));
  network_handler_ = g_signal_connect(network_monitor_.get(), "network-changed",
                                      G_CALLBACK(on_network_changed), this);
  return {};
}

// ---------------------------------------------------------------- dark mode by preference

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

// The colour scheme in a portal answer: a uint32 inside one or more variants (the older Read
// wraps it twice); nothing for any other value.
std::optional<guint32> color_scheme_of(GVariant* v) {
  GVariantPtr held(v ? g_variant_ref(v) : nullptr);
  while (held && g_variant_is_of_type(held.get(), G_VARIANT_TYPE_VARIANT))
    held.reset(g_variant_get_variant(held.get()));
  if (!held || !g_variant_is_of_type(held.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(held.get());
}

}  // namespace

void GtkShellApp::follow_color_scheme() {
  GDBusConnection* conn = g_application_get_dbus_connection(G_APPLICATION(app_.get()));
  GtkSettings* settings = gtk_settings_get_default();
  if (!conn || !settings) return;  // without a bus or a portal the GTK theme decides, as before
  gboolean dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  theme_prefers_dark_ = dark;
  portal_conn_.reset(G_DBUS_CONNECTION(g_object_ref(conn)));
  portal_cancel_.reset(g_cancellable_new());
  portal_sub_ = g_dbus_connection_signal_subscribe(
      conn, kPortalName, kPortalSettings, "SettingChanged", kPortalPath, kAppearance,
      G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, this, nullptr);
  read_color_scheme("ReadOne");
}

void GtkShellApp::read_color_scheme(const char* method) {
  g_dbus_connection_call(portal_conn_.get(), kPortalName, kPortalPath, kPortalSettings, method,
                         g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, portal_cancel_.get(), on_color_scheme_read,
                         this);
}

void GtkShellApp::on_color_scheme_read(GObject* source, GAsyncResult* res, gpointer data) {
  ErrorSlot error;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, error.out()));
  // A cancelled call belongs to an application that is going: `data` may be gone.
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto* self = static_cast<GtkShellApp*>(data);
  if (!reply) {
    // Portals before ReadOne have only Read; no portal at all leaves the theme as it is.
    if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
      self->read_color_scheme("Read");
    }
    return;
  }
  GVariantPtr value(g_variant_get_child_value(reply.get(), 0));
  if (auto scheme = color_scheme_of(value.get())) self->apply_color_scheme(*scheme);
}

void GtkShellApp::on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar*, GVariant* params, gpointer data) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* raw = nullptr;
  g_variant_get(params, "(&s&sv)", &ns, &key, &raw);
  GVariantPtr value(raw);
  if (g_strcmp0(ns, kAppearance) != 0 || g_strcmp0(key, kColorScheme) != 0) return;
  if (auto scheme = color_scheme_of(value.get()))
    static_cast<GtkShellApp*>(data)->apply_color_scheme(*scheme);
}

void GtkShellApp::apply_color_scheme(guint32 scheme) {
  // 1 is "prefer dark"; 0 (no preference) and 2 (prefer light) give the theme its own say back.
  // The web engine follows this setting for the pages' prefers-color-scheme.
  const gboolean dark = scheme == 1 ? TRUE : theme_prefers_dark_;
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

void GtkShellApp::on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  if (available) (void)static_cast<GtkShellApp*>(data)->emit(kNetworkAvailableEvent, true);
}

int GtkShellApp::run(RunEventFn on_run_event) {
  on_run_event_ = std::move(on_run_event);
  local_activate_pending_ = true;
  std::string argv0 = program_.empty() ? config_.product_name : program_;
  char* argv[] = {argv0.data(), nullptr};
  // The launcher's start-up feedback ends when the first window is shown; a start that shows
  // none (start minimised) ends it once the loop has run what setup queued.
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer) -> gboolean {
        gdk_notify_startup_complete();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  g_application_run(G_APPLICATION(app_.get()), 1, argv);
  registered_ = false;  // the run shut it down
  stop_loop_services();
  if (on_run_event_) {
    RunEvent ev;
    ev.kind = RunEvent::Kind::Exit;
    on_run_event_(*this, ev);
  }
  cleanup_before_exit();
  if (tasks_.running() > 0) {
    // A task outlived its bound (stuck in a system call): it must never run on under an
    // application that main is about to destroy, so the process ends here.
    std::fflush(nullptr);
    _exit(exit_code_);
  }
  return exit_code_;
}

void GtkShellApp::on_activate(GApplication*, gpointer data) {
  auto* self = static_cast<GtkShellApp*>(data);
  if (self->local_activate_pending_) {
    // Our own launch: the loop is starting.
    self->local_activate_pending_ = false;
    if (self->on_run_event_) {
      RunEvent ev;
      ev.kind = RunEvent::Kind::Ready;
      self->on_run_event_(*self, ev);
    }
    return;
  }
  // Activated without a launch (another launcher than this program): one without arguments.
  self->second_instance({}, "");
}

void GtkShellApp::on_launch(GSimpleAction*, GVariant* parameter, gpointer data) {
  if (auto launch = launch_from_variant(parameter))
    static_cast<GtkShellApp*>(data)->second_instance(launch->args, launch->cwd);
}

void GtkShellApp::second_instance(const std::vector<std::string>& args, const std::string& cwd) {
  log_line("[shell] launched again, with " + std::to_string(args.size()) + " argument(s)");
  if (const Plugin* p = plugin("single-instance"); p && p->on_second_instance)
    p->on_second_instance(*this, args, cwd);
  // The launcher's start-up feedback for that launch (its id came with it) ends here, also
  // when the launch shows no window (--quit).
  gdk_notify_startup_complete();
}

// ---------------------------------------------------------------- posting

bool GtkShellApp::post(std::function<void()> fn) {
  return queue(std::move(fn), std::nullopt);
}

bool GtkShellApp::post_delayed(std::function<void()> fn, std::chrono::milliseconds delay) {
  return queue(std::move(fn), delay);
}

bool GtkShellApp::queue(std::function<void()> fn, std::optional<std::chrono::milliseconds> delay) {
  std::lock_guard lock(post_mutex_);
  if (!accepting_) return false;
  auto item = std::make_unique<Posted>(Posted{this, std::move(fn)});
  Posted* raw = item.get();
  const guint id =
      delay ? g_timeout_add_full(G_PRIORITY_DEFAULT,
                                 static_cast<guint>(std::clamp<std::int64_t>(
                                     delay->count(), 0, std::numeric_limits<guint>::max())),
                                 run_posted, item.release(), drop_posted)
            : g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, item.release(), drop_posted);
  posted_[raw] = id;
  return true;
}

gboolean GtkShellApp::run_posted(gpointer data) {
  auto* item = static_cast<Posted*>(data);
  {
    std::lock_guard lock(item->app->post_mutex_);
    item->app->posted_.erase(item);
  }
  try {
    item->fn();
  } catch (const std::exception& e) {
    log_line(std::string("[shell] posted work failed: ") + e.what());
  } catch (...) {
    log_line("[shell] posted work failed");
  }
  return G_SOURCE_REMOVE;
}

void GtkShellApp::drop_posted(gpointer data) {
  std::unique_ptr<Posted> item(static_cast<Posted*>(data));
  std::lock_guard lock(item->app->post_mutex_);
  item->app->posted_.erase(item.get());
}

bool GtkShellApp::watch(const std::shared_ptr<Waiting>& w) {
  std::lock_guard lock(post_mutex_);
  if (!accepting_) return false;
  std::erase_if(waiting_, [](const std::weak_ptr<Waiting>& x) { return x.expired(); });
  waiting_.push_back(w);
  return true;
}

void GtkShellApp::stop_loop_services() {
  if (portal_cancel_) g_cancellable_cancel(portal_cancel_.get());
  if (portal_sub_) {
    g_dbus_connection_signal_unsubscribe(portal_conn_.get(), portal_sub_);
    portal_sub_ = 0;
  }
  if (network_handler_) {
    g_signal_handler_disconnect(network_monitor_.get(), network_handler_);
    network_handler_ = 0;
  }
  std::map<Posted*, guint> pending;
  std::vector<std::weak_ptr<Waiting>> waits;
  {
    std::lock_guard lock(post_mutex_);
    accepting_ = false;
    pending.swap(posted_);
    waits.swap(waiting_);
  }
  // Closures that will never run are freed now (GLib would keep them forever).
  for (const auto& [item, id] : pending) g_source_remove(id);
  // Workers still waiting for the loop get their answer at once instead of at the bound.
  for (auto& w : waits)
    if (auto s = w.lock()) s->fail(kLoopStopped);
}

// ---------------------------------------------------------------- exit

void GtkShellApp::request_system_exit() {
  raise_exit_request(std::nullopt, false);
}

void GtkShellApp::raise_exit_request(std::optional<int> code, bool from_session) {
  if (exiting_) return;
  if (!offer_exit_request(*this, on_run_event_, code)) {
    // The session manager answers for us; an inhibitor asks it to wait until we exit.
    if (from_session && !session_inhibited_) {
      session_inhibited_ = true;
      gtk_application_inhibit(app_.get(), nullptr, GTK_APPLICATION_INHIBIT_LOGOUT,
                              "Saving the session");
    }
    return;
  }
  exiting_ = true;
  exit_code_ = code.value_or(0);
  g_application_quit(G_APPLICATION(app_.get()));
}

void GtkShellApp::on_query_end(GtkApplication*, gpointer data) {
  static_cast<GtkShellApp*>(data)->raise_exit_request(std::nullopt, true);
}

void GtkShellApp::request_exit(int code) {
  if (!post([this, code] { raise_exit_request(code, false); })) exit_process(code);
}

void GtkShellApp::cleanup_before_exit() {
  auto work = [this]() -> Status {
    if (cleaned_up_) return {};
    cleaned_up_ = true;
    // The status-area items go; their objects stay until the application goes, so a pointer
    // held by a module never dangles (the front refuses their calls from now on).
    std::vector<TrayIcon*> trays;
    {
      std::lock_guard lock(trays_mutex_);
      for (auto& t : trays_) trays.push_back(t.get());
      for (auto& t : trays_) removed_trays_.push_back(std::move(t));
      trays_.clear();
    }
    for (TrayIcon* t : trays) SeamAccess::remove_tray(*t);
    // Closing the web views lets the engine write out its stores (local storage, cookies).
    for (Window* w : windows()) (void)w->destroy();
    release_single_instance();
    // What is still queued for the display (the end of a launcher's start-up feedback) leaves
    // before the process ends.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
    return {};
  };
  if (on_loop_thread()) {
    (void)work();
  } else {
    // From another thread: only while the loop runs can the toolkit be touched safely.
    (void)on_loop<void>(work);
  }
  stop_tasks();
}

void GtkShellApp::release_single_instance() {
  // A program started after this one (the restart after an update) must become the instance
  // itself instead of handing its launch to this ending process: the identifier's bus name and
  // the lock are given up before anything is started. Nothing of the toolkit is torn down.
  if (app_ && registered_ && has_plugin("single-instance")) {
    if (GDBusConnection* c = g_application_get_dbus_connection(G_APPLICATION(app_.get()))) {
      GError* raw = nullptr;
      GVariantPtr reply(g_dbus_connection_call_sync(
          c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
          g_variant_new("(s)", config_.identifier.c_str()), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &raw));
      if (!reply) {
        GErrorPtr e(raw);
        log_line("[shell] release the instance name: " + error_text(e.get()));
      }
    }
  }
  instance_lock_.reset();
}

void GtkShellApp::stop_tasks() {
  tasks_.stop();
  // On the loop thread nothing serves the loop while it waits for the tasks: workers waiting
  // for it are answered at once rather than at their bound.
  if (on_loop_thread()) stop_loop_services();
  if (!tasks_.join(kTaskJoinBound)) {
    log_line("[shell] " + std::to_string(tasks_.running()) + " task(s) still running at exit");
  }
}

void GtkShellApp::exit_process(int code) {
  std::fflush(nullptr);
  cleanup_before_exit();
  std::fflush(nullptr);
  _exit(code);
}

void GtkShellApp::window_event(ShellWindow& w, WindowEvent& ev) {
  for (const auto& hook : window_hooks_)
    if (hook) hook(*this, w, ev);
}

void GtkShellApp::window_destroyed(ShellWindow&) {
  // With every window gone nothing is left to show: like closing the last window elsewhere,
  // this asks to exit (the run-event callback may still keep the program).
  if (last_window_asks_exit(windows().size(), exiting_ || cleaned_up_))
    (void)post([this] { raise_exit_request(std::nullopt, false); });
}

// ---------------------------------------------------------------- processes

Status GtkShellApp::spawn(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  auto argv = argv_of(words);
  GError* raw = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                     &raw)) {
    GErrorPtr e(raw);
    return err(error_text(e.get()));
  }
  return {};
}

Result<ProgramExit> GtkShellApp::run_program(const std::string& program,
                                             const std::vector<std::string>& args,
                                             const ProgramLimits& limits) {
  // The search path never chooses what runs.
  if (program.empty() || program[0] != '/') return err(program + ": not an absolute program path");
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  auto argv = argv_of(words);
  GError* raw = nullptr;
  GPid pid = 0;
  int out_fd = -1;
  if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                nullptr, &pid, nullptr, limits.capture_output ? &out_fd : nullptr,
                                nullptr, &raw)) {
    GErrorPtr e(raw);
    return err(error_text(e.get()));
  }
  if (out_fd >= 0) (void)g_unix_set_fd_nonblocking(out_fd, TRUE, nullptr);
  ProgramExit result;
  auto drain = [&] {
    char buf[4096];
    ssize_t n;
    while (out_fd >= 0 && (n = ::read(out_fd, buf, sizeof buf)) > 0) {
      const std::size_t room =
          kMaxProgramOutput - std::min(kMaxProgramOutput, result.output.size());
      result.output.append(buf, std::min(room, static_cast<std::size_t>(n)));
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + limits.bound;
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0) {
    drain();
    const bool stopped = limits.stop.stop_requested();
    if (stopped || std::chrono::steady_clock::now() >= deadline) {
      // The program may be waiting on the user (an administrator prompt): it is asked to end
      // and reaped whenever it does; nothing waits for it any longer.
      ::kill(pid, SIGTERM);
      g_child_watch_add(
          pid, [](GPid p, gint, gpointer) { g_spawn_close_pid(p); }, nullptr);
      if (out_fd >= 0) ::close(out_fd);
      if (stopped) return err(program + ": the wait was stopped");
      return err(
          program + " did not finish within " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limits.bound).count()) +
          " s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  drain();
  if (out_fd >= 0) ::close(out_fd);
  g_spawn_close_pid(pid);
  if (done < 0) return err(program + ": waitpid failed");
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
    return result;
  }
  if (WIFSIGNALED(status)) return err("ended by signal " + std::to_string(WTERMSIG(status)));
  return err("ended abnormally");
}

// ---------------------------------------------------------------- application events

Status GtkShellApp::emit(const std::string& event, const Json& payload) {
  std::string text;
  try {
    text = payload.dump();
  } catch (const std::exception& e) {
    return err(std::string("payload: ") + e.what());
  }
  std::vector<std::function<void(const std::string&)>> handlers;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [id, entry] : listeners_)
      if (entry.first == event) handlers.push_back(entry.second);
  }
  for (const auto& h : handlers) h(text);
  return {};
}

ListenerId GtkShellApp::listen(const std::string& event,
                               std::function<void(const std::string&)> handler) {
  std::lock_guard lock(listeners_mutex_);
  ListenerId id = next_listener_++;
  listeners_.emplace(id, std::make_pair(event, std::move(handler)));
  return id;
}

void GtkShellApp::unlisten(ListenerId id) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(id);
}

// ---------------------------------------------------------------- windows and trays

Status GtkShellApp::carry_to_loop_impl(std::function<void()> fn) {
  return carry<void>([fn = std::move(fn)](std::shared_ptr<Reply<void>> r) {
    fn();
    r->set(Status{});
  });
}

Result<Window*> GtkShellApp::create_window_impl(WindowSpec spec) {
  auto w = std::make_unique<ShellWindow>(*this, std::move(spec));
  if (Status s = w->create(); !s) return err(s.error());
  Window* raw = w.get();
  std::lock_guard lock(windows_mutex_);
  windows_.push_back(std::move(w));
  return raw;
}

Window* GtkShellApp::window(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  for (const auto& w : windows_)
    if (w->alive() && w->label() == label) return w.get();
  return nullptr;
}

std::vector<Window*> GtkShellApp::windows() {
  std::lock_guard lock(windows_mutex_);
  std::vector<Window*> out;
  for (const auto& w : windows_)
    if (w->alive()) out.push_back(w.get());
  return out;
}

WebView* GtkShellApp::web_view(const std::string& label) {
  Window* w = window(label);
  return w ? w->web_view() : nullptr;
}

Result<TrayIcon*> GtkShellApp::create_tray_impl(TraySpec spec) {
  auto icon = create_tray_icon(*this, std::move(spec));
  if (!icon) return err(icon.error());
  TrayIcon* raw = icon->get();
  std::lock_guard lock(trays_mutex_);
  trays_.push_back(std::move(*icon));
  return raw;
}

TrayIcon* GtkShellApp::tray(const std::string& id) {
  std::lock_guard lock(trays_mutex_);
  for (const auto& t : trays_)
    if (t->id() == id) return t.get();
  return nullptr;
}

// ---------------------------------------------------------------- desktop services

Status GtkShellApp::notify_impl(NotificationSpec spec) {
  return show_notification(config_.product_name, std::move(spec));
}

bool GtkShellApp::notification_actions_supported_impl() {
  return notification_service_has_actions(config_.product_name);
}

void GtkShellApp::message_box(const std::string& title, const std::string& text) {
  // Never modal and never waited for: the caller goes on at once.
  (void)post([title, text] {
    GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                          GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    // Without an owner the box would open at the screen's corner.
    gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
    g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(d);
  });
}

Status GtkShellApp::open_url(const std::string& url) {
  if (Status s = opener_admits(has_plugin("opener"), url); !s) return s;
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw)) {
    GErrorPtr e(raw);
    return err(error_text(e.get()));
  }
  return {};
}

Result<std::string> GtkShellApp::app_data_dir() {
  const char* base = g_get_user_data_dir();
  if (!base || !*base) return err("the user data folder is not known");
  if (config_.identifier.empty()) return err("the application has no identifier");
  GChars path(g_build_filename(base, config_.identifier.c_str(), nullptr));
  // The folder holds the user's sign-in: readable by the user alone.
  g_mkdir_with_parents(path.get(), 0700);
  return std::string(path.get());
}

Result<std::string> GtkShellApp::downloads_dir() {
  const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!d || !*d) return err("the Downloads folder is not known");
  return std::string(d);
}

std::string GtkShellApp::temp_dir() {
  return g_get_tmp_dir();
}

// ---------------------------------------------------------------- loop driving for tests

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

// ---------------------------------------------------------------- builder

namespace {

// Without a GPU render node (a virtual machine, a remote or virtual display) the engine's OpenGL
// drawing runs on a software rasteriser; its own CPU drawing is then cheaper. The engine's
// processes inherit the variable.
void choose_page_rendering() {
  std::error_code ec;
  bool has_render_node = false;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) has_render_node = true;
  }
  if (prefer_cpu_rendering(has_render_node, std::getenv(kCpuRenderingVariable))) {
    ::setenv(kCpuRenderingVariable, "1", 0);
  }
}

class PlatformBuilder final : public BuilderCore {
 public:
  PlatformBuilder(int argc, char** argv) {
    choose_page_rendering();  // first: before any thread could read the environment
    if (argc > 0 && argv && argv[0]) program_ = argv[0];
    for (int i = 1; i < argc && argv; ++i)
      if (argv[i]) args_.emplace_back(argv[i]);
    install_exit_signals();
  }
  ~PlatformBuilder() override = default;

 protected:
  Result<App*> make_app(BuildConfig config) override {
    app_ = std::make_unique<GtkShellApp>(args_, program_, plugins(), page_load_hooks(),
                                         window_event_handlers(), std::move(config));
    if (Status s = app_->start(); !s) return err(s.error());
    return static_cast<App*>(app_.get());
  }
  int run_app(RunEventFn on_run_event) override { return app_->run(std::move(on_run_event)); }

 private:
  std::string program_;
  std::vector<std::string> args_;
  std::unique_ptr<GtkShellApp> app_;
};

}  // namespace
}  // namespace shell::gtk

namespace shell {

std::unique_ptr<Builder> make_platform_builder(int argc, char** argv) {
  return std::make_unique<gtk::PlatformBuilder>(argc, argv);
}

}  // namespace shell
