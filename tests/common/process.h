// Other programs for tests (POSIX builds): the output of a command line, and processes started
// beside the test and stopped again.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// What a shell command line (test tools only: xdotool, wmctrl, gdbus ...) wrote to its standard
// output, byte for byte; empty when it could not be started.
std::string run_tool(const std::string& command);

// Starts `words` (the program looked up in PATH) with this process's environment and the
// "NAME=value" entries of `extra_env` over it; answers its process id, 0 when it did not start.
pid_t start_process(const std::vector<std::string>& words,
                    const std::vector<std::string>& extra_env = {});

// Asks a process started so to stop (SIGTERM) and waits for its end; answers its wait status
// (-1 for no process).
int stop_process(pid_t pid);

// Looks at `done` every 20 ms until it holds or `bound` passes; answers `done()`. For what
// happens outside this thread's event loop: files other processes write, their bus names.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds bound = std::chrono::seconds(30));

// The exit code of a process started so, once it ends by itself within `bound`; nothing when a
// signal ended it or it was still running (it is killed then).
std::optional<int> exit_status(pid_t pid,
                               std::chrono::milliseconds bound = std::chrono::seconds(30));

}  // namespace test_support
