// The application object of the GTK backend: its start (registration, single instance) and
// run, later launches, application events, and the windows and tray icons it holds.
#include <unistd.h>

#include <cstdio>

#include "base/log.h"
#include "shell/gtk/internal.h"
#include "shell/gtk/tray.h"
#include "shell/seam/seam.h"

namespace shell::gtk {

GtkShellApp::GtkShellApp(std::vector<std::string> args, std::string program,
                         std::vector<Plugin> plugins, std::vector<PageLoadHookFn> page_load_hooks,
                         std::vector<WindowEventFn> window_hooks, BuildConfig config)
    : args_(std::move(args)),
      program_(std::move(program)),
      config_(std::move(config)),
      loop_thread_(std::this_thread::get_id()) {
  for (auto& p : plugins) add_plugin_to_front(std::move(p));
  for (auto& hook : page_load_hooks) add_page_load_hook_to_front(std::move(hook));
  for (auto& hook : window_hooks) add_window_event_handler_to_front(std::move(hook));
}

GtkShellApp::~GtkShellApp() {
  // Normally the tasks have ended in the clean-up before exit; after a start that failed they
  // may still run. Workers waiting for a loop that will never turn are answered first.
  stop_loop_services_impl();
  tasks_.stop();
  (void)tasks_.join();
  clear_exit_signal_target(this);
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
    set_front_run_event_handler(nullptr);
    g_application_release(G_APPLICATION(app_.get()));
    g_application_run(G_APPLICATION(app_.get()), 0, nullptr);
  }
  if (app_) {
    g_signal_handlers_disconnect_by_data(app_.get(), this);
    if (GAction* a = g_action_map_lookup_action(G_ACTION_MAP(app_.get()), kLaunchAction))
      g_signal_handlers_disconnect_by_data(a, this);
  }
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

  ErrorSlot error;
  if (!g_application_register(G_APPLICATION(app_.get()), nullptr, error.out()))
    return err("register the application: " + error.text());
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
  set_exit_signal_target(this);
  follow_color_scheme();
  follow_network();
  return {};
}

int GtkShellApp::run(RunEventFn on_run_event) {
  set_front_run_event_handler(std::move(on_run_event));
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
  finish_run();
  end_if_tasks_remain(exit_code_);
  return exit_code_;
}

void GtkShellApp::on_activate(GApplication*, gpointer data) {
  auto* self = static_cast<GtkShellApp*>(data);
  if (self->local_activate_pending_) {
    // Our own launch: the loop is starting.
    self->local_activate_pending_ = false;
    self->report_run_ready();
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
  report_second_instance(args, cwd);
  // The launcher's start-up feedback for that launch (its id came with it) ends here, also
  // when the launch shows no window (--quit).
  gdk_notify_startup_complete();
}

// ---------------------------------------------------------------- windows and trays

Status GtkShellApp::carry_to_loop_impl(std::function<void()> fn) {
  return post_and_wait(*this, std::move(fn));
}

Result<Window*> GtkShellApp::create_window_impl(WindowSpec spec) {
  auto w = std::make_unique<ShellWindow>(*this, std::move(spec));
  if (Status s = w->create(); !s) return error_of(s);
  Window* raw = w.get();
  std::lock_guard lock(windows_mutex_);
  windows_.push_back(std::move(w));
  return raw;
}

Window* GtkShellApp::window_impl(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  return live_window(windows_, label);
}

std::vector<Window*> GtkShellApp::windows_impl() {
  std::lock_guard lock(windows_mutex_);
  return live_windows(windows_);
}

Result<TrayIcon*> GtkShellApp::create_tray_impl(TraySpec spec) {
  auto icon = create_tray_icon(*this, std::move(spec));
  if (!icon) return error_of(icon);
  TrayIcon* raw = icon->get();
  std::lock_guard lock(trays_mutex_);
  trays_.push_back(std::move(*icon));
  return raw;
}

TrayIcon* GtkShellApp::tray_impl(const std::string& id) {
  std::lock_guard lock(trays_mutex_);
  return listed_tray(trays_, id);
}

}  // namespace shell::gtk
