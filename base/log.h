// Diagnostic lines on standard error.
#pragma once

#include <string_view>

namespace shell {

// Writes `line` and a line feed to standard error in one write(2), so lines written by
// different threads never interleave. Nothing is buffered; failures are ignored.
void log_line(std::string_view line);

}  // namespace shell
