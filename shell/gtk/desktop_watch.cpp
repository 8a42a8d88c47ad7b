// What the application follows of the desktop while it runs: the colour scheme the user
// prefers (the settings portal) and whether the network can be reached (GNetworkMonitor).
#include <optional>

#include "shell/gtk/internal.h"

namespace shell::gtk {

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

// ---------------------------------------------------------------- network

void GtkShellApp::follow_network() {
  network_monitor_.reset(G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default())));
  network_handler_ = g_signal_connect(network_monitor_.get(), "network-changed",
                                      G_CALLBACK(on_network_changed), this);
}

void GtkShellApp::on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  if (available) (void)static_cast<GtkShellApp*>(data)->emit(kNetworkAvailableEvent, true);
}

}  // namespace shell::gtk
