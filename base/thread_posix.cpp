#include <pthread.h>

#include "base/thread.h"

namespace shell {

void set_current_thread_name(const std::string& name) {
  // The kernel keeps at most 15 characters of a thread name.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string current_thread_name() {
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

}  // namespace shell
