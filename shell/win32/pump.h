// Turning the Windows backend's event loop from a test (the contract suite's driver): the
// messages of the calling thread are dispatched until `done` holds or `bound` passes.
#pragma once

#include <chrono>
#include <functional>

namespace shell::win32 {

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound);

// Posts to the application's hidden top-level window what the system sends when the session
// is about to end (WM_QUERYENDSESSION): an exit request the program did not start.
void post_session_end_query();

}  // namespace shell::win32
