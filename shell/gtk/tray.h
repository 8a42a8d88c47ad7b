// The status-area item (tray icon and menu) of the GTK backend.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace shell::gtk {

// Creates and shows the status-area item. Event-loop thread only (fails elsewhere). Handlers in
// `spec` are called on the event-loop thread with `app`.
//
// The item is a status-notifier item with an exported menu on the session bus:
//  - a primary click on the icon arrives as TrayIconEvent::LeftClickUp, a middle click as
//    MiddleClick; the right-click menu is drawn by the desktop from the exported menu, and a
//    click on an enabled item calls on_menu with that item's MenuItem::id (a check item flips
//    its tick first);
//  - with no status-area host running, creation succeeds and the item waits unseen; it
//    registers (and so appears) as soon as a host starts, and again after a host restarts;
//  - with no session bus at all, creation succeeds and nothing is ever shown;
//  - set_visible(false) keeps the item but asks hosts to hide it (status Passive);
//  - host_present() follows the watcher's IsStatusNotifierHostRegistered property (asked when
//    a watcher appears and again on each PropertiesChanged or host signal of the watcher); no
//    watcher means no host; each change runs TraySpec::on_host_change;
//  - fails only when exporting the item's objects on the bus fails (the icon image has been
//    checked by the front, App::create_tray).
// The returned TrayIcon's calls may be made from any thread: its front carries them to the loop.
Result<std::unique_ptr<TrayIcon>> create_tray_icon(App& app, TraySpec spec);

}  // namespace shell::gtk
