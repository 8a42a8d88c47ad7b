// The small desktop services: notifications, message boxes, the opener and the user's folders.
#include "shell/gtk/internal.h"
#include "shell/gtk/notification.h"

namespace shell::gtk {

// ---------------------------------------------------------------- desktop services

Status GtkShellApp::notify_impl(NotificationSpec spec) {
  return show_notification(config_.product_name, std::move(spec));
}

bool GtkShellApp::notification_actions_supported_impl() {
  return notification_service_has_actions(config_.product_name);
}

void GtkShellApp::message_box_impl(const std::string& title, const std::string& text) {
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                        GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(d), title.c_str());
  // Without an owner the box would open at the screen's corner.
  gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
  g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(d);
}

Status GtkShellApp::open_url_impl(const std::string& url) {
  ErrorSlot error;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out()))
    return err(error.text());
  return {};
}

Result<std::string> GtkShellApp::app_data_dir_impl() {
  const char* base = g_get_user_data_dir();
  if (!base || !*base) return err("the user data folder is not known");
  if (config_.identifier.empty()) return err("the application has no identifier");
  GChars path(g_build_filename(base, config_.identifier.c_str(), nullptr));
  // The folder holds the user's sign-in: readable by the user alone.
  g_mkdir_with_parents(path.get(), 0700);
  return std::string(path.get());
}

Result<std::string> GtkShellApp::downloads_dir_impl() {
  const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!d || !*d) return err("the Downloads folder is not known");
  return std::string(d);
}

std::string GtkShellApp::temp_dir_impl() {
  return g_get_tmp_dir();
}

}  // namespace shell::gtk
