// What the drivers of POSIX backends share: whether a folder is open to its owner alone.
#pragma once

#include <string>

#include "base/result.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace contract {

inline shell::Result<bool> folder_private_to_owner(const std::string& folder) {
#ifdef _WIN32
  (void)folder;
  return shell::err("a folder's access list is not read on this system");
#else
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return shell::err(folder + ": cannot be read");
  return S_ISDIR(st.st_mode) && (st.st_mode & 077) == 0 && st.st_uid == ::getuid();
#endif
}

}  // namespace contract
