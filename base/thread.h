// A named thread that is waited for at once, and thread names. Thread creation may fail; that
// is answered as a value. Background work is a task of the application (shell/tasks.h).
#pragma once

#include <functional>
#include <string>

#include "base/result.h"

namespace shell {

// Starts a thread, waits for it to finish, and answers whether it ran.
Status run_on_thread_and_wait(const std::string& name, std::function<void()> fn,
                              std::size_t stack_size);

// Names the calling thread (the kernel keeps 15 characters).
void set_current_thread_name(const std::string& name);

// The calling thread's name.
std::string current_thread_name();

}  // namespace shell
