// Turning the Windows backend's event loop by hand: the web view while the engine answers its
// asynchronous starts through the loop, and a test (the contract suite's driver).
#pragma once

#include <chrono>
#include <functional>

namespace shell::win32 {

// Dispatches the calling thread's messages until `done` holds or `bound` has passed; `done` is
// asked again after every message and, while none comes, every few milliseconds. False when the
// time ran out; a quit for the loop ends the turning at once (whether `done` holds is the
// answer) and is posted again for the loop itself.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound);

// Posts to the application's hidden top-level window what the system sends when the session
// is about to end (WM_QUERYENDSESSION): an exit request the program did not start.
void post_session_end_query();

}  // namespace shell::win32
