// A small world for the sign-in session tests: a fake application with a private data folder,
// the tray module's state, the main window and the shared start address.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/cookies.h"
#include "common/files.h"
#include "common/scratch.h"
#include "shell/fake/fake_shell.h"
#include "webapp_base/cookie_store.h"

namespace session_test {

inline constexpr const char* kStartUrl = "https://www.zelvio.com/zelviodrive";

shell::Cookie web_cookie(std::string name, std::string value, std::string domain);
shell::Cookie sign_in_cookie(std::string value = "token", std::string domain = ".zelvio.com");
using test_support::stored_cookie;

using test_support::read_file;
using test_support::write_file;

// Captures what the code under test writes to standard error (from any thread).
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  // Everything written so far, split into lines (ends the capture).
  std::vector<std::string> lines();

 private:
  bool active_ = true;
};

class SessionWorld : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Registers the tray module's state from a settings file text (nothing: a fresh start).
  void init_settings(const std::string* settings_json = nullptr);
  std::filesystem::path cookie_file() const { return dir / "cookies.json"; }
  std::filesystem::path settings_file() const { return dir / "settings.json"; }
  // The stored host preference in memory ("(absent)" when there is none).
  std::string host_preference();
  void set_host_preference(const shell::Json& value);
  bool quit_flag();
  void set_quit_flag(bool on);

  // Virtual time is manual: it moves only here. Runs queued loop work, and moves time on by
  // 50 ms whenever a task is asleep, until `done` holds (bounded in real time).
  bool drive(const std::function<bool()>& done);
  // Runs fn on a worker thread (engine calls are refused on the loop thread) while driving.
  void on_worker(const std::function<void()>& fn);

  const test_support::ScratchFolder scratch{"session-world"};
  const std::filesystem::path& dir = scratch.path();
  std::unique_ptr<shell::fake::FakeApp> owned_app;
  shell::fake::FakeApp* app = nullptr;
  shell::fake::FakeWindow* main = nullptr;
  shell::fake::FakeWebView* view = nullptr;
};

}  // namespace session_test
