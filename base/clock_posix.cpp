#include "base/clock.h"

namespace shell::detail {

// The standard library's timed wait goes by the steady clock here.
std::optional<bool> platform_sleep(std::chrono::milliseconds, const std::stop_token&) {
  return std::nullopt;
}

}  // namespace shell::detail
