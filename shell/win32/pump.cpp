/*
 * Dispatches the calling thread's messages one by one, testing a condition before each, until it
 * holds or time runs out; a helper posts a session-end query.
 */
#include "shell/win32/pump.h"

#include <windows.h>

namespace shell::win32 {

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    MSG msg;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // The loop's end belongs to run(): put it back for it.
        PostQuitMessage(static_cast<int>(msg.wParam));
        // Leaves at once: another turn would only fetch the same quit message again.
        return done();
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    } else {
      // Sleeps until a message arrives, at most 1 ms, so a condition met by another thread is
      // still noticed.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    }
  }
  return true;
}

void post_session_end_query() {
  // Posted, so the caller does not wait for an answer; without the window nothing happens.
  if (HWND session = FindWindowW(L"ZelvioDriveSession", nullptr))
    PostMessageW(session, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP);
}

}  // namespace shell::win32
