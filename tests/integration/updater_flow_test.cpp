// The update check flow on the fake shell, against a real HTTPS release server, with packages
// and manifests signed by the real minisign tool through the project's release script.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "integration/support/https_server.h"
#include "shell/fake/fake_shell.h"
#include "shell/thread.h"
#include "tray_base/quit.h"
#include "tray_base/state.h"
#include "tray_base/updater/update_flow.h"

extern char** environ;

namespace {

using namespace updater_test;
using shell::fake::FakeApp;
using std::chrono::seconds;

const std::string kDash = " \u2014 ";

class UpdaterFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new HttpsServer();
    keys_ = new ScratchDir();
    key_ = new MinisignKey(make_key(*keys_, "release"));
    other_ = new MinisignKey(make_key(*keys_, "other"));
    server_->put("app.deb", "!<arch>\ndebian-binary   2.0\n" + std::string(5000, 'd'));
    server_->put("setup.exe", "MZ\x90 an installer");
    server_->put("text.bin", "not a package");
  }
  static void TearDownTestSuite() {
    delete other_;
    delete key_;
    delete keys_;
    delete server_;
  }

  // Publishes latest.json for `file` under `platform` with the project's release script.
  static void publish(const std::string& version, const std::string& file,
                      const std::string& platform = "linux-x86_64-deb",
                      const MinisignKey* key = nullptr) {
    key = key ? key : key_;
    const std::string out = server_->file_path("latest.json");
    const std::string cmd = "/usr/bin/python3 " + std::string(ZELVIO_SOURCE_DIR) +
                            "/tools/release/make_manifest.py --version " + version +
                            " --notes 'Fixes' --secret-key " + key->secret_path + " --platform " +
                            platform + "=" + server_->url("/files/" + file) + ":" +
                            server_->file_path(file) + " --output " + out + ".new";
    ASSERT_EQ(run(cmd), 0) << cmd;
    std::filesystem::rename(out + ".new", out);
  }

  shell::BuildConfig config() const {
    shell::BuildConfig c;
    c.product_name = "Zelvio Drive";
    c.version = *shell::SemVer::parse("2.0.6");
    c.updater_settings.endpoints = {server_->url("/files/latest.json")};
    c.updater_settings.pubkey = key_->pubkey_base64;
    return c;
  }

  tray::UpdateFlowOptions options(bool can_install) const {
    tray::UpdateFlowOptions o;
    o.can_install = can_install;
    for (auto* l : {&o.updater.manifest_limits, &o.updater.download_limits}) {
      l->ca_file = server_->ca_file();
      l->connect_timeout = seconds(5);
      l->low_speed_time = seconds(5);
      l->total_timeout = seconds(20);
    }
    o.updater.target = tray::updater::Target{"linux", "x86_64", "deb"};
    return o;
  }

  std::unique_ptr<FakeApp> make_app() {
    auto app = std::make_unique<FakeApp>(config());
    app->set_temp_dir(temp_.path());
    return app;
  }

  // The tray module's state with a before-quit hook that records how it ran.
  struct HookRecord {
    std::mutex m;
    int runs = 0;
    std::string thread;
    bool quit_flag_during_hook = false;
  };
  std::shared_ptr<HookRecord> add_tray_state(FakeApp& app, const std::string& name) {
    app.set_app_data_dir(temp_ / "data");
    tray::TrayBaseConfig cfg;
    cfg.app_name = name;
    EXPECT_TRUE(tray::init_tray_base(app, cfg).ok());
    auto record = std::make_shared<HookRecord>();
    tray::set_before_quit_hook(app, [record, &app] {
      std::lock_guard lock(record->m);
      ++record->runs;
      record->thread = shell::current_thread_name();
      record->quit_flag_during_hook = tray::quit_flag_set(app);
    });
    return record;
  }

  static bool hook_installed(FakeApp& app) {
    auto state = app.state<tray::TrayBaseState>();
    std::lock_guard lock(state->before_quit_hook->mutex);
    return state->before_quit_hook->hook != nullptr;
  }

  // Runs one check on this (the loop) thread; answers what it wrote to standard error and the
  // exit code if the process ended.
  struct Run {
    std::string log;
    std::optional<int> exit;
  };
  Run check(FakeApp& app, bool interactive, const tray::UpdateFlowOptions& o) {
    testing::internal::CaptureStderr();
    Run r;
    r.exit = shell::fake::guarded([&] { tray::check_for_updates(app, interactive, o); });
    r.log = testing::internal::GetCapturedStderr();
    return r;
  }

  static std::vector<std::string> statuses(const FakeApp& app) {
    std::vector<std::string> out;
    for (const auto& e : app.emitted("updater:status")) out.push_back(e.payload_json);
    return out;
  }

  bool downloaded(const std::string& file) const {
    return server_->requests().find("GET /files/" + file + "\n") != std::string::npos;
  }

  ScratchDir temp_;
  static HttpsServer* server_;
  static ScratchDir* keys_;
  static MinisignKey* key_;
  static MinisignKey* other_;
};
HttpsServer* UpdaterFlow::server_ = nullptr;
ScratchDir* UpdaterFlow::keys_ = nullptr;
MinisignKey* UpdaterFlow::key_ = nullptr;
MinisignKey* UpdaterFlow::other_ = nullptr;

