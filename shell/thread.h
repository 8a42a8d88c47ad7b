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

// How many threads started with spawn_thread are still running their function (a thread counts
// as finished once its function has returned and everything it captured has been released).
// Lets a test wait for detached work to end before it tears down what that work refers to.
std::size_t running_spawned_threads();

// The calling thread's name.
std::string current_thread_name();

}  // namespace shell
