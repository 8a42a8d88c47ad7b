#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace shell {

void log_line(std::string_view line) {
  const int saved_errno = errno;  // callers may log between a failure and reading its errno
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text += '\n';
  std::string_view rest = text;
  // One call carries the whole line; only a line the system cut short (a very long one on a
  // pipe) is finished by another call.
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  errno = saved_errno;
}

}  // namespace shell
