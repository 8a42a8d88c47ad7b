// The update check flow on the fake shell, against a real HTTPS release server, with packages
// and manifests signed by the real minisign tool through the project's release script.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>

#include "base/platform.h"
#include "base/thread.h"
#include "integration/support/https_server.h"
#include "shell/fake/fake_shell.h"
#include "tray_base/quit.h"
#include "tray_base/state.h"
#include "tray_base/updater/update_flow.h"

extern char** environ;

namespace {

using namespace updater_test;
using shell::fake::FakeApp;
using std::chrono::seconds;

const std::string kDash = " \u2014 ";
const std::string kFound = "[updater] found 2.0.6 -> 2.1.0, downloading\u2026\n";

class UpdaterFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new HttpsServer();
    keys_ = new ScratchDir();
    key_ = new MinisignKey(make_key(*keys_, "release"));
    other_ = new MinisignKey(make_key(*keys_, "other"));
    // Real Debian packages (made by dpkg-deb), so the control fields are read as dpkg reads
    // them: the offered 2.1.0, and a genuine older 2.0.5.
    server_->put("app.deb", make_deb("zelvio-drive", "2.1.0"));
    server_->put("old.deb", make_deb("zelvio-drive", "2.0.5"));
    server_->put("other.deb", make_deb("other-tool", "2.1.0"));
    server_->put("setup.exe", "MZ\x90 an installer");
    server_->put("text.bin", "not a package");
  }
  static void TearDownTestSuite() {
    delete other_;
    delete key_;
    delete keys_;
    delete server_;
  }

  struct HookRecord;

  static std::string make_deb(const std::string& package, const std::string& version) {
    ScratchDir dir;
    std::filesystem::create_directories(dir / "root/DEBIAN");
    write_file(dir / "root/DEBIAN/control", "Package: " + package + "\nVersion: " + version +
                                                "\nArchitecture: all\nMaintainer: T <t@t>\n"
                                                "Description: test\n");
    EXPECT_EQ(run("dpkg-deb --root-owner-group --build " + dir / "root" + " " + dir / "p.deb" +
                  " >/dev/null"),
              0);
    return read_file(dir / "p.deb");
  }

  // What the desktop would do with the updater's programs: dpkg-deb is the real one (reading
  // the downloaded file's control fields); pkexec records the package's bytes and answers
  // `pkexec_status` (0 installed, 126 prompt cancelled); dpkg-query answers the version the
  // package database holds: the running 2.0.6, after a successful pkexec the package's own
  // version, unless `database_after` says what dpkg left there instead (a package it skipped).
  struct Installer {
    std::mutex m;
    int pkexec_status = 0;
    std::string database = "2.0.6";
    std::optional<std::string> database_after;
    std::string installed;  // the bytes pkexec was handed
    bool quit_flag_during_install = true;
    int hook_runs_before_install = -1;
  };
  static shell::ProgramExit run_dpkg_deb(const std::vector<std::string>& args) {
    std::string cmd = "/usr/bin/dpkg-deb";
    for (const auto& a : args) cmd += " '" + a + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    shell::ProgramExit out;
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.output.append(buf, n);
    int rc = ::pclose(p);
    out.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
  }

  std::shared_ptr<Installer> fake_installer(
      FakeApp& app, int pkexec_status, std::shared_ptr<HookRecord> hook = nullptr,
      std::optional<std::string> database_after = std::nullopt) {
    auto rec = std::make_shared<Installer>();
    rec->pkexec_status = pkexec_status;
    rec->database_after = std::move(database_after);
    app.set_run_program_result([rec, hook, &app](const shell::fake::ProgramCall& call)
                                   -> shell::Result<shell::ProgramExit> {
      if (call.program == "/usr/bin/dpkg-deb") return run_dpkg_deb(call.args);
      std::lock_guard lock(rec->m);
      if (call.program == "/usr/bin/dpkg-query") {
        if (call.args != std::vector<std::string>{"-W", "--showformat=${Version}", "zelvio-drive"})
          return shell::ProgramExit{2, ""};
        return shell::ProgramExit{0, rec->database};
      }
      rec->installed = read_file(call.args.back());
      if (rec->pkexec_status == 0) {
        rec->database =
            rec->database_after.value_or(run_dpkg_deb({"-f", call.args.back(), "Version"}).output);
        while (!rec->database.empty() && rec->database.back() == '\n') rec->database.pop_back();
      }
      rec->quit_flag_during_install = tray::quit_flag_set(app);
      if (hook) {
        std::lock_guard hl(hook->m);
        rec->hook_runs_before_install = hook->runs;
      }
      return shell::ProgramExit{rec->pkexec_status, ""};
    });
    return rec;
  }

  // The folders the updater left in the temporary folder.
  std::size_t update_folders() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(temp_.path()))
      n += e.path().filename().string().rfind("Zelvio Drive-", 0) == 0;
    return n;
  }

  // Chooses "Install" on the update notification and waits until the install has ended: the
  // process exited, or the failure was reported.
  void accept(FakeApp& app, std::size_t notification = 0) {
    ASSERT_TRUE(app.invoke_notification_action(notification, "install"));
    ASSERT_TRUE(app.pump_until(
        [&] {
          if (app.exit_code().has_value()) return true;
          auto st = statuses(app);
          return !st.empty() && st.back().find("\"status\":\"error\"") != std::string::npos;
        },
        seconds(60)));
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
    app->add_plugin({"notification", {}, {}});  // as webapp::assemble registers it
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
  EXPECT_EQ(r.log, kFound);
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
    // Only a release build offers to install; neither installs unasked.
    ASSERT_EQ(app->notifications().size(), release_build ? 1u : 0u) << release_build;
    if (release_build) {
      EXPECT_EQ(app->notifications()[0].actions.size(), 1u);
    }
    EXPECT_TRUE(app->programs_run().empty()) << release_build;
    EXPECT_FALSE(r.exit.has_value()) << release_build;
  }
}

