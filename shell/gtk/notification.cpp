// Desktop notifications through the freedesktop notification service (libnotify).
//
// The library is set up once per process with the application name; a later call with a
// different name renames the sender. Showing is a synchronous D-Bus call, so a missing
// notification service is reported at once as an error value rather than hanging.
//
// A notification with actions stays alive until the service reports it closed, so the action
// the user picks reaches its handler (on the event loop). Actions arrive here only where the
// service shows them: App::notify, the same for every backend, drops them elsewhere.
//
// Bodies are plain text (they carry file names, which may hold "<" or "&"). A service that
// announces "body-markup" reads the body as markup, so there the text is escaped first; any
// other service shows the body as it is.
#include "shell/gtk/notification.h"

#include <libnotify/notify.h>

#include <functional>
#include <memory>

#include "shell/gtk/glib_ptr.h"

namespace shell::gtk {

namespace {

bool service_has(const char* capability) {
  const GListPtr<char, g_free> caps(notify_get_server_caps());
  for (GList* c = caps.get(); c; c = c->next) {
    if (c->data && std::string(static_cast<const char*>(c->data)) == capability) return true;
  }
  return false;
}

std::string escape_markup(const std::string& text) {
  GChars escaped(g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size())));
  return escaped ? escaped.get() : "";
}

Status ensure_library(const std::string& app_name) {
  if (!notify_is_initted()) {
    if (!notify_init(app_name.c_str())) return err("notify_init: the library did not start");
  } else if (const char* current = notify_get_app_name();
             !current || app_name != std::string(current)) {
    notify_set_app_name(app_name.c_str());
  }
  return {};
}

using ActionHandler = std::function<void(const std::string&)>;

// NOLINTNEXTLINE(readability-non-const-parameter): libnotify's NotifyActionCallback signature
void on_action(NotifyNotification*, char* action, gpointer data) {
  const auto& handler = *static_cast<std::shared_ptr<ActionHandler>*>(data);
  if (handler && *handler && action) (*handler)(action);
}

// Each action holds the handler through a holder of its own, freed by the library with the
// action.
gpointer hold_handler(const std::shared_ptr<ActionHandler>& handler) {
  return std::make_unique<std::shared_ptr<ActionHandler>>(handler).release();
}

void free_handler(gpointer data) {
  std::unique_ptr<std::shared_ptr<ActionHandler>> held(
      static_cast<std::shared_ptr<ActionHandler>*>(data));
}

// A notification with actions must live until the service closes it: the actions are reported
// to the object that showed it. The reference kept for that is dropped here.
void on_closed(NotifyNotification* n, gpointer) {
  GRef<NotifyNotification> kept(n);
}

}  // namespace

bool notification_service_has_actions(const std::string& app_name) {
  return ensure_library(app_name).ok() && service_has("actions");
}

Status show_notification(const std::string& app_name, NotificationSpec spec) {
  if (auto s = ensure_library(app_name); !s) return s;

  // No icon: the look of the notification is the service's default.
  const std::string shown_body = service_has("body-markup") ? escape_markup(spec.body) : spec.body;
  GRef<NotifyNotification> n(
      notify_notification_new(spec.title.c_str(), shown_body.c_str(), nullptr));
  if (!n) return err("notification: could not be created");
  // Actions come only where the service shows them (App::notify drops them elsewhere).
  const bool with_actions = !spec.actions.empty();
  if (with_actions) {
    auto handler = std::make_shared<ActionHandler>(std::move(spec.on_action));
    for (const auto& a : spec.actions) {
      notify_notification_add_action(n.get(), a.id.c_str(), a.label.c_str(), on_action,
                                     hold_handler(handler), free_handler);
    }
  }
  ErrorSlot error;
  if (!notify_notification_show(n.get(), error.out())) {
    return err("notification: " + error.text());
  }
  if (with_actions) {
    g_signal_connect(n.get(), "closed", G_CALLBACK(on_closed), nullptr);
    (void)n.release();  // released by on_closed
  }
  return {};
}

}  // namespace shell::gtk
