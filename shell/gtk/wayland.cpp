// What the GTK backend needs to know of a Wayland display (kept beside x11.cpp, so each
// display's own headers stay in one file).
#include <gdk/gdkwayland.h>

namespace shell::gtk {

bool is_wayland_display(GdkDisplay* d) {
  return d && GDK_IS_WAYLAND_DISPLAY(d);
}

}  // namespace shell::gtk
