// Named threads. Thread creation may fail; that is answered as a value.
#pragma once

#include <functional>
#include <string>

#include "shell/result.h"

namespace shell {

// Starts a detached thread with the given name (empty: unnamed) and stack size (0: default).
Status spawn_thread(const std::string& name, std::function<void()> fn, std::size_t stack_size = 0);

// Starts a thread, waits for it to finish, and answers whether it ran.
Status run_on_thread_and_wait(const std::string& name, std::function<void()> fn,
                              std::size_t stack_size);

// The calling thread's name.
std::string current_thread_name();

}  // namespace shell
