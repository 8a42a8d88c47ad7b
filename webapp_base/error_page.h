// Retries behind the error page: while the main window shows the error page in place of the
// service, the failed address is loaded again every 30 s and as soon as the system's network
// comes back. Nothing runs while the window shows the service.
#pragma once

#include <chrono>

#include "shell/shell.h"

namespace webapp {

inline constexpr std::chrono::milliseconds kErrorRetryPeriod{30000};

// Registers the retry state and listens for the network coming back. Once, at setup.
void init_error_page_retry(shell::App& app);

// The main web view's on_load_failed hook (event-loop thread): remembers the failed address and
// sets the next timed retry.
void on_main_load_failed(shell::App& app, const shell::LoadFailure& failure);

}  // namespace webapp
