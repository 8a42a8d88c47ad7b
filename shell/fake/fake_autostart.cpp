// The in-memory backend: start at login, recorded.
#include "shell/fake/fake_shell.h"

#include <mutex>

namespace shell::fake {

// ---------------------------------------------------------------- autostart

Status FakeAutostart::enable_impl() {
  std::lock_guard lock(m_);
  // Recorded before the failure test, so calls_ also shows attempts that failed; a failure leaves
  // enabled_ as it was.
  calls_.push_back("enable");
  if (failure_) return err(*failure_);
  enabled_ = true;
  return {};
}
Status FakeAutostart::disable_impl() {
  std::lock_guard lock(m_);
  calls_.push_back("disable");
  if (failure_) return err(*failure_);
  enabled_ = false;
  return {};
}
// Not added to calls_, and not affected by fail().
Result<bool> FakeAutostart::is_enabled_impl() {
  std::lock_guard lock(m_);
  return enabled_;
}
bool FakeAutostart::enabled() const {
  std::lock_guard lock(m_);
  return enabled_;
}
// Changes the state directly, without a calls_ entry, as if it had been set outside the
// application.
void FakeAutostart::set_enabled(bool on) {
  std::lock_guard lock(m_);
  enabled_ = on;
}
// Applies to both enabling and disabling until nullopt clears it.
void FakeAutostart::fail(std::optional<std::string> e) {
  std::lock_guard lock(m_);
  failure_ = std::move(e);
}
std::vector<std::string> FakeAutostart::calls() const {
  std::lock_guard lock(m_);
  return calls_;
}

}  // namespace shell::fake
