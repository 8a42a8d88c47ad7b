// What the GTK backend needs to know of a Wayland display (kept beside x11.cpp so the
// display-specific headers stay in one file each).
#include <gdk/gdkwayland.h>

namespace shell::gtk {

bool is_wayland_display(GdkDisplay* d) {
  return d && GDK_IS_WAYLAND_DISPLAY(d);
}

}  // namespace shell::gtk