TEST_F(UpdaterFlow, BackgroundCheckAnnouncesAndInstallsOnlyWhenAccepted) {
  publish("2.1.0", "app.deb");
  auto app = make_app();
  app->set_args({"--start-minimised"});
  auto hook = add_tray_state(*app, "Zelvio Drive");
  auto installer = fake_installer(*app, 0, hook);
  auto r = check(*app, false, options(true));

  // Announced, nothing more: no download, no prompt, the session goes on as before; the found
  // line waits for the download.
  EXPECT_EQ(r.log, "");
  EXPECT_EQ(statuses(*app), std::vector<std::string>{R"({"detail":"2.1.0","status":"available"})"});
  EXPECT_TRUE(app->message_boxes().empty());
  ASSERT_EQ(app->notifications().size(), 1u);
  const auto note = app->notifications()[0];
  EXPECT_EQ(note.title, "Zelvio Drive" + kDash + "Update Available");
  EXPECT_EQ(note.body, "Version 2.1.0 is available (you have 2.0.6).");
  ASSERT_EQ(note.actions.size(), 1u);
  EXPECT_EQ(note.actions[0].id, "install");
  EXPECT_EQ(note.actions[0].label, "Install");
  EXPECT_FALSE(r.exit.has_value());
  EXPECT_FALSE(downloaded("app.deb"));
  EXPECT_TRUE(app->programs_run().empty());
  EXPECT_FALSE(tray::quit_flag_set(*app));
  EXPECT_EQ(hook->runs, 0);

  testing::internal::CaptureStderr();
  accept(*app);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kFound);
  // The control fields were read, then the package installed by absolute programs.
  const auto calls = app->programs_run();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].program, "/usr/bin/dpkg-deb");
  EXPECT_TRUE(calls[0].capture_output);
  EXPECT_EQ(calls[1].program, "/usr/bin/pkexec");
  ASSERT_EQ(calls[1].args.size(), 4u);
  EXPECT_EQ(calls[1].args[0], "/usr/bin/dpkg");
  EXPECT_EQ(calls[1].args[1], "--refuse-downgrade");
  EXPECT_EQ(calls[1].args[2], "-i");
  // Waited for until it ends: it runs as the administrator, where no bound could end it.
  EXPECT_EQ(calls[1].bound, shell::kUnboundedWait);
  // Then the package database says what is installed now.
  EXPECT_EQ(calls[2].program, "/usr/bin/dpkg-query");
  EXPECT_TRUE(calls[2].capture_output);
  std::filesystem::path pkg(calls[1].args[3]);
  EXPECT_EQ(pkg.filename(), "Zelvio Drive-2.1.0-installer.deb");
  EXPECT_EQ(pkg.parent_path().parent_path(), temp_.path());
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-f", pkg.string(), "Package", "Version"}));
  EXPECT_EQ(installer->installed, read_file(server_->file_path("app.deb")));
  // While the prompt was open the application ran on: QuitFlag clear (the cookie poll goes
  // on), the session not yet saved for the end.
  EXPECT_FALSE(installer->quit_flag_during_install);
  EXPECT_EQ(installer->hook_runs_before_install, 0);
  // Then, just before the restart: QuitFlag, the hook (kept installed), the downloaded package
  // gone, clean-up, this very program with the same arguments, exit 0.
  EXPECT_EQ(hook->runs, 1);
  EXPECT_EQ(hook->thread, "before-quit");
  EXPECT_TRUE(hook->quit_flag_during_hook);
  EXPECT_TRUE(hook_installed(*app));
  EXPECT_EQ(update_folders(), 0u);
  EXPECT_EQ(app->exit_code(), 0);
  ASSERT_EQ(app->spawned().size(), 1u);
  EXPECT_EQ(app->spawned()[0].program, std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(app->spawned()[0].args, std::vector<std::string>{"--start-minimised"});
  EXPECT_EQ(app->exit_log(), (std::vector<std::string>{"cleanup", "exit_process(0)"}));
  // The notification's button installs once, however often it is chosen.
  EXPECT_TRUE(app->invoke_notification_action(0, "install"));
  EXPECT_EQ(app->programs_run().size(), 3u);
}

