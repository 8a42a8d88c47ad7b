// Whole-process behaviour of the GTK backend, with the test binary itself as the program:
// - one instance per user: a second launch ends with 0 and the first one receives its
//   arguments and working folder, with the session bus and without one (lock file and socket,
//   also after a crashed first instance); a launch can be handed over without ever starting;
//   an instance that has run the clean-up before exit holds neither the bus name nor the lock;
// - exit codes: the code of an exit request, setup errors answered by build(), and an exit
//   request after the loop has gone ending the process with its code.
// Started with ZELVIO_INSTANCE_DIR (an instance), ZELVIO_PASS (a hand-over only) or
// ZELVIO_EXIT_ROLE (an exit case) set, the binary plays that part instead of running the tests.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/process.h"
#include "shell/shell.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::exit_status;
using test_support::read_file;
using test_support::run_tool;
using test_support::start_process;
using test_support::wait_until;
using test_support::write_file;

constexpr const char kIdentifier[] = "com.zelvio.instance-test";

// One instance of the program: ready when setup ran, records a second launch and then exits.
int instance_main(int argc, char** argv, const fs::path& dir) {
  auto builder = shell::make_platform_builder(argc, argv);
  shell::Plugin single;
  single.name = "single-instance";
  single.on_second_instance = [dir](shell::App& app, const std::vector<std::string>& args,
                                    const std::string& cwd) {
    std::string text;
    for (const auto& a : args) text += "arg " + a + "\n";
    write_file(dir / "second", text + "cwd " + cwd + "\n");
    app.request_exit(0);
  };
  builder->plugin(single);
  builder->setup([dir](shell::App&) -> shell::Status {
    write_file(dir / ("ready-" + std::to_string(getpid())), "");
    return {};
  });
  shell::BuildConfig config;
  config.product_name = "Zelvio Drive";
  config.identifier = kIdentifier;
  auto app = builder->build(config);
  if (!app) {
    std::fprintf(stderr, "build failed: %s\n", app.error().c_str());
    return 101;
  }
  // With ZELVIO_CLEAN_UP_AND_STAY: once running, a task runs the clean-up before exit (as the
  // restart after an update does before it starts the new program) and the process stays on.
  const bool stay = std::getenv("ZELVIO_CLEAN_UP_AND_STAY") != nullptr;
  return builder->run([dir, stay](shell::App& a, shell::RunEvent& ev) {
    if (!stay || ev.kind != shell::RunEvent::Kind::Ready) return;
    (void)a.tasks().start("clean-up", [&a, dir] {
      a.cleanup_before_exit();
      write_file(dir / ("cleaned-" + std::to_string(getpid())), "");
    });
  });
}

// The exit cases; the process's status tells the outcome.
int exit_case_main(int argc, char** argv, const std::string& role) {
  auto builder = shell::make_platform_builder(argc, argv);
  builder->setup([role](shell::App& app) -> shell::Status {
    if (role == "setup-fails") return shell::err("no window today");
    // A task whose starter bounds the wait for it (as the Quit does its before-quit hook) and
    // that never returns, deaf to the stop request: the exit does not wait for it.
    if (role == "unjoined") {
      if (!std::freopen((fs::path(std::getenv("ZELVIO_TEST_WORK")) / "unjoined.log").c_str(), "w",
                        stderr))
        return shell::err("no log");
      return app.tasks().start_unjoined("stuck", [] {
        for (;;) pause();
      });
    }
    return {};
  });
  shell::BuildConfig config;
  config.product_name = "Zelvio Drive";
  config.identifier = kIdentifier;
  auto app = builder->build(config);
  if (!app) return app.error() == "no window today" ? 101 : 90;
  if (role == "session") {
    // Ready is announced in a file; the first exit request from the session is held (as a
    // session save would), after which the program ends itself with 0.
    const fs::path dir = std::getenv("ZELVIO_TEST_WORK");
    return builder->run([dir](shell::App& a, shell::RunEvent& ev) {
      if (ev.kind == shell::RunEvent::Kind::Ready) write_file(dir / "session-ready", "");
      if (ev.kind != shell::RunEvent::Kind::ExitRequested) return;
      if (ev.exit_request->code) return;
      write_file(dir / "session-exit-requested", "");
      ev.exit_request->prevent_exit();
      a.request_exit(0);
    });
  }
  int code = builder->run([](shell::App& a, shell::RunEvent& ev) {
    if (ev.kind == shell::RunEvent::Kind::Ready) a.request_exit(5);
  });
  if (role == "code") return code;
  if (code != 5) return 91;
  // The loop is gone: the request cannot be delivered, so it ends the process itself.
  (*app)->request_exit(7);
  return 92;
}

// A hand-over that never starts an instance: 0 when an instance was reached, 3 when none runs.
int pass_main() {
  auto reached = shell::pass_to_running_instance(kIdentifier, {"--quit", "two words", ""});
  if (!reached) {
    std::fprintf(stderr, "pass failed: %s\n", reached.error().c_str());
    return 4;
  }
  return *reached ? 0 : 3;
}

