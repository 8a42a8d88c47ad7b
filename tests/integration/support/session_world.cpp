/*
 * Sets up a fake application with one window labelled main and lets a test move its virtual clock
 * by hand. Within these helpers time moves only in drive, which alternates queued loop work with
 * clock steps; on_worker runs a call on a second thread and drives meanwhile. The host preference
 * lives in tray state, so init_settings must come before its accessors.
 */
#include "session_world.h"

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/product.h"
#include "tray_base/state.h"
#include "webapp_base/host_preference.h"
#include "webapp_base/session.h"

namespace session_test {

shell::Cookie web_cookie(std::string name, std::string value, std::string domain) {
  shell::Cookie c;
  c.name = std::move(name);
  c.value = std::move(value);
  c.domain = std::move(domain);
  c.path = "/";
  return c;
}

shell::Cookie sign_in_cookie(std::string value, std::string domain) {
  return web_cookie("X-CORVANE-WEBAUTH-TOKEN", std::move(value), std::move(domain));
}

StderrCapture::StderrCapture() {
  ::testing::internal::CaptureStderr();
}
StderrCapture::~StderrCapture() {
  // GoogleTest allows one stderr capture at a time, so one left open would break the next.
  if (active_) (void)::testing::internal::GetCapturedStderr();
}
std::vector<std::string> StderrCapture::lines() {
  std::string text = active_ ? ::testing::internal::GetCapturedStderr() : std::string();
  // The capture ends once: a second call returns no lines, and the destructor then leaves it
  // alone.
  active_ = false;
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void SessionWorld::SetUp() {
  owned_app = std::make_unique<shell::fake::FakeApp>();
  app = owned_app.get();
  webapp::init_session(*app);
  app->set_app_data_dir(dir.string());
  app->fake_clock().set_manual(true);
  shell::WindowSpec spec;
  spec.label = "main";
  auto w = app->create_window(spec);
  ASSERT_TRUE(w.ok());
  main = app->fake_window("main");
  view = &main->fake_view();
  app->manage(std::make_shared<webapp::SharedStartUrl>(kStartUrl));
  // What setup registers for the hooks and tasks.
  app->manage(std::make_shared<webapp::ServiceDomains>(test_product::domains()));
}

void SessionWorld::init_settings(const std::string* settings_json) {
  // Written before the tray module starts, which loads its settings from this file.
  if (settings_json) write_file(settings_file(), *settings_json);
  tray::TrayBaseConfig config;
  config.app_name = "Zelvio Drive";
  config.settings_defaults = {{"opacity", 1.0}};
  ASSERT_TRUE(tray::init_tray_base(*app, config).ok());
}

std::string SessionWorld::host_preference() {
  auto state = app->state<tray::TrayBaseState>();
  // Held through the dump too, since the iterator points into the shared map.
  std::lock_guard lock(state->settings->mutex);
  auto it = state->settings->value.extra.find("zelvioHost");
  return it == state->settings->value.extra.end() ? "(absent)" : it->second.dump();
}

// Changes memory only; the settings file is not written here.
void SessionWorld::set_host_preference(const shell::Json& value) {
  auto state = app->state<tray::TrayBaseState>();
  std::lock_guard lock(state->settings->mutex);
  state->settings->value.extra["zelvioHost"] = value;
}

bool SessionWorld::quit_flag() {
  auto flag = app->state<tray::QuitFlag>();
  // An unregistered flag also reads as false.
  return flag && flag->value.load();
}

void SessionWorld::set_quit_flag(bool on) {
  if (auto flag = app->state<tray::QuitFlag>()) flag->value.store(on);
}

bool SessionWorld::drive(const std::function<bool()>& done) {
  auto& clock = app->fake_clock();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    app->run_pending();
    // Checked before time moves, so a condition already met costs no virtual time.
    if (done()) return true;
    if (clock.sleepers() > 0) {
      // A 120 ms sleep ends on the third step, at 150 ms.
      clock.advance(std::chrono::milliseconds(50));
    } else {
      std::this_thread::yield();
    }
  }
  return false;
}

void SessionWorld::on_worker(const std::function<void()>& fn) {
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    fn();
    finished = true;
  });
  // EXPECT, not ASSERT: returning before the join would destroy a joinable thread and terminate
  // the process.
  EXPECT_TRUE(drive([&] { return finished.load(); }));
  worker.join();
}

void SessionWorld::TearDown() {
  // Tasks still running (the poll) end with the application: their sleeps end at once.
  owned_app.reset();
  app = nullptr;
}

}  // namespace session_test