TEST_F(UpdaterFlow, OnDemandCheckWithoutNotificationButtonsInstallsAtOnce) {
  publish("2.1.0", "app.deb");
  auto app = make_app();
  app->set_notification_actions_supported(false);
  add_tray_state(*app, "Zelvio Drive");
  auto installer = fake_installer(*app, 0);
  auto r = check(*app, true, options(true));
  ASSERT_EQ(app->message_boxes().size(), 1u);
  EXPECT_EQ(app->message_boxes()[0].body,
            "Version 2.1.0 is available (you have 2.0.6).\n\nDownloading and installing\u2026");
  EXPECT_EQ(installer->installed, read_file(server_->file_path("app.deb")));
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.log, kFound);
  // A background check in the same situation only tells: the user installs from the tray.
  auto quiet = make_app();
  quiet->set_notification_actions_supported(false);
  fake_installer(*quiet, 0);
  auto q = check(*quiet, false, options(true));
  EXPECT_FALSE(q.exit.has_value());
  EXPECT_EQ(q.log, "");
  EXPECT_TRUE(quiet->programs_run().empty());
  ASSERT_EQ(quiet->notifications().size(), 1u);
  EXPECT_EQ(quiet->notifications()[0].body,
            "Version 2.1.0 is available (you have 2.0.6).\n\nChoose Check for Updates in the tray "
            "menu to install it.");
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
  EXPECT_EQ(shell::program_path_from_link(link_text()), program);
  // The upgrade writes the new file beside the old one and renames it into place.
  std::filesystem::copy_file("/bin/sleep", program + ".new");
  std::filesystem::rename(program + ".new", program);
  const std::string replaced = link_text();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(replaced, program + " (deleted)");
  EXPECT_EQ(shell::program_path_from_link(replaced), program);
  // Only a trailing mark is taken off.
  EXPECT_EQ(shell::program_path_from_link("/opt/a (deleted)/zelvio-drive"),
            "/opt/a (deleted)/zelvio-drive");
}

