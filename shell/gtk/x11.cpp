// The one place that includes the X11 headers (their macros clash with ordinary names).
#include <gdk/gdkx.h>

namespace shell::gtk {

guint32 x11_server_time(GdkWindow* w) {
  if (w && GDK_IS_X11_WINDOW(w)) return gdk_x11_get_server_time(w);
  return GDK_CURRENT_TIME;
}

}  // namespace shell::gtk
