// Small helpers the in-memory backend's files share: how values are written in its logs.
#pragma once

#include <charconv>
#include <string>

#include "shell/shell.h"

namespace shell::fake::detail {

inline std::string bool_text(bool b) {
  return b ? "true" : "false";
}

inline std::string number_text(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace shell::fake::detail