TEST_F(UpdaterFlow, NothingNewer) {
  publish("2.0.6", "app.deb");
  auto app = make_app();
  auto background = check(*app, false, options(true));
  EXPECT_EQ(statuses(*app), std::vector<std::string>{R"({"detail":"2.0.6","status":"uptodate"})"});
  EXPECT_TRUE(app->message_boxes().empty());
  EXPECT_EQ(background.log, "");

  // The dialog carries the tray module's name for the application when it has one.
  auto interactive = make_app();
  add_tray_state(*interactive, "Zelvio Drive Tray");
  check(*interactive, true, options(true));
  EXPECT_EQ(statuses(*interactive),
            (std::vector<std::string>{R"({"detail":null,"status":"checking"})",
                                      R"({"detail":"2.0.6","status":"uptodate"})"}));
  ASSERT_EQ(interactive->message_boxes().size(), 1u);
  EXPECT_EQ(interactive->message_boxes()[0].title, "Zelvio Drive Tray" + kDash + "Up to Date");
  EXPECT_EQ(interactive->message_boxes()[0].body, "You're running the latest version (2.0.6).");
}

TEST_F(UpdaterFlow, FailuresAreLoggedShownAndEmitted) {
  struct Case {
    const char* name;
    std::function<void(shell::BuildConfig&)> configure;
    std::string log_prefix;
    std::string error;
  } cases[] = {
      {"no endpoint", [](shell::BuildConfig& c) { c.updater_settings.endpoints.clear(); },
       "[updater] unavailable: ", "Updater does not have any endpoints set."},
      {"http endpoint",
       [](shell::BuildConfig& c) { c.updater_settings.endpoints = {"http://127.0.0.1/x.json"}; },
       "[updater] unavailable: ",
       "The configured updater endpoint must use a secure protocol like `https`."},
      {"404",
       [](shell::BuildConfig& c) { c.updater_settings.endpoints = {server_->url("/status/404")}; },
       "[updater] check failed: ", "Could not fetch a valid release JSON from the remote"},
  };
  for (const auto& c : cases) {
    for (bool interactive : {false, true}) {
      auto app = make_app();
      auto cfg = config();
      c.configure(cfg);
      app->set_config(cfg);
      auto r = check(*app, interactive, options(true));
      EXPECT_EQ(r.log, c.log_prefix + c.error + "\n") << c.name;
      auto st = statuses(*app);
      ASSERT_FALSE(st.empty()) << c.name;
      EXPECT_EQ(st.back(), shell::Json({{"detail", c.error}, {"status", "error"}}).dump());
      // Only a created updater reports "checking".
      const bool created = c.log_prefix == "[updater] check failed: ";
      EXPECT_EQ(st.size(), interactive && created ? 2u : 1u) << c.name;
      if (!interactive) {
        EXPECT_TRUE(app->message_boxes().empty()) << c.name;
        continue;
      }
      ASSERT_EQ(app->message_boxes().size(), 1u) << c.name;
      EXPECT_EQ(app->message_boxes()[0].title, "Zelvio Drive" + kDash + "Check for Updates");
      EXPECT_EQ(app->message_boxes()[0].body, "Could not check for updates.\n\n" + c.error);
    }
  }
}

