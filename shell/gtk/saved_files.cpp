// Files the program saved (downloads): opening one, showing it in the file manager, and the
// progress shown on the launcher's icon while they arrive.
//
// The launcher-entry signal is what docks and task managers read for an application's
// progress: com.canonical.Unity.LauncherEntry.Update on the session bus, naming the desktop
// entry ("application://<identifier>.desktop") with the properties "progress" (a share 0..1)
// and "progress-visible". It is a broadcast; nothing answers it.
#include <algorithm>

#include "base/log.h"
#include "shell/gtk/internal.h"

namespace shell::gtk {

namespace {

constexpr char kLauncherInterface[] = "com.canonical.Unity.LauncherEntry";

// The object path the signal is sent from: the identifier as a path ("com.zelvio.zelvio-drive"
// → "/com/zelvio/zelvio_drive/LauncherEntry"); only letters, digits and "_" are allowed there.
std::string launcher_path(const std::string& identifier) {
  std::string path = "/";
  for (char c : identifier) {
    if (c == '.') {
      path += '/';
    } else if (g_ascii_isalnum(c)) {
      path += c;
    } else {
      path += '_';
    }
  }
  return path + "/LauncherEntry";
}

Status launch_default(const std::string& uri) {
  ErrorSlot error;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out()))
    return err(error.text());
  return {};
}

Result<std::string> file_uri(const std::string& path) {
  ErrorSlot error;
  GChars uri(g_filename_to_uri(path.c_str(), nullptr, error.out()));
  if (!uri) return err(error.text());
  return std::string(uri.get());
}

// Opens the folder holding `path` (the file manager's fall-back when it has no ShowItems).
void open_folder_of(const std::string& path) {
  GChars folder(g_path_get_dirname(path.c_str()));
  auto uri = file_uri(folder.get());
  Status s = uri ? launch_default(*uri) : error_of(uri);
  if (!s) log_line("[shell] show in folder: " + s.error());
}

struct ShowItemsCall {
  std::string path;
};

void on_show_items(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<ShowItemsCall> call(static_cast<ShowItemsCall*>(data));
  ErrorSlot error;
  GVariantPtr answer(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, error.out()));
  if (!answer) open_folder_of(call->path);
}

}  // namespace

Status GtkShellApp::open_file_impl(const std::string& path) {
  auto uri = file_uri(path);
  if (!uri) return error_of(uri);
  return launch_default(*uri);
}

Status GtkShellApp::show_in_folder_impl(const std::string& path) {
  auto uri = file_uri(path);
  if (!uri) return error_of(uri);
  // The call is asynchronous and answers on the event loop, which is where it is started.
  const bool posted = post([this, path, uri = *uri] {
    GDBusConnection* bus =
        app_ ? g_application_get_dbus_connection(G_APPLICATION(app_.get())) : nullptr;
    if (!bus) {
      open_folder_of(path);
      return;
    }
    const gchar* uris[] = {uri.c_str(), nullptr};
    // A file manager that is not running is started by the bus for this call.
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems",
                           g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           10'000, nullptr, on_show_items,
                           std::make_unique<ShowItemsCall>(ShowItemsCall{path}).release());
  });
  if (!posted) return loop_stopped_error();
  return {};
}

Status GtkShellApp::set_launcher_progress_impl(std::optional<double> fraction) {
  GDBusConnection* bus =
      app_ ? g_application_get_dbus_connection(G_APPLICATION(app_.get())) : nullptr;
  if (!bus) return err("launcher progress: no session bus");
  const double shown = fraction.value_or(0.0);
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "progress", g_variant_new_double(shown));
  g_variant_builder_add(&props, "{sv}", "progress-visible",
                        g_variant_new_boolean(fraction.has_value()));
  const std::string app_uri = "application://" + config_.identifier + ".desktop";
  ErrorSlot error;
  if (!g_dbus_connection_emit_signal(
          bus, nullptr, launcher_path(config_.identifier).c_str(), kLauncherInterface, "Update",
          g_variant_new("(sa{sv})", app_uri.c_str(), &props), error.out())) {
    return err("launcher progress: " + error.text());
  }
  return {};
}

}  // namespace shell::gtk
