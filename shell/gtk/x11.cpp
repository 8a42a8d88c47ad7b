// The one place that includes the X11 headers (their macros clash with ordinary names). Every
// X11-only call is guarded by the display type: under Wayland none of them runs.
#include <gdk/gdkx.h>

namespace shell::gtk {

bool is_x11_display(GdkDisplay* d) {
  return d && GDK_IS_X11_DISPLAY(d);
}

guint32 x11_server_time(GdkWindow* w) {
  if (w && GDK_IS_X11_WINDOW(w)) return gdk_x11_get_server_time(w);
  return GDK_CURRENT_TIME;
}

}  // namespace shell::gtk
