// The platform interface: everything the modules above may ask of the desktop.
//
// Three backends implement it: shell/gtk (GTK3 + WebKitGTK + GIO, the Linux desktop),
// shell/win32 (Win32 + WebView2, the Windows desktop) and shell/fake (in memory, deterministic,
// for tests). Nothing in this header names a toolkit type.
//
// Fronts and hooks: the public calls of Window, TrayIcon and Autostart, and App's window, tray
// and notification calls, are not virtual. They apply the policy every backend shares once
// (shell/window.cpp, shell/tray.cpp, shell/autostart.cpp, shell/app.cpp: the hop to the event loop,
// the refusals, the plug-in checks, the clamping) and then call a private *_impl hook that a
// backend implements with platform calls only.
//
// Threading contract
//  - The event-loop thread runs setup, every window, web-view, tray, menu and run-event
//    callback, and every window operation.
//  - Window, tray and menu operations may be called from any thread: on the event-loop thread
//    they act at once, from another thread they are carried to the event loop (and the call
//    waits for the answer with a bound; see kLoopWaitBound).
//  - WebView::navigate / evaluate_script_result / cookies / set_cookies / delete_cookie /
//    clear_browsing_data may block on the engine and must be called from worker threads. Called
//    on the event-loop thread they fail with an error instead of deadlocking ("<op>: called on
//    the event-loop thread", e.g. "navigate: called on the event-loop thread"). Once the event
//    loop has stopped, they and every other call that needs the loop fail with "event loop
//    stopped" (shell/backend_rules.h holds both texts).
//  - The backend never runs the event loop from inside a callback: no window, tray, hook or
//    posted callback ever runs in the middle of another one.
//  - App::post never runs the closure synchronously: it always queues it. It returns false when
//    the loop has stopped (the closure will never run). App::post_delayed is the same with a
//    timer on the application's clock.
//  - Work that must not run on the event-loop thread (anything that waits on the engine, the
//    network or the disk for long) runs as a task of App::tasks(): a named worker thread owned
//    by the application. Task sleeps end when the application shuts down, and the shell joins
//    every task in cleanup_before_exit, so no task ever runs on after the application is gone.
//    Nothing else starts threads that hold the application.
//
// The interface comes in parts by subject, each a header of its own: shell/types.h (what they
// share), shell/cookies.h, shell/web_view.h, shell/window.h, shell/tray.h,
// shell/notification.h, shell/autostart.h and shell/app.h. This header brings them all.
#pragma once

#include "shell/app.h"
#include "shell/autostart.h"
#include "shell/cookies.h"
#include "shell/notification.h"
#include "shell/tray.h"
#include "shell/types.h"
#include "shell/web_view.h"
#include "shell/window.h"
