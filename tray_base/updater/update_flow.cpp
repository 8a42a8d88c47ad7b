#include "tray_base/updater/update_flow.h"

namespace tray {

void start_update_thread(shell::App&) {}
void start_interactive_check(shell::App&) {}

}  // namespace tray