TEST_F(UpdaterFlow, InstallFailuresLeaveTheApplicationRunningAndNothingBehind) {
  const std::string deleted = " (the downloaded package was deleted)";
  struct Case {
    const char* name;
    std::string file;
    const MinisignKey* key;
    int pkexec_status;
    std::optional<std::string> database_after;  // what dpkg left installed, when not the offer
    bool pkexec_runs;
    std::string error;
  } cases[] = {
      {"signed by another key", "app.deb", other_, 0, std::nullopt, false,
       "The signature was created with a different key than the one provided"},
      {"not a package", "text.bin", key_, 0, std::nullopt, false, "invalid updater binary format"},
      // Signed (wrongly) as 2.1.0, but the package itself says what it is.
      {"a genuine older package", "old.deb", key_, 0, std::nullopt, false,
       "the downloaded package holds version 2.0.5, not the offered version 2.1.0" + deleted},
      {"another program's package", "other.deb", key_, 0, std::nullopt, false,
       "the downloaded package is `other-tool`, not `zelvio-drive`" + deleted},
      {"prompt cancelled", "app.deb", key_, 126, std::nullopt, true,
       "the administrator prompt was cancelled; nothing was installed" + deleted},
      {"rights not granted", "app.deb", key_, 127, std::nullopt, true,
       "the administrator rights were not granted; nothing was installed" + deleted},
      {"dpkg failed", "app.deb", key_, 1, std::nullopt, true,
       "the package installer (/usr/bin/dpkg) exited with status 1" + deleted},
      // dpkg --refuse-downgrade skips a package older than the installed one and still
      // answers 0: a newer version was installed outside the updater meanwhile.
      {"skipped as a downgrade", "app.deb", key_, 0, "2.2.0", true,
       "the package installer finished, but version 2.2.0 is installed, not the offered "
       "version 2.1.0" +
           deleted},
      // dpkg answered 0, but the database still holds the running version.
      {"not installed after all", "app.deb", key_, 0, "2.0.6", true,
       "the package installer finished, but version 2.0.6 is installed, not the offered "
       "version 2.1.0" +
           deleted},
  };
  for (const auto& c : cases) {
    publish("2.1.0", c.file, "linux-x86_64", c.key);
    auto app = make_app();
    auto hook = add_tray_state(*app, "Zelvio Drive");
    auto installer = fake_installer(*app, c.pkexec_status, nullptr, c.database_after);
    auto r = check(*app, true, options(true));
    // The on-demand check says where to install; nothing runs yet.
    ASSERT_EQ(app->message_boxes().size(), 1u) << c.name;
    EXPECT_EQ(app->message_boxes()[0].body,
              "Version 2.1.0 is available (you have 2.0.6).\n\nChoose Install in the "
              "notification to install it.");
    EXPECT_TRUE(app->programs_run().empty()) << c.name;

    testing::internal::CaptureStderr();
    accept(*app);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, kFound + "[updater] install failed: " + c.error + "\n") << c.name;
    EXPECT_EQ(statuses(*app), (std::vector<std::string>{
                                  R"({"detail":null,"status":"checking"})",
                                  R"({"detail":"2.1.0","status":"available"})",
                                  shell::Json({{"detail", c.error}, {"status", "error"}}).dump()}))
        << c.name;
    ASSERT_EQ(app->message_boxes().size(), 2u) << c.name;
    EXPECT_EQ(app->message_boxes()[1].title, "Zelvio Drive" + kDash + "Update Failed");
    EXPECT_EQ(app->message_boxes()[1].body, "Could not install the update.\n\n" + c.error);
    const auto calls = app->programs_run();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const auto& p) { return p.program == "/usr/bin/pkexec"; }),
              c.pkexec_runs ? 1 : 0)
        << c.name;
    // The application runs on as before: no exit, QuitFlag clear, the session not ended, and
    // nothing of the download left behind.
    EXPECT_FALSE(app->exit_code().has_value()) << c.name;
    EXPECT_TRUE(app->spawned().empty()) << c.name;
    EXPECT_FALSE(tray::quit_flag_set(*app)) << c.name;
    EXPECT_EQ(hook->runs, 0) << c.name;
    EXPECT_TRUE(hook_installed(*app)) << c.name;
    EXPECT_EQ(update_folders(), 0u) << c.name;
  }
}

