// Start at login (shell/autostart.cpp holds its front).
#pragma once

#include "shell/types.h"

namespace shell {

// Start at login (the autostart plug-in). Any thread: the calls touch only the user's files.
// Without the plug-in every call fails with "the autostart plug-in is not registered".
class Autostart {
 public:
  virtual ~Autostart() = default;
  Autostart(const Autostart&) = delete;
  Autostart& operator=(const Autostart&) = delete;

  Status enable();
  Status disable();
  Result<bool> is_enabled();

 protected:
  explicit Autostart(App& app) : app_(app) {}

 private:
  Status admitted() const;
  virtual Status enable_impl() = 0;
  virtual Status disable_impl() = 0;
  virtual Result<bool> is_enabled_impl() = 0;

  App& app_;
};

}  // namespace shell
