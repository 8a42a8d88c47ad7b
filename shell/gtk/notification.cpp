// Desktop notifications through the freedesktop notification service (libnotify).
//
// The library is set up once per process with the application name; a later call with a
// different name renames the sender. Showing is a synchronous D-Bus call, so a missing
// notification service is reported at once as an error value rather than hanging.
//
// Bodies are plain text (they carry file names, which may hold "<" or "&"). A service that
// announces "body-markup" reads the body as markup, so there the text is escaped first; any
// other service shows the body as it is.
#include "shell/gtk/notification.h"

#include <libnotify/notify.h>

#include "shell/gtk/glib_ptr.h"

namespace shell::gtk {

namespace {

bool service_reads_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* c = caps; c; c = c->next) {
    if (c->data && std::string(static_cast<const char*>(c->data)) == "body-markup") markup = true;
  }
  g_list_free_full(caps, g_free);
  return markup;
}

std::string escape_markup(const std::string& text) {
  GChars escaped(g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size())));
  return escaped ? escaped.get() : "";
}

}  // namespace

Status show_notification(const std::string& app_name, const std::string& title,
                         const std::string& body) {
  if (!notify_is_initted()) {
    if (!notify_init(app_name.c_str())) return err("notify_init: the library did not start");
  } else if (const char* current = notify_get_app_name();
             !current || app_name != std::string(current)) {
    notify_set_app_name(app_name.c_str());
  }

  // No icon: the look of the notification is the service's default.
  const std::string shown_body = service_reads_markup() ? escape_markup(body) : body;
  GRef<NotifyNotification> n(notify_notification_new(title.c_str(), shown_body.c_str(), nullptr));
  if (!n) return err("notification: could not be created");
  ErrorSlot error;
  if (!notify_notification_show(n.get(), error.out())) {
    return err("notification: " + error.text());
  }
  return {};
}

}  // namespace shell::gtk