TEST_F(UpdaterFlow, DevelopmentBuildOnlyReports) {
  publish("2.1.0", "app.deb");
  auto app = make_app();
  auto hook = add_tray_state(*app, "Zelvio Drive");
  auto r = check(*app, true, options(false));
  EXPECT_EQ(r.log, "[updater] found 2.0.6 -> 2.1.0, downloading\u2026\n");
  EXPECT_EQ(statuses(*app),
            (std::vector<std::string>{R"({"detail":null,"status":"checking"})",
                                      R"({"detail":"2.1.0","status":"available"})"}));
  ASSERT_EQ(app->message_boxes().size(), 1u);
  EXPECT_EQ(app->message_boxes()[0].title, "Zelvio Drive" + kDash + "Update Available");
  EXPECT_EQ(app->message_boxes()[0].body,
            "Version 2.1.0 is available (you have 2.0.6).\n\nInstall a release build to apply "
            "updates.");
  EXPECT_TRUE(app->programs_run().empty());
  EXPECT_FALSE(r.exit.has_value());
  EXPECT_FALSE(downloaded("app.deb"));
  EXPECT_FALSE(tray::quit_flag_set(*app));
  EXPECT_EQ(hook->runs, 0);
}

TEST_F(UpdaterFlow, WithoutAnOverrideTheBuildConfigurationDecides) {
  publish("2.1.0", "app.deb");
  for (bool release_build : {false, true}) {
    auto app = make_app();
    auto cfg = config();
    cfg.updater_settings.can_install = release_build;
    app->set_config(cfg);
    auto o = options(true);
    o.can_install.reset();
    auto r = check(*app, false, o);
    EXPECT_EQ(app->programs_run().size(), release_build ? 1u : 0u) << release_build;
    EXPECT_EQ(r.exit, release_build ? std::optional<int>(0) : std::nullopt) << release_build;
  }
}

