#include "shell/gtk/tray.h"

namespace shell::gtk {

Result<std::unique_ptr<TrayIcon>> create_tray_icon(App&, TraySpec) {
  return err("tray icons are not available yet");
}

}  // namespace shell::gtk
