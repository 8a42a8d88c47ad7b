// Start at login's front: nothing happens without the autostart plug-in.
#include "shell/seam/seam.h"

namespace shell {

Status Autostart::admitted() const {
  if (!app_.has_plugin("autostart")) return err("the autostart plug-in is not registered");
  return {};
}
Status Autostart::enable() {
  if (Status s = admitted(); !s) return s;
  return enable_impl();
}
Status Autostart::disable() {
  if (Status s = admitted(); !s) return s;
  return disable_impl();
}
Result<bool> Autostart::is_enabled() {
  if (Status s = admitted(); !s) return error_of(s);
  return is_enabled_impl();
}

}  // namespace shell
