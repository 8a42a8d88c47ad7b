// What every part of the platform interface shares: JSON values, the bounds of a worker's
// waits, and the names of its classes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <typeindex>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "base/tasks.h"
#include "shell/config.h"

namespace shell {

using Json = nlohmann::ordered_json;

// How long a worker waits for the event loop to answer a carried-over call before giving up.
inline constexpr std::chrono::milliseconds kLoopWaitBound{10000};
// How long the clean-up before exit waits for the tasks to end. Their sleeps end at once and
// the engine calls they may be waiting in fail once the loop has stopped, so only a task stuck
// in a system call takes longer.
inline constexpr std::chrono::milliseconds kTaskJoinBound{5000};

class App;
class Window;
class WebView;
class TrayIcon;
struct SeamAccess;   // shell/seam/seam.h: what the fronts and the backends reach of one another
class LoopWaitBase;  // shell/seam/seam.h: a worker's bounded wait for the event loop

}  // namespace shell
