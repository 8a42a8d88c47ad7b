#!/usr/bin/env python3
"""Reads and works the application through the accessibility bus, as a screen reader does.
Usage:
  a11y.py <pid> dump                       prints the accessible tree: depth, role, name
  a11y.py <pid> window                     prints the name of the application's window
  a11y.py <pid> has <role> <name>          exit 0 when an object of that role and name shows
  a11y.py <pid> press <role> <name>        does the object's first action (press / click)
  a11y.py <pid> text <role>                prints the names and texts of objects of that role
"""
import sys

import pyatspi


def app_of(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None:
            continue
        try:
            if app.get_process_id() == pid:
                return app
        except Exception:  # an application that left the bus meanwhile
            continue
    raise SystemExit("no accessible application of pid %d" % pid)


def walk(acc, depth=0, seen=None):
    seen = set() if seen is None else seen
    if acc is None or depth > 60:
        return
    try:
        key = (acc.get_process_id(), acc.path)
    except Exception:
        return
    if key in seen:
        return
    seen.add(key)
    yield depth, acc
    try:
        count = acc.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1, seen)


def text_of(acc):
    try:
        t = acc.queryText()
        return t.getText(0, t.characterCount)
    except (NotImplementedError, Exception):
        return ""


def find(app, role, name):
    for _, acc in walk(app):
        try:
            if acc.getRoleName() == role and acc.name == name:
                return acc
        except Exception:
            continue
    return None


def main():
    pid, cmd = int(sys.argv[1]), sys.argv[2]
    app = app_of(pid)
    if cmd == "dump":
        for depth, acc in walk(app):
            print("%s%s|%s" % ("  " * depth, acc.getRoleName(), acc.name))
    elif cmd == "window":
        for i in range(app.childCount):
            child = app.getChildAtIndex(i)
            if child is not None and child.getRoleName() == "frame":
                print(child.name)
                return
        raise SystemExit("no window")
    elif cmd == "has":
        if find(app, sys.argv[3], sys.argv[4]) is None:
            raise SystemExit("no %s named %r" % (sys.argv[3], sys.argv[4]))
    elif cmd == "press":
        acc = find(app, sys.argv[3], sys.argv[4])
        if acc is None:
            raise SystemExit("no %s named %r" % (sys.argv[3], sys.argv[4]))
        action = acc.queryAction()
        if action.nActions < 1:
            raise SystemExit("%r has no action" % sys.argv[4])
        if not action.doAction(0):
            raise SystemExit("the action of %r failed" % sys.argv[4])
    elif cmd == "text":
        for _, acc in walk(app):
            if acc.getRoleName() == sys.argv[3]:
                print("%s|%s" % (acc.name, text_of(acc)))
    else:
        raise SystemExit("unknown command " + cmd)


if __name__ == "__main__":
    main()