// The application shutting down while the administrator's installer runs: the wait ends (the
// installer cannot be ended from here), the failure says why, and the package stays for the
// installer that may still be reading it.
TEST_F(UpdaterFlow, AShutdownDuringTheInstallLeavesThePackageToTheInstaller) {
  publish("2.1.0", "app.deb");
  auto app = make_app();
  add_tray_state(*app, "Zelvio Drive");
  app->set_run_program_result(
      [&](const shell::fake::ProgramCall& call) -> shell::Result<shell::ProgramExit> {
        if (call.program == "/usr/bin/dpkg-deb") return run_dpkg_deb(call.args);
        if (call.program == "/usr/bin/pkexec") {
          app->tasks().stop();  // the shutdown, while the prompt is open
          return shell::err("/usr/bin/pkexec: the wait was stopped");
        }
        return shell::ProgramExit{0, "2.1.0"};
      });
  check(*app, false, options(true));
  testing::internal::CaptureStderr();
  accept(*app);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, kFound +
                     "[updater] install failed: the program ended while the package installer "
                     "was running\n");
  EXPECT_EQ(update_folders(), 1u);
  const auto calls = app->programs_run();
  ASSERT_EQ(calls.size(), 2u);  // no read-back: nothing is known yet
  EXPECT_EQ(calls[1].program, "/usr/bin/pkexec");
  EXPECT_FALSE(app->exit_code().has_value());
}

TEST_F(UpdaterFlow, WindowsBuildHandsOverToTheInstaller) {
  publish("2.1.0", "setup.exe", "windows-x86_64-nsis");
  auto app = make_app();
  app->set_args({"--start-minimised"});
  auto hook = add_tray_state(*app, "Zelvio Drive");
  auto o = options(true);
  o.updater.target = tray::updater::Target{"windows", "x86_64", "nsis"};
  auto r = check(*app, false, o);
  EXPECT_FALSE(r.exit.has_value());
  accept(*app);
  EXPECT_EQ(app->exit_code(), 0);
  ASSERT_EQ(app->spawned().size(), 1u);
  const auto call = app->spawned()[0];
  EXPECT_EQ(std::filesystem::path(call.program).filename(), "Zelvio Drive-2.1.0-installer.exe");
  EXPECT_EQ(read_file(call.program), read_file(server_->file_path("setup.exe")));
  EXPECT_EQ(call.args,
            (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "--start-minimised"}));
  EXPECT_EQ(app->exit_log(), (std::vector<std::string>{"cleanup", "exit_process(0)"}));
  EXPECT_TRUE(app->programs_run().empty());
  // The session was saved before the hand-over.
  EXPECT_EQ(hook->runs, 1);
  EXPECT_TRUE(hook->quit_flag_during_hook);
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

TEST_F(UpdaterFlow, BackgroundChecksFollowTheWallClockAcrossSleep) {
  publish("2.0.6", "app.deb");
  auto app = std::make_unique<FakeApp>(config());
  auto& clock = app->fake_clock();
  clock.set_manual(true);
  std::mutex m;
  std::vector<std::string> threads;
  app->listen("updater:status", [&](const std::string&) {
    std::lock_guard lock(m);
    threads.push_back(shell::current_thread_name());
  });
  tray::start_update_thread(*app, options(true));
  ASSERT_TRUE(clock.wait_for_sleepers(1, seconds(60)));
  EXPECT_EQ(statuses(*app), std::vector<std::string>{R"({"detail":"2.0.6","status":"uptodate"})"});
  // It naps a few minutes at a time and looks at the wall clock in between.
  EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::milliseconds>{std::chrono::minutes(5)});

  // An hour awake: not due.
  for (int i = 0; i < 12; ++i) {
    clock.advance(std::chrono::minutes(5));
    ASSERT_TRUE(clock.wait_for_sleeps(static_cast<std::size_t>(i) + 2, seconds(60)));
  }
  EXPECT_EQ(statuses(*app).size(), 1u);

  // The machine sleeps through the due time: the wall clock jumps while the waking clock
  // stands still. The next look after waking checks.
  clock.set_unix_seconds(clock.unix_seconds() + 30 * 3600);
  clock.advance(std::chrono::minutes(5));
  ASSERT_TRUE(app->pump_until([&] { return statuses(*app).size() == 2; }, seconds(60)));
  ASSERT_TRUE(clock.wait_for_sleepers(1, seconds(60)));
  EXPECT_TRUE(app->message_boxes().empty());
  {
    std::lock_guard lock(m);
    EXPECT_EQ(threads, (std::vector<std::string>{"updater", "updater"}));
  }
  // The nap ends with the application: the task is joined, not left behind.
  app->tasks().stop();
  EXPECT_TRUE(app->tasks().join(seconds(60)));
}

}  // namespace
