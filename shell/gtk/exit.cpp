// Exit requests (from the program, the system's signals, the session's end, the last window
// destroyed) and the clean-up before the process ends.
#include <glib-unix.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "base/log.h"
#include "shell/gtk/internal.h"
#include "shell/seam/seam.h"

namespace shell::gtk {

namespace {

// The application that system exit signals are delivered to. The handlers are installed when
// the builder is made, before any application exists, so an early signal is not fatal.
std::atomic<GtkShellApp*> g_signal_target{nullptr};

gboolean on_exit_signal(gpointer) {
  if (GtkShellApp* app = g_signal_target.load()) app->request_system_exit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void install_exit_signals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_exit_signal, nullptr);
}

void set_exit_signal_target(GtkShellApp* app) {
  g_signal_target.store(app);
}

void clear_exit_signal_target(GtkShellApp* app) {
  g_signal_target.compare_exchange_strong(app, nullptr);
}

// ---------------------------------------------------------------- exit

void GtkShellApp::request_system_exit() {
  raise_exit_request(std::nullopt, ExitSource::System);
}

void GtkShellApp::on_query_end(GtkApplication*, gpointer data) {
  static_cast<GtkShellApp*>(data)->raise_exit_request(std::nullopt, ExitSource::Session);
}

void GtkShellApp::end_loop_impl(std::optional<int> code) {
  exit_code_ = code.value_or(0);
  g_application_quit(G_APPLICATION(app_.get()));
}

void GtkShellApp::exit_prevented_impl(std::optional<int>, ExitSource source) {
  // The session manager answers for us; an inhibitor asks it to wait until we exit.
  if (source != ExitSource::Session || session_inhibited_) return;
  session_inhibited_ = true;
  gtk_application_inhibit(app_.get(), nullptr, GTK_APPLICATION_INHIBIT_LOGOUT,
                          "Saving the session");
}

std::vector<TrayIcon*> GtkShellApp::take_trays_impl() {
  std::lock_guard lock(trays_mutex_);
  return unlist_trays(trays_, removed_trays_);
}

void GtkShellApp::release_platform_impl() {
  release_single_instance();
  // What is still queued for the display (the end of a launcher's start-up feedback) leaves
  // before the process ends.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

void GtkShellApp::release_single_instance() {
  // A program started after this one (the restart after an update) must become the instance
  // itself instead of handing its launch to this ending process: the identifier's bus name and
  // the lock are given up before anything is started. Nothing of the toolkit is torn down.
  if (app_ && registered_ && has_plugin("single-instance")) {
    if (GDBusConnection* c = g_application_get_dbus_connection(G_APPLICATION(app_.get()))) {
      ErrorSlot error;
      GVariantPtr reply(g_dbus_connection_call_sync(
          c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
          g_variant_new("(s)", config_.identifier.c_str()), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, error.out()));
      if (!reply) log_line("[shell] release the instance name: " + error.text());
    }
  }
  instance_lock_.reset();
}

void GtkShellApp::end_process_impl(int code) {
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace shell::gtk