TEST_F(UpdaterFlow, BackgroundInstallOfADebianPackageRestarts) {
  publish("2.1.0", "app.deb");
  auto app = make_app();
  app->set_args({"--start-minimised"});
  auto hook = add_tray_state(*app, "Zelvio Drive");
  std::string installed;
  bool quit_flag_during_install = false;
  app->set_run_program_result([&](const shell::fake::ProgramCall& call) -> shell::Result<int> {
    installed = read_file(call.args.back());  // the package as it lies on disk
    quit_flag_during_install = tray::quit_flag_set(*app);
    return 0;
  });
  auto r = check(*app, false, options(true));

  EXPECT_EQ(r.log, "[updater] found 2.0.6 -> 2.1.0, downloading\u2026\n");
  EXPECT_EQ(statuses(*app), std::vector<std::string>{R"({"detail":"2.1.0","status":"available"})"});
  EXPECT_TRUE(app->message_boxes().empty());
  ASSERT_EQ(app->programs_run().size(), 1u);
  const auto call = app->programs_run()[0];
  EXPECT_EQ(call.program, "pkexec");
  ASSERT_EQ(call.args.size(), 3u);
  EXPECT_EQ(call.args[0], "dpkg");
  EXPECT_EQ(call.args[1], "-i");
  std::filesystem::path pkg(call.args[2]);
  EXPECT_EQ(pkg.filename(), "Zelvio Drive-2.1.0-installer.deb");
  EXPECT_EQ(pkg.parent_path().parent_path(), temp_.path());
  EXPECT_EQ(installed, read_file(server_->file_path("app.deb")));
  // The session was saved first, as for a quit, with QuitFlag already set; the hook stays.
  EXPECT_EQ(hook->runs, 1);
  EXPECT_EQ(hook->thread, "before-quit");
  EXPECT_TRUE(hook->quit_flag_during_hook);
  EXPECT_TRUE(quit_flag_during_install);
  EXPECT_TRUE(hook_installed(*app));
  // Then the application restarts: clean-up, this very program (by its path, so the file the
  // package put there, not the running image) with the same arguments, exit 0.
  EXPECT_EQ(r.exit, 0);
  ASSERT_EQ(app->spawned().size(), 1u);
  EXPECT_EQ(app->spawned()[0].program, std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(app->spawned()[0].args, std::vector<std::string>{"--start-minimised"});
  EXPECT_EQ(app->exit_log(), (std::vector<std::string>{"cleanup", "exit_process(0)"}));
}

// After a package upgrade the kernel names the running program "<path> (deleted)"; the restart
// starts the file now at <path>. Checked against a real process whose file is replaced.
TEST(RestartTarget, ProgramPathOfAReplacedFile) {
  ScratchDir dir;
  const std::string program = dir.path() + "/zelvio drive";
  std::filesystem::copy_file("/bin/sleep", program);
  pid_t child = 0;
  char arg0[] = "sleep", arg1[] = "600";
  char* argv[] = {arg0, arg1, nullptr};
  ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
  const std::string link = "/proc/" + std::to_string(child) + "/exe";
  auto link_text = [&] { return std::filesystem::read_symlink(link).string(); };
  EXPECT_EQ(tray::program_path_from_link(link_text()), program);
  // The upgrade writes the new file beside the old one and renames it into place.
  std::filesystem::copy_file("/bin/sleep", program + ".new");
  std::filesystem::rename(program + ".new", program);
  const std::string replaced = link_text();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(replaced, program + " (deleted)");
  EXPECT_EQ(tray::program_path_from_link(replaced), program);
  // Only a trailing mark is taken off.
  EXPECT_EQ(tray::program_path_from_link("/opt/a (deleted)/zelvio-drive"),
            "/opt/a (deleted)/zelvio-drive");
}

TEST_F(UpdaterFlow, InteractiveInstallFailures) {
  struct Case {
    const char* name;
    std::string file;
    const MinisignKey* key;
    int installer_status;
    std::string error;
  } cases[] = {
      {"signed by another key", "app.deb", other_, 0,
       "The signature was created with a different key than the one provided"},
      {"not a package", "text.bin", key_, 0, "invalid updater binary format"},
      {"installer refused", "app.deb", key_, 126,
       "the package installer (pkexec dpkg -i) exited with status 126"},
  };
  for (const auto& c : cases) {
    publish("2.1.0", c.file, "linux-x86_64", c.key);
    auto app = make_app();
    auto hook = add_tray_state(*app, "Zelvio Drive");
    app->set_run_program_result(
        [&](const shell::fake::ProgramCall&) -> shell::Result<int> { return c.installer_status; });
    auto r = check(*app, true, options(true));
    EXPECT_EQ(r.log,
              "[updater] found 2.0.6 -> 2.1.0, downloading\u2026\n[updater] install failed: " +
                  c.error + "\n")
        << c.name;
    // An interactive install sends no "available".
    EXPECT_EQ(statuses(*app), (std::vector<std::string>{
                                  R"({"detail":null,"status":"checking"})",
                                  shell::Json({{"detail", c.error}, {"status", "error"}}).dump()}))
        << c.name;
    ASSERT_EQ(app->message_boxes().size(), 2u) << c.name;
    EXPECT_EQ(app->message_boxes()[0].body,
              "Version 2.1.0 is available (you have 2.0.6).\n\nDownloading and installing\u2026");
    EXPECT_EQ(app->message_boxes()[1].title, "Zelvio Drive" + kDash + "Update Failed");
    EXPECT_EQ(app->message_boxes()[1].body, "Could not install the update.\n\n" + c.error);
    EXPECT_FALSE(r.exit.has_value()) << c.name;
    EXPECT_TRUE(app->spawned().empty()) << c.name;
    // QuitFlag was set for the install and is cleared again; the hook ran and stays installed.
    EXPECT_EQ(hook->runs, 1) << c.name;
    EXPECT_TRUE(hook->quit_flag_during_hook) << c.name;
    EXPECT_FALSE(tray::quit_flag_set(*app)) << c.name;
    EXPECT_TRUE(hook_installed(*app)) << c.name;
  }
  // Nothing refused before the installer ran was written.
  std::size_t folders = 0;
  for (const auto& e : std::filesystem::directory_iterator(temp_.path()))
    folders += e.path().filename().string().rfind("Zelvio Drive-", 0) == 0;
  EXPECT_EQ(folders, 1u);  // only the installer-refused case got as far as writing
}

TEST_F(UpdaterFlow, WindowsBuildHandsOverToTheInstaller) {
  publish("2.1.0", "setup.exe", "windows-x86_64-nsis");
  auto app = make_app();
  app->set_args({"--start-minimised"});
  auto o = options(true);
  o.updater.target = tray::updater::Target{"windows", "x86_64", "nsis"};
  auto r = check(*app, false, o);
  EXPECT_EQ(r.exit, 0);
  ASSERT_EQ(app->spawned().size(), 1u);
  const auto call = app->spawned()[0];
  EXPECT_EQ(std::filesystem::path(call.program).filename(), "Zelvio Drive-2.1.0-installer.exe");
  EXPECT_EQ(read_file(call.program), read_file(server_->file_path("setup.exe")));
  EXPECT_EQ(call.args,
            (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "--start-minimised"}));
  EXPECT_EQ(app->exit_log(), (std::vector<std::string>{"cleanup", "exit_process(0)"}));
  EXPECT_TRUE(app->programs_run().empty());
}

