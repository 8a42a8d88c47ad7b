#!/usr/bin/env python3
"""Talks to the application's status-area item over the session bus, as a desktop's status
area would. Usage:
  tray_menu.py <pid> <item path> layout            prints one line per entry: id|kind|label|enabled|toggle
  tray_menu.py <pid> <item path> click <label>     sends the "clicked" event to the entry
  tray_menu.py <pid> <item path> activate          a primary click on the icon
"""
import sys

import dbus


def bus_name_of(bus, pid):
    proxy = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
    iface = dbus.Interface(proxy, "org.freedesktop.DBus")
    for name in iface.ListNames():
        if not name.startswith(":"):
            continue
        try:
            if int(iface.GetConnectionUnixProcessID(name)) == pid:
                return name
        except dbus.DBusException:
            pass
    raise SystemExit("no bus connection of pid %d" % pid)


def entries(menu):
    _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"),
                               dbus_interface="com.canonical.dbusmenu")
    out = []
    for child in layout[2]:
        item_id, props, _ = child
        kind = str(props.get("type", "standard"))
        label = str(props.get("label", ""))
        enabled = bool(props.get("enabled", True))
        toggle = ""
        if str(props.get("toggle-type", "")) == "checkmark":
            toggle = "checked" if int(props.get("toggle-state", 0)) == 1 else "unchecked"
        out.append((int(item_id), kind, label, enabled, toggle))
    return out


def main():
    pid, path, cmd = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    bus = dbus.SessionBus()
    name = bus_name_of(bus, pid)
    if cmd == "layout":
        menu = bus.get_object(name, path + "/Menu")
        for e in entries(menu):
            print("%d|%s|%s|%s|%s" % (e[0], e[1], e[2], "enabled" if e[3] else "disabled", e[4]))
    elif cmd == "click":
        menu = bus.get_object(name, path + "/Menu")
        target = [e for e in entries(menu) if e[2] == sys.argv[4]]
        if not target:
            raise SystemExit("no entry labelled " + sys.argv[4])
        menu.Event(target[0][0], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                   dbus_interface="com.canonical.dbusmenu")
    elif cmd == "activate":
        item = bus.get_object(name, path)
        item.Activate(0, 0, dbus_interface="org.kde.StatusNotifierItem")
    else:
        raise SystemExit("unknown command " + cmd)


if __name__ == "__main__":
    main()