pid_t start_instance(const fs::path& dir, const std::vector<std::string>& extra_env) {
  std::vector<std::string> env;
  if (!dir.empty()) env.push_back("ZELVIO_INSTANCE_DIR=" + dir.string());
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  return start_process({fs::read_symlink("/proc/self/exe").string(), "--from-second-launch"}, env);
}

bool any_ready(const fs::path& dir, pid_t pid) {
  return fs::exists(dir / ("ready-" + std::to_string(pid)));
}

void second_launch_hands_over(const fs::path& dir, const std::vector<std::string>& env) {
  pid_t first = start_instance(dir, env);
  ASSERT_GT(first, 0);
  ASSERT_TRUE(wait_until([&] { return any_ready(dir, first); })) << "first instance never ready";

  pid_t second = start_instance(dir, env);
  ASSERT_GT(second, 0);
  EXPECT_EQ(exit_status(second), 0);
  EXPECT_FALSE(any_ready(dir, second)) << "the second launch ran its own setup";

  // The first instance was given the second's arguments and folder, and exits on its own.
  EXPECT_EQ(exit_status(first), 0);
  EXPECT_EQ(read_file(dir / "second"),
            "arg --from-second-launch\ncwd " + fs::current_path().string() + "\n");
}

// A hand-over only: "none runs" without an instance (and nothing is started), then the running
// instance receives the arguments as given, empty ones too.
void hand_over_without_starting(const fs::path& dir, const std::vector<std::string>& env,
                                const std::function<void()>& after_lone_pass = {}) {
  std::vector<std::string> pass_env = env;
  pass_env.push_back("ZELVIO_PASS=1");
  pid_t lone = start_instance({}, pass_env);
  ASSERT_GT(lone, 0);
  EXPECT_EQ(exit_status(lone), 3);
  if (after_lone_pass) after_lone_pass();

  pid_t first = start_instance(dir, env);
  ASSERT_GT(first, 0);
  ASSERT_TRUE(wait_until([&] { return any_ready(dir, first); })) << "first instance never ready";
  pid_t pass = start_instance({}, pass_env);
  ASSERT_GT(pass, 0);
  EXPECT_EQ(exit_status(pass), 0);
  EXPECT_EQ(exit_status(first), 0);
  EXPECT_EQ(read_file(dir / "second"),
            "arg --quit\narg two words\narg \ncwd " + fs::current_path().string() + "\n");
}

