// The recording stand-in of the web engine's loader (WebView2Loader.dll, built from
// webview2_stand_in.cpp for the tests): besides the loader's two entry points it exports these
// calls, through which a test reads what the backend asked of the engine and raises the
// engine's events. Every call runs on the thread that created the environment (the test's
// event loop), like the engine's own events.
#pragma once

#include <windows.h>

#ifdef ZELVIO_STAND_IN_BUILD
#define STAND_IN_API extern "C" __declspec(dllexport)
#else
#define STAND_IN_API extern "C" __declspec(dllimport)
#endif

// What the backend asked, one line per call ("put_UserAgent <text>", "Navigate <address>", …),
// as UTF-8 lines each ended by "\n". Valid until the next call of the stand-in.
STAND_IN_API const char* stand_in_log();
STAND_IN_API void stand_in_clear_log();
// Objects of the stand-in still referenced by someone (environment, controller, view, cookie
// manager, cookies, event arguments, downloads, responses, the backend's handlers it holds).
STAND_IN_API long stand_in_live_objects();
// Whether Navigate goes on by itself, as the engine's does (on, the start: NavigationStarting,
// SourceChanged and NavigationCompleted follow from the loop), or only records the address.
STAND_IN_API void stand_in_auto_navigate(int on);
// Cookies named `name` are refused by AddOrUpdateCookie (E_INVALIDARG).
STAND_IN_API void stand_in_reject_cookie(const wchar_t* name);

// The engine's events: each calls the handlers the backend registered and answers what they
// decided. Navigation starting (top frame, or a frame of the page): 1 when cancelled.
STAND_IN_API int stand_in_navigation_starting(const wchar_t* uri, int user_initiated, int frame);
// A navigation to a scheme the engine does not load itself ("search-ms:", "ms-msdt:", "mailto:"
// ...) that no handler cancelled goes on as the engine's does: LaunchingExternalUriScheme, and
// unless that is cancelled too the system launches the address ("launched by the system <uri>"
// in the log) while the document stays.
// The engine asks to hand `uri` to the system (LaunchingExternalUriScheme) without a navigation
// before it: 1 when a handler cancelled the launch, 0 when the system launched it.
STAND_IN_API int stand_in_launching_external_uri_scheme(const wchar_t* uri, int user_initiated);
// A page of `uri` asks for a permission of `kind` (a COREWEBVIEW2_PERMISSION_KIND): answers the
// state the handlers left (a COREWEBVIEW2_PERMISSION_STATE; DEFAULT: the engine asks the user).
STAND_IN_API int stand_in_permission_requested(const wchar_t* uri, int kind);
// Whether the engine's own browser keys (find, print, reload, zoom, its tools) act: 1 or 0, as
// the settings were left; -1 without a view.
STAND_IN_API int stand_in_browser_keys_enabled();
// The navigation last started in the top frame completes (`status` a
// COREWEBVIEW2_WEB_ERROR_STATUS when it failed).
STAND_IN_API void stand_in_navigation_completed(int success, int status);
// A key goes down while the page has the focus (AcceleratorKeyPressed, a key-down of the virtual
// key `virtual_key`): 1 when the backend kept it from the page (put_Handled), 0 when it let it
// through, -1 without a controller.
STAND_IN_API int stand_in_accelerator_key(unsigned virtual_key);
// A page asks for a new window: 1 when the request was handled (no window opened).
STAND_IN_API int stand_in_new_window(const wchar_t* uri, int user_initiated);
// A download starts with the engine's proposed path: answers the path the backend gave it
// (empty: none) and whether it hid the engine's own download bubble.
STAND_IN_API const wchar_t* stand_in_download_starting(const wchar_t* uri, const wchar_t* proposed,
                                                       int* handled);
// The download last started ends: completed (1) or interrupted (0).
STAND_IN_API void stand_in_download_ended(int completed);
// A request for `uri` reaches the backend's resource filter: answers the status of the
// response it gave (0: none).
STAND_IN_API int stand_in_resource_requested(const wchar_t* uri);