TEST_F(UpdaterFlow, TwoInteractiveChecksAtOnce) {
  publish("2.0.6", "app.deb");
  auto app = make_app();
  tray::start_interactive_check(*app, options(true));
  tray::start_interactive_check(*app, options(true));
  ASSERT_TRUE(app->pump_until([&] { return app->message_boxes().size() == 2; }, seconds(60)));
  ASSERT_TRUE(app->pump_until([&] { return statuses(*app).size() == 4; }, seconds(60)));
  auto st = statuses(*app);
  EXPECT_EQ(std::count(st.begin(), st.end(), R"({"detail":null,"status":"checking"})"), 2);
  EXPECT_EQ(std::count(st.begin(), st.end(), R"({"detail":"2.0.6","status":"uptodate"})"), 2);
  for (const auto& box : app->message_boxes())
    EXPECT_EQ(box.title, "Zelvio Drive" + kDash + "Up to Date");
}

TEST_F(UpdaterFlow, BackgroundThreadChecksAtOnceThenEvery24Hours) {
  publish("2.0.6", "app.deb");
  auto app = std::make_unique<FakeApp>(config());
  app->fake_clock().set_manual(true);
  std::mutex m;
  std::vector<std::string> threads;
  app->listen("updater:status", [&](const std::string&) {
    std::lock_guard lock(m);
    threads.push_back(shell::current_thread_name());
  });
  tray::start_update_thread(*app, options(true));
  ASSERT_TRUE(app->fake_clock().wait_for_sleepers(1, seconds(60)));
  EXPECT_EQ(statuses(*app), std::vector<std::string>{R"({"detail":"2.0.6","status":"uptodate"})"});
  EXPECT_EQ(app->fake_clock().sleeps(),
            std::vector<std::chrono::milliseconds>{std::chrono::hours(24)});

  app->fake_clock().advance(std::chrono::hours(24) - std::chrono::milliseconds(1));
  EXPECT_EQ(statuses(*app).size(), 1u);  // not yet due
  app->fake_clock().advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(app->pump_until([&] { return app->fake_clock().sleeps().size() == 2; }, seconds(60)));
  ASSERT_TRUE(app->fake_clock().wait_for_sleepers(1, seconds(60)));
  EXPECT_EQ(statuses(*app).size(), 2u);
  EXPECT_TRUE(app->message_boxes().empty());
  std::lock_guard lock(m);
  EXPECT_EQ(threads, (std::vector<std::string>{"updater", "updater"}));
  // The day-long sleep ends with the application: the task is joined, not left behind.
  app->tasks().stop();
  EXPECT_TRUE(app->tasks().join(seconds(60)));
}

}  // namespace