fs::path fresh_dir(const std::string& name) {
  fs::path dir = fs::path(std::getenv("ZELVIO_TEST_WORK") ? std::getenv("ZELVIO_TEST_WORK")
                                                          : fs::temp_directory_path().c_str()) /
                 name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(SingleInstance, OverTheSessionBus) {
  second_launch_hands_over(fresh_dir("bus"), {});
}

TEST(SingleInstance, WithoutABusThroughTheLockFile) {
  second_launch_hands_over(fresh_dir("nobus"),
                           {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"});
  EXPECT_TRUE(fs::exists(fs::path(std::getenv("XDG_RUNTIME_DIR")) / kIdentifier / "instance.lock"));
}

TEST(SingleInstance, HandOverWithoutStartingOverTheSessionBus) {
  hand_over_without_starting(fresh_dir("pass-bus"), {});
}

TEST(SingleInstance, HandOverWithoutStartingWithoutABus) {
  const fs::path folder = fs::path(std::getenv("XDG_RUNTIME_DIR")) / kIdentifier;
  fs::remove_all(folder);
  hand_over_without_starting(
      fresh_dir("pass-nobus"), {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"},
      [&] { EXPECT_FALSE(fs::exists(folder)) << "the lone hand-over made files"; });
}

// An instance that has run the clean-up before exit but not ended yet is no instance any more:
// a launch in that moment (the new program after an update) becomes the instance itself
// instead of handing itself to the ending process, over the session bus and without one.
TEST(SingleInstance, ALaunchAfterTheCleanUpBecomesTheInstance) {
  const std::vector<std::string> no_bus = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"};
  for (const bool bus : {true, false}) {
    SCOPED_TRACE(bus ? "over the session bus" : "without a bus");
    const std::vector<std::string> env = bus ? std::vector<std::string>{} : no_bus;
    const fs::path dir = fresh_dir(bus ? "cleaned-bus" : "cleaned-nobus");
    // Ended however the case ends; the first one never ends by itself.
    struct Ended {
      pid_t pid = 0;
      ~Ended() {
        if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
      }
    } first, second;
    std::vector<std::string> staying = env;
    staying.push_back("ZELVIO_CLEAN_UP_AND_STAY=1");
    first.pid = start_instance(dir, staying);
    ASSERT_GT(first.pid, 0);
    const fs::path cleaned = dir / ("cleaned-" + std::to_string(first.pid));
    ASSERT_TRUE(wait_until([&] { return fs::exists(cleaned); })) << "the clean-up never ran";

    second.pid = start_instance(dir, env);
    ASSERT_GT(second.pid, 0);
    int status = 0;
    bool ended = false;
    ASSERT_TRUE(wait_until([&] {
      ended = waitpid(second.pid, &status, WNOHANG) == second.pid;
      return ended || any_ready(dir, second.pid);
    }));
    if (ended) second.pid = 0;
    EXPECT_FALSE(ended) << "the launch was handed to the instance that had cleaned up";
    EXPECT_FALSE(fs::exists(dir / "second"));
    EXPECT_EQ(waitpid(first.pid, &status, WNOHANG), 0) << "the first instance did not stay";
    if (ended) continue;
    // The new instance holds the name (or the lock) now: a third launch reaches it.
    pid_t third = start_instance(dir, env);
    ASSERT_GT(third, 0);
    EXPECT_EQ(exit_status(third), 0);
    EXPECT_EQ(exit_status(second.pid), 0);
    second.pid = 0;
  }
}

TEST(SingleInstance, LeftoversOfACrashedInstanceDoNotBlockAStart) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(runtime, nullptr);
  fs::path folder = fs::path(runtime) / kIdentifier;
  fs::create_directories(folder);
  // A socket file nobody listens on, and a lock file nobody holds.
  fs::remove(folder / "instance.sock");
  write_file(folder / "instance.sock", "");
  write_file(folder / "instance.lock", "");
  second_launch_hands_over(fresh_dir("stale"),
                           {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"});
}

TEST(ExitCodes, RequestSetupErrorAndLateRequest) {
  struct Case {
    std::string role;
    int status;
  } cases[] = {{"code", 5}, {"setup-fails", 101}, {"late-request", 7}};
  for (const auto& c : cases) {
    pid_t pid = start_instance({}, {"ZELVIO_EXIT_ROLE=" + c.role});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(exit_status(pid), c.status) << c.role;
  }
}

// An unjoined task that never returns neither holds the exit (the clean-up does not wait the
// bound for it, so it reports no task left running) nor outlives it: the process ends with the
// requested code.
TEST(ExitCodes, AnUnjoinedTaskThatNeverReturnsDoesNotHoldTheExit) {
  const fs::path log = fs::path(std::getenv("ZELVIO_TEST_WORK")) / "unjoined.log";
  fs::remove(log);
  pid_t pid = start_instance({}, {"ZELVIO_EXIT_ROLE=unjoined"});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(exit_status(pid), 5);
  ASSERT_TRUE(fs::exists(log));
  EXPECT_EQ(read_file(log).find("still running at exit"), std::string::npos) << read_file(log);
}

TEST(SessionEnd, ReachesTheProgramAsAnExitRequest) {
  const fs::path work = std::getenv("ZELVIO_TEST_WORK");
  const fs::path log = work / "session-manager.log";
  // A stand-in session manager on the private session bus.
  const std::string sm = "gdbus call --session -d org.gnome.SessionManager ";
  pid_t mock = 0;
  {
    std::vector<std::string> words{"/usr/bin/python3",
                                   "-m",
                                   "dbusmock",
                                   "--session",
                                   "org.gnome.SessionManager",
                                   "/org/gnome/SessionManager",
                                   "org.gnome.SessionManager",
                                   "-l",
                                   log.string()};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&mock, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  }
  ASSERT_TRUE(wait_until([] {
    return run_tool(
               "gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m "
               "org.freedesktop.DBus.NameHasOwner org.gnome.SessionManager 2>/dev/null")
               .find("true") != std::string::npos;
  }));
  const std::string mock_if = "-o /org/gnome/SessionManager -m org.freedesktop.DBus.Mock.";
  run_tool(sm + mock_if +
           "AddMethod '' RegisterClient ss o "
           "'ret = \"/org/gnome/SessionManager/Client1\"'");
  run_tool(sm + mock_if + "AddMethod '' Inhibit susu u 'ret = 42'");
  run_tool(sm + mock_if +
           "AddObject /org/gnome/SessionManager/Client1 "
           "org.gnome.SessionManager.ClientPrivate '{}' "
           "'[(\"EndSessionResponse\", \"bs\", \"\", \"\")]'");

  fs::remove(work / "session-ready");
  fs::remove(work / "session-exit-requested");
  pid_t pid = start_instance({}, {"ZELVIO_EXIT_ROLE=session"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_until([&] { return fs::exists(work / "session-ready"); }));
  ASSERT_TRUE(
      wait_until([&] { return read_file(log).find("RegisterClient") != std::string::npos; }));
  run_tool(sm +
           "-o /org/gnome/SessionManager/Client1 -m org.freedesktop.DBus.Mock.EmitSignal "
           "org.gnome.SessionManager.ClientPrivate QueryEndSession u '[<uint32 0>]'");
  EXPECT_EQ(exit_status(pid), 0);
  EXPECT_TRUE(fs::exists(work / "session-exit-requested"));
  // Held once: the session manager was asked to wait for us.
  EXPECT_NE(read_file(log).find("Inhibit"), std::string::npos) << read_file(log);
  kill(mock, SIGTERM);
  waitpid(mock, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* dir = std::getenv("ZELVIO_INSTANCE_DIR")) return instance_main(argc, argv, dir);
  if (std::getenv("ZELVIO_PASS")) return pass_main();
  if (const char* role = std::getenv("ZELVIO_EXIT_ROLE")) return exit_case_main(argc, argv, role);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
