// One suite for the platform interface (shell/shell.h), run against every backend: whatever
// the modules above may rely on holds the same way on the desktop (shell/gtk, under Xvfb) and
// in memory (shell/fake). The source is compiled once per backend; ZELVIO_CONTRACT_DRIVER names
// the header of the backend's driver, which defines contract::Driver with:
//   make_builder()                   a builder of the backend
//   config()                         a configuration it builds with
//   run_until(app, done)             turns the loop on this (event-loop) thread until done()
//   let_time_pass(app, d)            lets d pass on the application's clock (virtual or real)
//   raise_system_exit_request(app)   an exit request the program did not start
//   without_blending(window)         the display cannot blend windows (no compositor) for it
//
// Applications are built one after another, never two at once: the desktop toolkit keeps
// fixed objects of its application on the session bus, so a process holds one at a time.
//
// What differs on purpose stays out of this suite and in each backend's own tests: the fake
// records what the desktop would do (window operations, addresses handed to the system, the
// exit log) instead of doing it, and runs posted work and the calls carried from workers only
// when the test turns its loop, so that sequence tests can observe each step; the desktop
// backend ends the process when an exit request can no longer reach the loop, which a test
// process cannot survive (the fake notes it in its exit log).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/platform.h"
#include "common/scratch.h"
#include "shell/seam/backend_rules.h"
#include "shell/seam/builder_core.h"
#include "shell/shell.h"
#include ZELVIO_CONTRACT_DRIVER

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The error of a failed call, or a marker that it succeeded (so a wrong success reads well).
template <class R>
std::string error_text(const R& r) {
  return r.ok() ? std::string("<succeeded>") : r.error();
}

shell::WindowSpec window_spec(const std::string& label,
                              const std::string& first_page = "index.html") {
  shell::WindowSpec spec;
  spec.label = label;
  spec.title = "Contract " + label;
  spec.first_page = first_page;
  spec.width = 400;
  spec.height = 300;
  return spec;
}

// Window labels for the setup step: each window is created, hidden, by setup.
shell::SetupFn create_windows(std::vector<std::string> labels) {
  return [labels = std::move(labels)](shell::App& app) -> shell::Status {
    for (const auto& label : labels) {
      if (auto w = app.create_window(window_spec(label)); !w) return shell::err(w.error());
    }
    return {};
  };
}

// Ends a run that never ends by itself (a missing exit request would otherwise hang the suite):
// after a minute it requests an exit with kStuck from its own thread. Stop it once run returned.
class Watchdog {
 public:
  static constexpr int kStuck = 99;
  explicit Watchdog(shell::App& app)
      : thread_([this, &app] {
          std::unique_lock lock(m_);
          if (!cv_.wait_for(lock, 60s, [&] { return stopped_; })) app.request_exit(kStuck);
        }) {}
  ~Watchdog() { stop(); }
  void stop() {
    {
      std::lock_guard lock(m_);
      stopped_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::thread thread_;
};

template <class Driver>
class ShellContract : public ::testing::Test {
 protected:
  // Builds the application of `builder`; fails the test when it cannot be built.
  shell::App* build() {
    auto built = builder->build(driver.config());
    EXPECT_TRUE(built.ok()) << built.error();
    app = built.ok() ? *built : nullptr;
    return app;
  }

  bool run_until(const std::function<bool()>& done) { return driver.run_until(*app, done); }

  // Runs `fn` on a thread of its own while this (event-loop) thread turns the loop.
  template <class F>
  auto on_worker(F fn) -> decltype(fn()) {
    std::optional<decltype(fn())> out;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      out.emplace(fn());
      done = true;
    });
    EXPECT_TRUE(run_until([&] { return done.load(); }));
    worker.join();
    return std::move(*out);
  }

  Driver driver;
  std::unique_ptr<shell::Builder> builder = driver.make_builder();
  shell::App* app = nullptr;
};

struct DriverNames {
  template <class T>
  static std::string GetName(int) {
    return T::kName;
  }
};

TYPED_TEST_SUITE(ShellContract, ::testing::Types<contract::Driver>, DriverNames);

// ---------------------------------------------------------------- builder

TYPED_TEST(ShellContract, SetupRunsEveryStepInOrderUntilTheFirstError) {
  const char* const names[] = {"one", "two", "three"};
  struct Case {
    const char* name;
    int failing;  // the step that answers an error; -1: none
    std::vector<std::string> ran;
  } cases[] = {
      {"every step succeeds", -1, {"one", "two", "three"}},
      {"the first step fails", 0, {"one"}},
      {"a middle step fails", 1, {"one", "two"}},
      {"the last step fails", 2, {"one", "two", "three"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> ran;
    std::vector<shell::App*> apps;
    bool on_loop = true;
    auto builder = this->driver.make_builder();
    for (int i = 0; i < 3; ++i) {
      builder->setup([&, i](shell::App& a) -> shell::Status {
        ran.push_back(names[i]);
        apps.push_back(&a);
        on_loop = on_loop && a.on_loop_thread();
        if (i == c.failing) return shell::err(std::string("step ") + names[i] + " failed");
        return {};
      });
    }
    auto built = builder->build(this->driver.config());
    EXPECT_EQ(ran, c.ran);
    EXPECT_TRUE(on_loop) << "setup ran off the event-loop thread";
    EXPECT_EQ(std::count(apps.begin(), apps.end(), apps.front()), std::ssize(apps))
        << "every step sees the same application";
    if (c.failing < 0) {
      ASSERT_TRUE(built.ok()) << built.error();
      EXPECT_EQ(*built, apps.front());
    } else {
      ASSERT_FALSE(built.ok());
      EXPECT_EQ(built.error(), std::string("step ") + names[c.failing] + " failed");
      // A build that failed leaves nothing to run.
      EXPECT_EQ(builder->run([](shell::App&, shell::RunEvent&) { ADD_FAILURE() << "ran"; }),
                shell::BuilderCore::kNotBuiltStatus);
    }
    // An application is built once.
    auto again = builder->build(this->driver.config());
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "the application is already built");
    EXPECT_EQ(ran, c.ran) << "a refused build runs no setup step";
  }
}

// ---------------------------------------------------------------- exit requests

// What the run callback saw: "ready", "requested 3" / "requested system", "exit", and any
// marks a case adds on the way.
struct RunLog {
  std::vector<std::string> events;
  bool off_loop = false;
};

template <class Driver>
struct ExitCase {
  const char* name;
  std::vector<std::string> windows;  // created by setup
  int prevent_first = 0;             // the run callback prevents this many requests...
  int then_exit_with = 0;            // ...and, for each, posts request_exit(then_exit_with)
  // Runs on the loop, posted when the loop is ready.
  std::function<void(Driver&, shell::App&, RunLog&)> act;
  std::vector<std::string> events;
  int code;
};

TYPED_TEST(ShellContract, ExitRequestsReachTheRunCallbackWhichMayPreventThem) {
  using Driver = TypeParam;
  const ExitCase<Driver> cases[] = {
      {"requested on the loop",
       {},
       0,
       0,
       [](Driver&, shell::App& a, RunLog&) { a.request_exit(3); },
       {"ready", "requested 3", "exit"},
       3},
      {"requested on the loop, asked only once the caller's own work is done",
       {},
       0,
       0,
       [](Driver&, shell::App& a, RunLog& log) {
         a.request_exit(8);
         log.events.push_back("caller done");
       },
       {"ready", "caller done", "requested 8", "exit"},
       8},
      {"requested by a task",
       {},
       0,
       0,
       [](Driver&, shell::App& a, RunLog&) {
         ASSERT_TRUE(a.tasks().start("exiter", [&a] { a.request_exit(4); }).ok());
       },
       {"ready", "requested 4", "exit"},
       4},
      {"prevented, then requested again",
       {},
       1,
       5,
       [](Driver&, shell::App& a, RunLog&) { a.request_exit(1); },
       {"ready", "requested 1", "requested 5", "exit"},
       5},
      {"raised by the system",
       {},
       0,
       0,
       [](Driver& d, shell::App& a, RunLog&) { d.raise_system_exit_request(a); },
       {"ready", "requested system", "exit"},
       0},
      {"raised by the system, held, then the program's own",
       {},
       1,
       2,
       [](Driver& d, shell::App& a, RunLog&) { d.raise_system_exit_request(a); },
       {"ready", "requested system", "requested 2", "exit"},
       2},
      {"the last window destroyed",
       {"main"},
       0,
       0,
       [](Driver&, shell::App& a, RunLog&) { ASSERT_TRUE(a.window("main")->destroy().ok()); },
       {"ready", "requested system", "exit"},
       0},
      {"a window destroyed while another is left",
       {"first", "second"},
       0,
       0,
       [](Driver&, shell::App& a, RunLog& log) {
         ASSERT_TRUE(a.window("first")->destroy().ok());
         // Anything the first destruction raised would be queued ahead of this.
         a.post([&a, &log] {
           log.events.push_back("first gone");
           ASSERT_TRUE(a.window("second")->destroy().ok());
         });
       },
       {"ready", "first gone", "requested system", "exit"},
       0},
      {"the last window destroyed while an exit is under way",
       {"main"},
       0,
       0,
       [](Driver&, shell::App& a, RunLog&) {
         a.request_exit(6);
         ASSERT_TRUE(a.window("main")->destroy().ok());
       },
       {"ready", "requested 6", "exit"},
       6},
      {"the last window destroyed, held, then the program's own",
       {"main"},
       1,
       7,
       [](Driver&, shell::App& a, RunLog&) { ASSERT_TRUE(a.window("main")->destroy().ok()); },
       {"ready", "requested system", "requested 7", "exit"},
       7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared ahead of the builder: the application may still call back while it goes.
    RunLog log;
    int prevented = 0;
    Driver driver;
    auto builder = driver.make_builder();
    builder->setup(create_windows(c.windows));
    auto built = builder->build(driver.config());
    ASSERT_TRUE(built.ok()) << built.error();
    Watchdog watchdog(**built);
    const int code = builder->run([&](shell::App& a, shell::RunEvent& ev) {
      log.off_loop = log.off_loop || !a.on_loop_thread();
      switch (ev.kind) {
        case shell::RunEvent::Kind::Ready:
          log.events.push_back("ready");
          a.post([&] { c.act(driver, a, log); });
          break;
        case shell::RunEvent::Kind::ExitRequested: {
          const auto& req = *ev.exit_request;
          log.events.push_back("requested " +
                               (req.code ? std::to_string(*req.code) : std::string("system")));
          if (prevented < c.prevent_first) {
            ++prevented;
            ev.exit_request->prevent_exit();
            a.post([&a, code = c.then_exit_with] { a.request_exit(code); });
          }
          break;
        }
        case shell::RunEvent::Kind::Exit:
          log.events.push_back("exit");
          break;
      }
    });
    watchdog.stop();
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(log.events, c.events);
    EXPECT_FALSE(log.off_loop) << "a run event arrived off the event-loop thread";
  }
}

// ---------------------------------------------------------------- the event loop

TYPED_TEST(ShellContract, NothingIsServedOnceTheLoopHasStopped) {
  shell::WebView* view = nullptr;
  this->builder->setup([&](shell::App& a) -> shell::Status {
    auto w = a.create_window(window_spec("main"));
    if (!w) return shell::err(w.error());
    view = (*w)->web_view();
    return {};
  });
  ASSERT_NE(this->build(), nullptr);
  shell::App& app = *this->app;
  // Queued before the exit and never due: dropped, and freed, when the loop stops.
  auto pending = std::make_shared<int>(0);
  std::weak_ptr<int> pending_seen = pending;
  ASSERT_TRUE(app.post_delayed([pending] {}, 1h));
  pending.reset();

  const int code = this->builder->run([](shell::App& a, shell::RunEvent& ev) {
    if (ev.kind == shell::RunEvent::Kind::Ready) a.request_exit(0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(pending_seen.expired()) << "a closure that will never run was kept";

  auto refused = std::make_shared<int>(0);
  std::weak_ptr<int> refused_seen = refused;
  EXPECT_FALSE(app.post([refused] { ADD_FAILURE() << "ran after the loop stopped"; }));
  EXPECT_FALSE(app.post_delayed([refused] { ADD_FAILURE() << "ran after the loop stopped"; }, 1ms));
  refused.reset();
  EXPECT_TRUE(refused_seen.expired()) << "a refused closure was kept";

  // The worker-side engine calls cannot reach the loop any more: all say so the same way.
  ASSERT_NE(view, nullptr);
  const auto errors = this->on_worker([&] {
    return std::vector<std::string>{
        error_text(view->navigate("about:blank")), error_text(view->evaluate_script_result("1")),
        error_text(view->cookies()), error_text(view->delete_cookie(shell::Cookie{})),
        error_text(view->clear_browsing_data())};
  });
  for (const auto& e : errors) EXPECT_EQ(e, shell::kLoopStopped);
  auto written = this->on_worker([&] { return view->set_cookies({}, 10s); });
  EXPECT_EQ(written.failure, shell::CookieWriteAnswer::Failure::NotStarted);
  EXPECT_EQ(written.reason, shell::kLoopStopped);
}

TYPED_TEST(ShellContract, DelayedClosuresRunOnceTheirDelayHasPassedInOrder) {
  ASSERT_NE(this->build(), nullptr);
  shell::App& app = *this->app;
  constexpr auto kDelay = 300ms;
  struct Ran {
    std::string name;
    std::chrono::steady_clock::duration after;
    bool on_loop;
  };
  std::vector<Ran> ran;
  const auto posted_at = app.clock().now();
  auto record = [&](std::string name) {
    return [&, name] {
      ran.push_back({name, app.clock().now() - posted_at, app.on_loop_thread()});
    };
  };
  // Posted ahead of the shorter delays on purpose: they run by when they fall due.
  ASSERT_TRUE(app.post_delayed(record("later"), 2 * kDelay));
  ASSERT_TRUE(app.post_delayed(record("soon"), kDelay));
  ASSERT_TRUE(app.post_delayed(record("soon too"), kDelay));
  ASSERT_TRUE(app.post_delayed(record("next hour"), 1h));

  this->driver.let_time_pass(app, 2 * kDelay);
  ASSERT_TRUE(this->run_until([&] { return ran.size() >= 3; }));
  std::vector<std::string> order;
  for (const auto& r : ran) order.push_back(r.name);
  EXPECT_THAT(order, ElementsAre("soon", "soon too", "later"));
  for (const auto& r : ran) {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(r.on_loop);
    // Measured to the microsecond, the resolution of the desktop loop's timers.
    EXPECT_GE(std::chrono::ceil<std::chrono::microseconds>(r.after),
              r.name == "later" ? 2 * kDelay : kDelay);
  }
}

// ---------------------------------------------------------------- tasks

TYPED_TEST(ShellContract, CleanupBeforeExitStopsAndJoinsTheTasks) {
  enum class From { LoopThread, Task };
  for (From from : {From::LoopThread, From::Task}) {
    SCOPED_TRACE(from == From::LoopThread ? "from the loop thread" : "from a task");
    // Declared ahead of the builder: its application joins the tasks that use them.
    std::atomic<bool> slept_out{false}, cleaned{false};
    auto builder = this->driver.make_builder();
    auto built = builder->build(this->driver.config());
    ASSERT_TRUE(built.ok()) << built.error();
    shell::App& app = **built;
    // A task that would sleep for hours: only the shutdown ends its sleep.
    ASSERT_TRUE(app.tasks()
                    .start("sleeper",
                           [&] {
                             while (app.tasks().sleep_for(1h)) {
                             }
                             slept_out = true;
                           })
                    .ok());
    if (from == From::LoopThread) {
      app.cleanup_before_exit();
      EXPECT_TRUE(slept_out.load()) << "returned before the task ended";
      cleaned = true;
    } else {
      // The cleaning task joins the others, not itself.
      ASSERT_TRUE(app.tasks()
                      .start("cleaner",
                             [&] {
                               app.cleanup_before_exit();
                               EXPECT_TRUE(slept_out.load()) << "returned before the task ended";
                               cleaned = true;
                             })
                      .ok());
      EXPECT_TRUE(this->driver.run_until(app, [&] { return cleaned.load(); }));
    }
    EXPECT_TRUE(cleaned.load());
    EXPECT_TRUE(app.tasks().stopping());
    EXPECT_TRUE(app.tasks().join(30s));
    EXPECT_EQ(app.tasks().running(), 0u);
    // No task starts after the clean-up.
    EXPECT_FALSE(app.tasks().start("late", [] { ADD_FAILURE() << "started after clean-up"; }).ok());
  }
}

// ---------------------------------------------------------------- windows

TYPED_TEST(ShellContract, WindowsAreFoundByLabelUntilDestroyed) {
  // Shared with the handlers: the application outlives this body, and the desktop backend
  // destroys the windows left when it goes.
  auto handled = std::make_shared<std::vector<std::string>>();
  for (const char* handler : {"first", "second"}) {
    this->builder->on_window_event(
        [handled, handler](shell::App&, shell::Window& w, shell::WindowEvent& ev) {
          if (ev.kind == shell::WindowEvent::Kind::Destroyed)
            handled->push_back(std::string(handler) + " saw " + w.label() + " destroyed");
        });
  }
  ASSERT_NE(this->build(), nullptr);
  shell::App& app = *this->app;

  auto one = app.create_window(window_spec("one"));
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_EQ((*one)->label(), "one");
  EXPECT_EQ(app.window("one"), *one);
  ASSERT_NE(app.web_view("one"), nullptr);
  EXPECT_EQ(app.web_view("one"), (*one)->web_view());
  EXPECT_EQ(app.web_view("one")->label(), "one");

  auto duplicate = app.create_window(window_spec("one"));
  EXPECT_FALSE(duplicate.ok()) << "a second window labelled \"one\" was made";
  EXPECT_EQ(app.window("one"), *one);

  // Windows may be made from a worker too (the call is carried to the loop).
  auto two = this->on_worker([&] { return app.create_window(window_spec("two")); });
  ASSERT_TRUE(two.ok()) << two.error();
  EXPECT_EQ(this->on_worker([&] { return app.window("two"); }), *two);
  EXPECT_THAT(app.windows(), UnorderedElementsAre(*one, *two));
  EXPECT_EQ(app.window("three"), nullptr);
  EXPECT_EQ(app.web_view("three"), nullptr);

  ASSERT_TRUE((*one)->destroy().ok());
  EXPECT_EQ(app.window("one"), nullptr);
  EXPECT_EQ(app.web_view("one"), nullptr);
  EXPECT_THAT(app.windows(), ElementsAre(*two));
  // Every handler, in registration order.
  EXPECT_THAT(*handled, ElementsAre("first saw one destroyed", "second saw one destroyed"));

  // The label is free again.
  auto again = app.create_window(window_spec("one"));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(app.window("one"), *again);
  EXPECT_THAT(app.windows(), UnorderedElementsAre(*two, *again));
}

// ---------------------------------------------------------------- keys

const char* shortcut_name(shell::Shortcut s) {
  switch (s) {
    case shell::Shortcut::Refresh:
      return "Refresh";
    case shell::Shortcut::Close:
      return "Close";
    case shell::Shortcut::Quit:
      return "Quit";
    case shell::Shortcut::ZoomIn:
      return "ZoomIn";
    case shell::Shortcut::ZoomOut:
      return "ZoomOut";
    case shell::Shortcut::ZoomReset:
      return "ZoomReset";
    case shell::Shortcut::FullScreen:
      return "FullScreen";
  }
  return "?";
}

TYPED_TEST(ShellContract, TheWindowTakesItsShortcutKeysAndEveryOtherKeyGoesToThePage) {
  auto seen = std::make_shared<std::vector<std::string>>();
  this->builder->on_window_event([seen](shell::App&, shell::Window& w, shell::WindowEvent& ev) {
    if (ev.kind == shell::WindowEvent::Kind::Shortcut)
      seen->push_back(w.label() + " " + shortcut_name(ev.shortcut));
  });
  this->builder->setup(create_windows({"main"}));
  ASSERT_NE(this->build(), nullptr);
  shell::Window* w = this->app->window("main");
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->show().ok());

  using Key = contract::Keystroke::Key;
  constexpr shell::KeyModifiers none{}, ctrl{true}, shift{false, true}, alt{false, false, true};
  constexpr shell::KeyModifiers ctrl_shift{true, true}, ctrl_alt{true, false, true};
  constexpr shell::KeyModifiers ctrl_super{true, false, false, true};
  const struct {
    const char* name;
    contract::Keystroke key;
    const char* shortcut;  // nullptr: the page's
  } cases[] = {
      {"Ctrl+R", {Key::Typing, 'r', ctrl}, "Refresh"},
      {"F5", {Key::F5, 0, none}, "Refresh"},
      {"Ctrl+W", {Key::Typing, 'w', ctrl}, "Close"},
      {"Ctrl+Q", {Key::Typing, 'q', ctrl}, "Quit"},
      {"Ctrl+=", {Key::Typing, '=', ctrl}, "ZoomIn"},
      {"Ctrl+Plus (Ctrl+Shift+=)", {Key::Typing, '=', ctrl_shift}, "ZoomIn"},
      {"Ctrl+keypad Plus", {Key::KeypadPlus, 0, ctrl}, "ZoomIn"},
      {"Ctrl+Minus", {Key::Typing, '-', ctrl}, "ZoomOut"},
      {"Ctrl+keypad Minus", {Key::KeypadMinus, 0, ctrl}, "ZoomOut"},
      {"Ctrl+0", {Key::Typing, '0', ctrl}, "ZoomReset"},
      {"Ctrl+keypad 0", {Key::Keypad0, 0, ctrl}, "ZoomReset"},
      {"F11", {Key::F11, 0, none}, "FullScreen"},
      {"R", {Key::Typing, 'r', none}, nullptr},
      {"Ctrl+C", {Key::Typing, 'c', ctrl}, nullptr},
      {"Ctrl+Shift+R", {Key::Typing, 'r', ctrl_shift}, nullptr},
      {"Ctrl+Shift+Minus", {Key::Typing, '-', ctrl_shift}, nullptr},
      {"Ctrl+Shift+0", {Key::Typing, '0', ctrl_shift}, nullptr},
      {"Ctrl+Alt+R", {Key::Typing, 'r', ctrl_alt}, nullptr},
      {"Ctrl+Super+W", {Key::Typing, 'w', ctrl_super}, nullptr},
      {"Shift+F5", {Key::F5, 0, shift}, nullptr},
      {"Alt+F5", {Key::F5, 0, alt}, nullptr},
      {"Ctrl+F5", {Key::F5, 0, ctrl}, nullptr},
  };
  for (const std::string& path : this->driver.key_paths()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + std::string(", pressed as ") + path + " key");
      seen->clear();
      const shell::Status pressed = this->driver.press_key(*this->app, *w, path, c.key);
      ASSERT_TRUE(pressed.ok()) << pressed.error();
      std::vector<std::string> expected;
      if (c.shortcut) expected.push_back(std::string("main ") + c.shortcut);
      EXPECT_EQ(*seen, expected);
    }
  }
}

// ---------------------------------------------------------------- schemes

TYPED_TEST(ShellContract, OpenerAndFirstPagesFollowTheSchemeRules) {
  {
    // Without the opener plug-in nothing is handed over.
    auto bare = this->driver.make_builder();
    auto built = bare->build(this->driver.config());
    ASSERT_TRUE(built.ok()) << built.error();
    EXPECT_EQ(error_text((*built)->open_url("https://www.zelvio.com/")),
              "the opener plug-in is not registered");
  }
  shell::Plugin opener;
  opener.name = "opener";
  this->builder->plugin(opener);
  ASSERT_NE(this->build(), nullptr);
  shell::App& app = *this->app;
  ASSERT_TRUE(app.has_plugin("opener"));
  EXPECT_FALSE(app.has_plugin("updater"));
  // Only http, https, mailto and tel go to the system. (Addresses it would hand over are left
  // to each backend's own tests: the desktop backend would start a program.)
  for (const char* url :
       {"ftp://example.test/file", "file:///etc/passwd", "javascript:alert(1)", "about:blank",
        "zelvio://app/index.html", "no scheme at all", "", "https//missing-colon.test"}) {
    EXPECT_EQ(error_text(app.open_url(url)), "not allowed to open \"" + std::string(url) + "\"");
  }

  // First pages: a path of the built-in start page is served under its own scheme, an address
  // with a scheme is loaded as it is.
  struct Case {
    const char* label;
    const char* first_page;
    const char* address;
  } cases[] = {{"path", "index.html", "zelvio://app/index.html"},
               {"rooted", "/index.html", "zelvio://app/index.html"},
               {"address", "about:blank", "about:blank"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto w = app.create_window(window_spec(c.label, c.first_page));
    ASSERT_TRUE(w.ok()) << w.error();
    shell::WebView* view = (*w)->web_view();
    EXPECT_TRUE(this->run_until([&] { return view->url() == c.address; })) << view->url();
  }
}

// ---------------------------------------------------------------- worker-only calls

TYPED_TEST(ShellContract, EngineCallsAreRefusedOnTheLoopThread) {
  this->builder->setup(create_windows({"main"}));
  ASSERT_NE(this->build(), nullptr);
  shell::WebView* view = this->app->web_view("main");
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(this->app->on_loop_thread());
  struct Call {
    const char* op;
    std::function<std::string()> error;
  } calls[] = {
      {"navigate", [&] { return error_text(view->navigate("about:blank")); }},
      {"evaluate_script_result", [&] { return error_text(view->evaluate_script_result("1")); }},
      {"cookies", [&] { return error_text(view->cookies()); }},
      {"delete_cookie", [&] { return error_text(view->delete_cookie(shell::Cookie{})); }},
      {"clear_browsing_data", [&] { return error_text(view->clear_browsing_data()); }},
  };
  for (const auto& call : calls)
    EXPECT_EQ(call.error(), std::string(call.op) + ": called on the event-loop thread");
  auto written = view->set_cookies({}, 10s);
  EXPECT_EQ(written.failure, shell::CookieWriteAnswer::Failure::NotStarted);
  EXPECT_EQ(written.reason, "set_cookies: called on the event-loop thread");
}

// ---------------------------------------------------------------- cookies

TYPED_TEST(ShellContract, CookiesRoundTripThroughTheWorkerCalls) {
  this->builder->setup(create_windows({"main"}));
  ASSERT_NE(this->build(), nullptr);
  shell::WebView* view = this->app->web_view("main");
  ASSERT_NE(view, nullptr);
  const std::int64_t expiry = this->app->clock().unix_seconds() + 86400;
  auto write = [&](const std::string& name, const std::string& value, shell::SameSite same_site,
                   bool secure) {
    shell::CookieWrite c;
    c.name = name;
    c.value = value;
    c.domain = "example.test";
    c.path = "/";
    c.expires = static_cast<double>(expiry) + 0.5;
    c.secure = secure;
    c.same_site = same_site;
    return c;
  };
  auto find = [](const std::vector<shell::Cookie>& all, const std::string& name) {
    std::vector<shell::Cookie> out;
    for (const auto& c : all)
      if (c.name == name) out.push_back(c);
    return out;
  };
  auto list = [&] {
    auto all = this->on_worker([&] { return view->cookies(); });
    EXPECT_TRUE(all.ok()) << all.error();
    return all.ok() ? *all : std::vector<shell::Cookie>{};
  };

  // Every change the calls make is reported through the generation (the engine may report it a
  // moment after the call returned).
  std::uint64_t generation = view->cookie_generation();
  auto change_reported = [&] {
    const bool grew = this->run_until([&] { return view->cookie_generation() > generation; });
    generation = view->cookie_generation();
    return grew;
  };

  auto answer = this->on_worker([&] {
    return view->set_cookies({write("sid", "1", shell::SameSite::Lax, true),
                              write("cross", "x", shell::SameSite::None, false)},
                             30s);
  });
  ASSERT_FALSE(answer.failure) << answer.reason;
  ASSERT_EQ(answer.outcomes.size(), 2u);
  for (const auto& o : answer.outcomes) EXPECT_TRUE(o.written()) << o.error;
  EXPECT_TRUE(change_reported()) << "set_cookies";

  auto all = list();
  auto sid = find(all, "sid");
  ASSERT_EQ(sid.size(), 1u);
  EXPECT_EQ(sid[0].value, "1");
  EXPECT_EQ(sid[0].domain, "example.test");
  EXPECT_EQ(sid[0].path, "/");
  EXPECT_EQ(sid[0].expires, expiry);
  EXPECT_EQ(sid[0].secure, true);
  EXPECT_EQ(sid[0].same_site, shell::SameSite::Lax);
  auto cross = find(all, "cross");
  ASSERT_EQ(cross.size(), 1u);
  EXPECT_EQ(cross[0].same_site, shell::SameSite::None);
  EXPECT_EQ(cross[0].secure, true) << "a SameSite=None cookie is stored Secure";

  // A later write of the same name, domain and path replaces the cookie.
  answer = this->on_worker(
      [&] { return view->set_cookies({write("sid", "2", shell::SameSite::Lax, true)}, 30s); });
  ASSERT_FALSE(answer.failure) << answer.reason;
  all = list();
  sid = find(all, "sid");
  ASSERT_EQ(sid.size(), 1u);
  EXPECT_EQ(sid[0].value, "2");

  // Deleting takes the cookie as listed; the others stay.
  auto deleted = this->on_worker([&] { return view->delete_cookie(sid[0]); });
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_TRUE(change_reported()) << "delete_cookie";
  all = list();
  EXPECT_TRUE(find(all, "sid").empty());
  EXPECT_EQ(find(all, "cross").size(), 1u);

  auto cleared = this->on_worker([&] { return view->clear_browsing_data(); });
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  EXPECT_TRUE(change_reported()) << "clear_browsing_data";
  EXPECT_TRUE(list().empty());
}

// ---------------------------------------------------------------- window calls

// Every call of a window, as text: "" when it succeeded, else its error.
struct WindowCall {
  const char* name;
  std::function<std::string(shell::Window&)> call;
};

template <class R>
std::string outcome(const R& r) {
  return r.ok() ? std::string() : r.error();
}

std::vector<WindowCall> every_window_call() {
  using W = shell::Window;
  return {
      {"show", [](W& w) { return outcome(w.show()); }},
      {"hide", [](W& w) { return outcome(w.hide()); }},
      {"minimize", [](W& w) { return outcome(w.minimize()); }},
      {"unminimize", [](W& w) { return outcome(w.unminimize()); }},
      {"maximize", [](W& w) { return outcome(w.maximize()); }},
      {"unmaximize", [](W& w) { return outcome(w.unmaximize()); }},
      {"is_maximized", [](W& w) { return outcome(w.is_maximized()); }},
      {"is_minimized", [](W& w) { return outcome(w.is_minimized()); }},
      {"is_visible", [](W& w) { return outcome(w.is_visible()); }},
      {"present", [](W& w) { return outcome(w.present()); }},
      {"set_always_on_top(true)", [](W& w) { return outcome(w.set_always_on_top(true)); }},
      {"set_always_on_top(false)", [](W& w) { return outcome(w.set_always_on_top(false)); }},
      {"set_focus", [](W& w) { return outcome(w.set_focus()); }},
      {"set_decorations(true)", [](W& w) { return outcome(w.set_decorations(true)); }},
      {"set_decorations(false)", [](W& w) { return outcome(w.set_decorations(false)); }},
      {"set_shadow(false)", [](W& w) { return outcome(w.set_shadow(false)); }},
      {"set_shadow(true)", [](W& w) { return outcome(w.set_shadow(true)); }},
      {"set_opacity(1)", [](W& w) { return outcome(w.set_opacity(1.0)); }},
      {"set_background_color", [](W& w) { return outcome(w.set_background_color(1, 2, 3, 255)); }},
      {"set_fullscreen(true)", [](W& w) { return outcome(w.set_fullscreen(true)); }},
      {"set_fullscreen(false)", [](W& w) { return outcome(w.set_fullscreen(false)); }},
      {"is_fullscreen", [](W& w) { return outcome(w.is_fullscreen()); }},
  };
}

TYPED_TEST(ShellContract, EveryWindowCallActsOnTheLoopFromAnyThread) {
  this->builder->setup(create_windows({"main"}));
  ASSERT_NE(this->build(), nullptr);
  shell::Window* w = this->app->window("main");
  ASSERT_NE(w, nullptr);
  for (const auto& c : every_window_call()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(*w), "") << "on the loop thread";
    EXPECT_EQ(this->on_worker([&] { return c.call(*w); }), "") << "from a worker";
  }
  // What every display reports back at once: whether the window is shown.
  const struct {
    const char* name;
    std::function<shell::Status(shell::Window&)> call;
    bool visible;
  } states[] = {
      {"show", [](shell::Window& x) { return x.show(); }, true},
      {"hide", [](shell::Window& x) { return x.hide(); }, false},
      {"present", [](shell::Window& x) { return x.present(); }, true},
      {"hide again", [](shell::Window& x) { return x.hide(); }, false},
  };
  for (bool from_worker : {false, true}) {
    for (const auto& st : states) {
      SCOPED_TRACE(std::string(st.name) + (from_worker ? " from a worker" : " on the loop"));
      auto done = from_worker ? this->on_worker([&] { return st.call(*w); }) : st.call(*w);
      ASSERT_TRUE(done.ok()) << done.error();
      auto visible = this->on_worker([&] { return w->is_visible(); });
      ASSERT_TRUE(visible.ok()) << visible.error();
      EXPECT_EQ(*visible, st.visible);
    }
  }
}

TYPED_TEST(ShellContract, OpacityIsClampedAndOnlyTranslucencyNeedsBlending) {
  this->builder->setup(create_windows({"main"}));
  ASSERT_NE(this->build(), nullptr);
  shell::Window* w = this->app->window("main");
  ASSERT_NE(w, nullptr);
  this->driver.without_blending(*w);
  const struct {
    double opacity;
    bool ok;
  } cases[] = {
      {1.0, true},                   // fully opaque needs nothing of the display
      {1.5, true},                   // clamped to 1
      {1e300, true}, {0.5, false},   // translucent: the display cannot blend
      {0.0, false},  {-3.0, false},  // clamped to 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opacity);
    EXPECT_EQ(w->set_opacity(c.opacity).ok(), c.ok) << "on the loop thread";
    EXPECT_EQ(this->on_worker([&] { return w->set_opacity(c.opacity); }).ok(), c.ok)
        << "from a worker";
  }
  EXPECT_EQ(error_text(w->set_opacity(std::nan(""))), "opacity is not a number");
}

TYPED_TEST(ShellContract, ADestroyedWindowRefusesEveryCallAndReportsItsEndOnce) {
  auto events = std::make_shared<std::vector<std::string>>();
  this->builder->on_window_event([events](shell::App& a, shell::Window& w, shell::WindowEvent& ev) {
    if (ev.kind != shell::WindowEvent::Kind::Destroyed) return;
    // By the time the handlers hear of it, the window is gone for every caller.
    events->push_back("destroyed " + w.label() + (a.window(w.label()) ? " (still found)" : "") +
                      " " + error_text(w.is_visible()));
  });
  this->builder->setup(create_windows({"main", "other"}));
  ASSERT_NE(this->build(), nullptr);
  shell::Window* w = this->app->window("main");
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->destroy().ok());
  EXPECT_THAT(*events, ElementsAre(std::string("destroyed main ") + shell::kWindowDestroyed));
  auto calls = every_window_call();
  calls.push_back({"destroy", [](shell::Window& x) { return outcome(x.destroy()); }});
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(*w), shell::kWindowDestroyed) << "on the loop thread";
    EXPECT_EQ(this->on_worker([&] { return c.call(*w); }), shell::kWindowDestroyed)
        << "from a worker";
  }
  EXPECT_EQ(events->size(), 1u) << "a second destroy reported the end again";
  EXPECT_EQ(w->label(), "main");
}

TYPED_TEST(ShellContract, WindowAndTrayCallsFromAWorkerFailOnceTheLoopHasStopped) {
  shell::Plugin notification;
  notification.name = "notification";
  this->builder->plugin(notification);
  this->builder->setup(create_windows({"main"}));
  this->builder->setup([](shell::App& a) -> shell::Status {
    shell::TraySpec spec;
    spec.id = "main-tray";
    auto made = a.create_tray(spec);
    if (!made) return shell::err(made.error());
    return {};
  });
  ASSERT_NE(this->build(), nullptr);
  shell::App& app = *this->app;
  shell::Window* w = app.window("main");
  shell::TrayIcon* icon = app.tray("main-tray");
  ASSERT_NE(w, nullptr);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(this->builder->run([](shell::App& a, shell::RunEvent& ev) {
    if (ev.kind == shell::RunEvent::Kind::Ready) a.request_exit(0);
  }),
            0);
  for (const auto& c : every_window_call()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(this->on_worker([&] { return c.call(*w); }), shell::kLoopStopped);
  }
  const struct {
    const char* name;
    std::function<std::string()> call;
  } app_calls[] = {
      {"create_window", [&] { return error_text(app.create_window(window_spec("late"))); }},
      {"create_tray",
       [&] {
         shell::TraySpec spec;
         spec.id = "late-tray";
         return error_text(app.create_tray(spec));
       }},
      {"notify", [&] { return error_text(app.notify("title", "body")); }},
      {"set_menu", [&] { return error_text(icon->set_menu({})); }},
      {"set_visible", [&] { return error_text(icon->set_visible(true)); }},
      {"set_tooltip", [&] { return error_text(icon->set_tooltip("late")); }},
  };
  for (const auto& c : app_calls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(this->on_worker(c.call), shell::kLoopStopped);
  }
  EXPECT_FALSE(this->on_worker([&] { return app.notification_actions_supported(); }));
}

// ---------------------------------------------------------------- windows and trays: creation

TYPED_TEST(ShellContract, CreationRefusesTakenNamesAndBrokenIconsFromAnyThread) {
  ASSERT_NE(this->build(), nullptr);
  shell::App& app = *this->app;
  auto tray_spec = [](const std::string& id, shell::RgbaImage icon = {}) {
    shell::TraySpec spec;
    spec.id = id;
    spec.tooltip = "Zelvio Drive";
    spec.icon = std::move(icon);
    return spec;
  };
  const shell::RgbaImage whole{2, 2, std::vector<std::uint8_t>(16, 255)};
  ASSERT_TRUE(app.create_window(window_spec("main")).ok());
  ASSERT_TRUE(app.create_tray(tray_spec("main-tray", whole)).ok());
  const struct {
    const char* name;
    std::function<std::string()> call;
    std::string error;
  } cases[] = {
      {"a window label in use", [&] { return error_text(app.create_window(window_spec("main"))); },
       "a window labelled \"main\" already exists"},
      {"an empty window label", [&] { return error_text(app.create_window(window_spec(""))); },
       "a window needs a label"},
      {"a tray id in use", [&] { return error_text(app.create_tray(tray_spec("main-tray"))); },
       "a tray icon \"main-tray\" already exists"},
      {"pixels that do not match the size",
       [&] {
         return error_text(
             app.create_tray(tray_spec("bad", {2, 2, std::vector<std::uint8_t>(10, 255)})));
       },
       "tray icon: icon has 10 bytes, expected 16"},
      {"an icon too large",
       [&] {
         return error_text(app.create_tray(tray_spec("huge", {2048, 1, {}})));
       },
       "tray icon: icon size 2048x1 is out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.error) << "on the loop thread";
    EXPECT_EQ(this->on_worker(c.call), c.error) << "from a worker";
  }
  EXPECT_EQ(app.tray("bad"), nullptr);
  // From a worker the creation is carried to the loop and succeeds like on it.
  auto made = this->on_worker([&] { return app.create_tray(tray_spec("second", whole)); });
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(app.tray("second"), *made);
  EXPECT_EQ((*made)->id(), "second");
}

// ---------------------------------------------------------------- tray icons

TYPED_TEST(ShellContract, TrayCallsActFromAnyThreadUntilTheCleanUpTakesTheIconAway) {
  ASSERT_NE(this->build(), nullptr);
  shell::App& app = *this->app;
  shell::TraySpec spec;
  spec.id = "main-tray";
  spec.tooltip = "Zelvio Drive";
  spec.menu = {{shell::MenuItem::Kind::Plain, "show", "Show"}};
  auto made = app.create_tray(spec);
  ASSERT_TRUE(made.ok()) << made.error();
  shell::TrayIcon* icon = *made;
  const shell::Menu menu = {{shell::MenuItem::Kind::Plain, "show", "Show"},
                            {shell::MenuItem::Kind::Separator, "", ""},
                            {shell::MenuItem::Kind::Check, "start-minimised", "Start Minimised"},
                            {shell::MenuItem::Kind::Plain, "version", "Version 2.0.6", false}};
  const struct {
    const char* name;
    std::function<std::string()> call;
  } calls[] = {
      {"set_menu", [&] { return error_text(icon->set_menu(menu)); }},
      {"set_visible(false)", [&] { return error_text(icon->set_visible(false)); }},
      {"set_visible(true)", [&] { return error_text(icon->set_visible(true)); }},
      {"set_tooltip", [&] { return error_text(icon->set_tooltip("Downloading — 42 %")); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), "<succeeded>") << "on the loop thread";
    EXPECT_EQ(this->on_worker(c.call), "<succeeded>") << "from a worker";
  }
  (void)this->on_worker([&] { return icon->host_present(); });  // any thread; no wait

  app.cleanup_before_exit();
  EXPECT_EQ(app.tray("main-tray"), nullptr) << "the icon is still listed after the clean-up";
  EXPECT_FALSE(icon->host_present());
  EXPECT_EQ(icon->id(), "main-tray");
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), shell::kTrayRemoved);
  }
}

// ---------------------------------------------------------------- plug-ins

TYPED_TEST(ShellContract, NotificationsAndAutostartNeedTheirPlugIns) {
  {
    auto bare = this->driver.make_builder();
    auto built = bare->build(this->driver.config());
    ASSERT_TRUE(built.ok()) << built.error();
    shell::App& app = **built;
    const std::string no_autostart = "the autostart plug-in is not registered";
    const std::string no_notification = "the notification plug-in is not registered";
    const struct {
      const char* name;
      std::function<std::string()> call;
      std::string error;
    } cases[] = {
        {"notify", [&] { return error_text(app.notify("title", "body")); }, no_notification},
        {"notify with actions",
         [&] {
           return error_text(app.notify(shell::NotificationSpec{
               "title", "body", {{"open", "Open"}}, [](const std::string&) {}}));
         },
         no_notification},
        {"enable", [&] { return error_text(app.autostart().enable()); }, no_autostart},
        {"disable", [&] { return error_text(app.autostart().disable()); }, no_autostart},
        {"is_enabled", [&] { return error_text(app.autostart().is_enabled()); }, no_autostart},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(c.call(), c.error) << "on the loop thread";
      std::string from_worker;
      std::atomic<bool> done{false};
      std::thread worker([&] {
        from_worker = c.call();
        done = true;
      });
      EXPECT_TRUE(this->driver.run_until(app, [&] { return done.load(); }));
      worker.join();
      EXPECT_EQ(from_worker, c.error) << "from a worker";
    }
    // Nothing is shown without the plug-in, so no buttons either.
    EXPECT_FALSE(app.notification_actions_supported());
  }
  shell::Plugin autostart;
  autostart.name = "autostart";
  this->builder->plugin(autostart);
  ASSERT_NE(this->build(), nullptr);
  shell::Autostart& start = this->app->autostart();
  const struct {
    const char* name;
    std::function<shell::Status()> call;
    bool enabled;
  } steps[] = {
      {"enable", [&] { return start.enable(); }, true},
      {"enable again", [&] { return start.enable(); }, true},
      {"disable", [&] { return start.disable(); }, false},
      {"disable again", [&] { return start.disable(); }, false},
  };
  for (bool from_worker : {false, true}) {
    for (const auto& st : steps) {
      SCOPED_TRACE(std::string(st.name) + (from_worker ? " from a worker" : " on the loop"));
      auto done = from_worker ? this->on_worker(st.call) : st.call();
      ASSERT_TRUE(done.ok()) << done.error();
      auto enabled =
          from_worker ? this->on_worker([&] { return start.is_enabled(); }) : start.is_enabled();
      ASSERT_TRUE(enabled.ok()) << enabled.error();
      EXPECT_EQ(*enabled, st.enabled);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- application fronts

TYPED_TEST(ShellContract, EventsReachTheirListenersInOrderFromAnyThreadUntilUnlistened) {
  ASSERT_NE(this->build(), nullptr);
  shell::App& app = *this->app;
  std::mutex m;
  std::vector<std::string> heard;
  auto listener = [&](std::string name) {
    return [&, name](const std::string& payload) {
      std::lock_guard lock(m);
      heard.push_back(name + " " + payload);
    };
  };
  const shell::ListenerId first = app.listen("ping", listener("first"));
  (void)app.listen("ping", listener("second"));
  (void)app.listen("other", listener("other"));
  EXPECT_TRUE(app.emit("ping", shell::Json{{"n", 1}}).ok());
  EXPECT_TRUE(this->on_worker([&] { return app.emit("ping", shell::Json(2)); }).ok());
  app.unlisten(first);
  EXPECT_TRUE(app.emit("ping", shell::Json("three")).ok());
  EXPECT_THAT(heard, ElementsAre("first {\"n\":1}", "second {\"n\":1}", "first 2", "second 2",
                                 "second \"three\""));
  // A payload that has no JSON text is refused as a value, and reaches nobody.
  heard.clear();
  auto bad = app.emit("ping", shell::Json(std::string("\xff")));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("payload: ", 0), 0u) << bad.error();
  EXPECT_TRUE(heard.empty());
}

TYPED_TEST(ShellContract, ProgramsAreAdmittedOnceForEveryBackend) {
  ASSERT_NE(this->build(), nullptr);
  shell::App& app = *this->app;
  struct Case {
    const char* program;
    const char* error;  // nullptr: runs
    std::vector<std::string> args;
  } cases[] = {
      {"", ": not an absolute program path", {}},
      {"true", "true: not an absolute program path", {}},
      {"bin/true", "bin/true: not an absolute program path", {}},
#ifdef _WIN32
      // A path from the root of no drive names no program of its own on Windows.
      {"/bin/true", "/bin/true: not an absolute program path", {}},
      {"C:\\windows\\system32\\cmd.exe", nullptr, {"/c", "exit", "0"}},
#else
      {"/bin/true", nullptr, {}},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto ran = this->on_worker([&] { return app.run_program(c.program, c.args, {}); });
    if (c.error) {
      EXPECT_EQ(error_text(ran), c.error);
    } else {
      ASSERT_TRUE(ran.ok()) << ran.error();
      EXPECT_EQ(ran->status, 0);
    }
  }
  EXPECT_EQ(error_text(app.spawn("", {})), "spawn: no program given");
}

TYPED_TEST(ShellContract, LauncherProgressRefusesNotANumberAndClamps) {
  ASSERT_NE(this->build(), nullptr);
  shell::App& app = *this->app;
  const std::optional<double> values[] = {0.0, 0.5, 1.0, -1.0, 2.0, std::nullopt};
  for (const auto& v : values) {
    SCOPED_TRACE(v ? std::to_string(*v) : "none");
    EXPECT_TRUE(app.set_launcher_progress(v).ok());
    EXPECT_TRUE(this->on_worker([&] { return app.set_launcher_progress(v); }).ok());
  }
  EXPECT_EQ(error_text(app.set_launcher_progress(std::nan(""))), "launcher progress: not a number");
}

// ---------------------------------------------------------------- web view fronts
//
// Cases named WebView* load pages in the backend's web engine; a backend without one (a build
// under a system with no engine runtime) leaves them out with --gtest_filter=-*WebView*.

// Records every hook of a view and of the builder's page-load hooks, as "nav <main?> <url>",
// "load started|finished <url>", "app load ...", "frame".
struct HookLog {
  std::mutex m;
  std::vector<std::string> events;
  std::function<shell::NavigationDecision(const shell::NavigationRequest&)> decide;
  void add(std::string e) {
    std::lock_guard lock(m);
    events.push_back(std::move(e));
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(m);
    return events;
  }
  std::size_t count(const std::string& e) {
    std::lock_guard lock(m);
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), e));
  }
};

const char* load_text(shell::PageLoadEvent e) {
  return e == shell::PageLoadEvent::Started ? "started" : "finished";
}

// A window whose view reports every hook into `log` (the builder's page-load hook too).
void with_logged_window(shell::Builder& builder, const std::shared_ptr<HookLog>& log) {
  builder.on_page_load(
      [log](shell::App&, shell::WebView&, const std::string& url, shell::PageLoadEvent e) {
        log->add(std::string("app load ") + load_text(e) + " " + url);
      });
  builder.setup([log](shell::App& a) -> shell::Status {
    shell::WindowSpec spec = window_spec("main");
    spec.hooks.on_navigation = [log](const shell::NavigationRequest& r) {
      log->add(std::string("nav ") + (r.main_frame ? "main " : "any ") + r.url);
      return log->decide ? log->decide(r) : shell::NavigationDecision::Allow;
    };
    spec.hooks.on_page_load = [log](shell::WebView&, const std::string& url,
                                    shell::PageLoadEvent e) {
      log->add(std::string("load ") + load_text(e) + " " + url);
    };
    spec.hooks.on_first_frame = [log](shell::WebView&, bool) { log->add("frame"); };
    auto w = a.create_window(spec);
    if (!w) return shell::err(w.error());
    return {};
  });
}

TYPED_TEST(ShellContract, WebViewNavigateAsksTheHooksAndLoadsInOrder) {
  static constexpr char kFirst[] = "zelvio://app/index.html";
  static constexpr char kNext[] = "zelvio://app/index.html?next";
  struct Case {
    const char* name;
    std::function<shell::NavigationDecision(const shell::NavigationRequest&)> decide;
    std::vector<std::string> want;
  } cases[] = {
      {"allowed",
       nullptr,
       {std::string("nav any ") + kNext, std::string("load started ") + kNext,
        std::string("app load started ") + kNext, std::string("nav main ") + kNext,
        std::string("load finished ") + kNext, std::string("app load finished ") + kNext}},
      {"cancelled before it starts",
       [](const shell::NavigationRequest& r) {
         return r.url == kNext ? shell::NavigationDecision::Cancel
                               : shell::NavigationDecision::Allow;
       },
       {std::string("nav any ") + kNext}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto builder = this->driver.make_builder();
    this->builder = std::move(builder);
    auto log = std::make_shared<HookLog>();
    with_logged_window(*this->builder, log);
    ASSERT_NE(this->build(), nullptr);
    shell::WebView* view = this->app->web_view("main");
    ASSERT_NE(view, nullptr);
    // The first page loads on its own, and its end is followed by the first-frame report.
    (void)this->on_worker([&] { return view->navigate(kFirst); });
    ASSERT_TRUE(this->run_until([&] {
      return log->count(std::string("load finished ") + kFirst) > 0 && log->count("frame") > 0;
    }));
    {
      std::lock_guard lock(log->m);
      log->events.clear();
      log->decide = c.decide;
    }
    ASSERT_TRUE(this->on_worker([&] { return view->navigate(kNext); }).ok());
    const std::size_t want = c.want.size();
    if (c.decide) {
      // Nothing follows a cancelled start: give the loop a moment to prove it.
      this->driver.let_time_pass(*this->app, 300ms);
      (void)this->run_until([&] { return log->taken().size() >= want; });
    } else {
      ASSERT_TRUE(this->run_until([&] { return log->taken().size() >= want; }));
    }
    EXPECT_EQ(log->taken(), c.want);
    EXPECT_EQ(log->count("frame"), 0u) << "the first frame is reported once per view";
    this->builder.reset();
    this->app = nullptr;
  }
}

TYPED_TEST(ShellContract, WebViewNavigateAdmitsOnlyAddressesFromWorkers) {
  this->builder->setup(create_windows({"main"}));
  ASSERT_NE(this->build(), nullptr);
  shell::WebView* view = this->app->web_view("main");
  ASSERT_NE(view, nullptr);
  struct Case {
    const char* url;
    const char* error;  // nullptr: loads
  } cases[] = {
      {"", "navigate: not an address: \"\""},
      {"index.html", "navigate: not an address: \"index.html\""},
      {"javascript:alert(1)", "navigate: a script address is not loaded"},
      {"JavaScript:alert(1)", "navigate: a script address is not loaded"},
      {"about:blank", nullptr},
      {"zelvio://app/index.html", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto s = this->on_worker([&] { return view->navigate(c.url); });
    EXPECT_EQ(error_text(s), c.error ? c.error : "<succeeded>");
  }
}

TYPED_TEST(ShellContract, WebViewZoomRefusesNonNumbersAndActsFromAnyThread) {
  this->builder->setup(create_windows({"main"}));
  ASSERT_NE(this->build(), nullptr);
  shell::WebView* view = this->app->web_view("main");
  ASSERT_NE(view, nullptr);
  struct Case {
    double level;
    bool ok;
  } cases[] = {
      {1.0, true},           {0.5, true},
      {3.0, true},           {0.0, true},  // clamped up to the smallest level
      {100.0, true},                       // clamped down to the largest
      {std::nan(""), false}, {std::numeric_limits<double>::infinity(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    const std::string want = c.ok ? "<succeeded>" : "zoom level is not a finite number";
    EXPECT_EQ(error_text(view->set_zoom(c.level)), want);
    EXPECT_EQ(error_text(this->on_worker([&] { return view->set_zoom(c.level); })), want);
  }
}

TYPED_TEST(ShellContract, WebViewScriptsRunFromAnyThreadUntilTheLoopStops) {
  this->builder->setup(create_windows({"main"}));
  ASSERT_NE(this->build(), nullptr);
  shell::App& app = *this->app;
  shell::WebView* view = app.web_view("main");
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->evaluate_script("1").ok());
  EXPECT_TRUE(this->on_worker([&] { return view->evaluate_script("2"); }).ok());
  const int code = this->builder->run([](shell::App& a, shell::RunEvent& ev) {
    if (ev.kind == shell::RunEvent::Kind::Ready) a.request_exit(0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(error_text(this->on_worker([&] { return view->evaluate_script("3"); })),
            shell::kLoopStopped);
}

// ---------------------------------------------------------------- desktop calls
//
// Some effects can only be seen through the desktop around the backend: the driver shows them
// where it can (driver capabilities, answered as a value), and says why it cannot otherwise.
// A case whose observation the driver cannot make still checks all the rest and then reports
// itself skipped with the driver's reasons: it never passes without having looked.

namespace {

// The reasons a case could not look at some of what it covers, reported at its end.
struct Unobserved {
  std::vector<std::string> reasons;
  void add(const std::string& what, const std::string& why) {
    reasons.push_back(what + ": " + why);
  }
  std::string text() const {
    std::string out;
    for (const auto& r : reasons) out += (out.empty() ? "" : "; ") + r;
    return out;
  }
};
#define CONTRACT_SKIP_UNOBSERVED(u)                                                           \
  do {                                                                                        \
    if (!(u).reasons.empty()) GTEST_SKIP() << "not observed on this backend: " << (u).text(); \
  } while (false)

// A folder of files for one case (a scratch folder), removed again when the case ends.
class CaseFolder : public test_support::ScratchFolder {
 public:
  explicit CaseFolder(const std::string& name) : ScratchFolder("zelvio-contract-" + name) {}
  // The UTF-8 text of a path inside.
  std::string text(const std::filesystem::path& inside) const {
    return shell::utf8_of(*this / inside);
  }
  std::string file(const std::filesystem::path& inside, const std::string& content = "saved\n") {
    const auto p = *this / inside;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return shell::utf8_of(p);
  }
};

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

shell::Plugin plugin_named(const std::string& name) {
  shell::Plugin p;
  p.name = name;
  return p;
}

}  // namespace

// open_file and show_in_folder take the same admission, before anything reaches the desktop,
// on every thread: only an absolute path to an existing regular file that is not a link.
TYPED_TEST(ShellContract, SavedFilesAloneAreOpenedOrShownInTheirFolder) {
  CaseFolder files("saved");
  const std::string saved = files.file(std::string("report") + ".zctest");
  std::filesystem::create_directories(files.path() / "folder");
  Unobserved unobserved;
  std::error_code link_error;
  std::filesystem::create_symlink(files.path() / "report.zctest", files.path() / "link.zctest",
                                  link_error);
  {
    auto bare = this->driver.make_builder();
    auto built = bare->build(this->driver.config());
    ASSERT_TRUE(built.ok()) << built.error();
    EXPECT_EQ(error_text((*built)->open_file(saved)), "the opener plug-in is not registered");
    EXPECT_EQ(error_text((*built)->show_in_folder(saved)), "the opener plug-in is not registered");
  }
  this->builder->plugin(plugin_named("opener"));
  ASSERT_NE(this->build(), nullptr);
  shell::App& app = *this->app;
  std::vector<std::string> refused = {
      files.text("folder"),                    // a folder
      files.text("missing.zctest"),            // nothing there
      files.text("folder/../report.zctest"),   // a step up, even to the saved file
      files.text("./report.zctest"),           // a step in place
      "report.zctest",                         // relative
      "",                                      // nothing
      "file://" + saved,                       // an address, even of the saved file
      "https://www.zelvio.com/report.zctest",  // an address
      std::string("/") + "report.zctest" + std::string(1, '\0'),  // a NUL inside
  };
#ifdef _WIN32
  // A path from the root of no drive: where it leads depends on the current drive.
  refused.push_back("\\report.zctest");
#endif
  if (link_error) {
    unobserved.add("a link to the saved file",
                   "no link could be made here: " + link_error.message());
  } else {
    refused.push_back(files.text("link.zctest"));
  }
  for (const auto& path : refused) {
    SCOPED_TRACE(path);
    const std::string want = "not a saved file: \"" + path + "\"";
    EXPECT_EQ(error_text(app.open_file(path)), want) << "on the loop thread";
    EXPECT_EQ(error_text(app.show_in_folder(path)), want) << "on the loop thread";
    EXPECT_EQ(this->on_worker([&] { return error_text(app.open_file(path)); }), want)
        << "from a worker";
    EXPECT_EQ(this->on_worker([&] { return error_text(app.show_in_folder(path)); }), want)
        << "from a worker";
  }
  CONTRACT_SKIP_UNOBSERVED(unobserved);
}

// What the admissions let through reaches the desktop (the default application, the file
// manager, the default browser), from the loop thread and from workers, and what they refused
// never does.
TYPED_TEST(ShellContract, AdmittedFilesAndAddressesReachTheDesktop) {
  CaseFolder files("opened");
  const std::string first = files.file("first.zctest");
  const std::string second = files.file("second.zctest");
  this->builder->plugin(plugin_named("opener"));
  ASSERT_NE(this->build(), nullptr);
  shell::App& app = *this->app;
  if (auto ready = this->driver.prepare_desktop(); !ready) GTEST_SKIP() << ready.error();
  EXPECT_FALSE(app.open_file(files.text("missing.zctest")).ok());
  EXPECT_EQ(error_text(app.open_file(first)), "<succeeded>");
  EXPECT_EQ(error_text(app.show_in_folder(first)), "<succeeded>");
  EXPECT_EQ(error_text(this->on_worker([&] { return app.open_file(second); })), "<succeeded>");
  EXPECT_EQ(error_text(this->on_worker([&] { return app.show_in_folder(second); })), "<succeeded>");
  EXPECT_FALSE(app.open_url("ftp://www.zelvio.com/refused").ok());
  EXPECT_TRUE(
      this->on_worker([&] { return app.open_url("https://www.zelvio.com/contract"); }).ok());
  auto handed = this->driver.handed_to_desktop(app);
  if (!handed) GTEST_SKIP() << "not observed on this backend: " << handed.error();
  const std::vector<std::string> want = {"open " + first, "show " + first, "open " + second,
                                         "show " + second, "url https://www.zelvio.com/contract"};
  // The desktop's programs take the files up in their own time.
  EXPECT_TRUE(this->run_until([&] {
    auto now = this->driver.handed_to_desktop(app);
    return now && now->size() >= want.size();
  }));
  this->driver.let_time_pass(app, 200ms);  // nothing more (a refused call) follows
  EXPECT_THAT(*this->driver.handed_to_desktop(app),
              UnorderedElementsAre(want[0], want[1], want[2], want[3], want[4]));
}

// The per-user folders: the data folder made and kept from everyone but the user, the others
// absolute; the same answers from any thread.
TYPED_TEST(ShellContract, FoldersAreAbsoluteAndTheDataFolderIsTheUsersAlone) {
  ASSERT_NE(this->build(), nullptr);
  shell::App& app = *this->app;
  Unobserved unobserved;
  auto data = app.app_data_dir();
  ASSERT_TRUE(data.ok()) << data.error();
  EXPECT_TRUE(shell::path_from_utf8(*data).is_absolute()) << *data;
  EXPECT_TRUE(std::filesystem::is_directory(shell::path_from_utf8(*data))) << *data;
  if (auto mine = this->driver.private_to_user(*data); !mine) {
    unobserved.add("the data folder's access", mine.error());
  } else {
    EXPECT_TRUE(*mine) << *data << " is open to others";
  }
  EXPECT_EQ(error_text(this->on_worker([&] { return app.app_data_dir(); })), "<succeeded>");
  EXPECT_EQ(*this->on_worker([&] { return app.app_data_dir(); }), *data);
  EXPECT_EQ(*app.app_data_dir(), *data) << "asked again";

  // The desktop may name no Downloads folder; the one it names is absolute.
  if (auto downloads = app.downloads_dir(); downloads.ok()) {
    EXPECT_TRUE(shell::path_from_utf8(*downloads).is_absolute()) << *downloads;
    EXPECT_EQ(*this->on_worker([&] { return app.downloads_dir(); }), *downloads);
  }
  const std::string temp = app.temp_dir();
  EXPECT_TRUE(shell::path_from_utf8(temp).is_absolute()) << temp;
  EXPECT_TRUE(std::filesystem::is_directory(shell::path_from_utf8(temp))) << temp;
  EXPECT_EQ(this->on_worker([&] { return app.temp_dir(); }), temp);
  CONTRACT_SKIP_UNOBSERVED(unobserved);
}

// A message box never holds the caller: shown from the loop thread, posted there from a
// worker, and never shown once the loop has stopped (no loop would draw it or take it away).
TYPED_TEST(ShellContract, MessageBoxesNeverWaitAndNeedTheLoop) {
  ASSERT_NE(this->build(), nullptr);
  shell::App& app = *this->app;
  auto shown = [&] {
    auto boxes = this->driver.message_boxes(app);
    return boxes ? *boxes : std::vector<std::string>{};
  };
  if (auto boxes = this->driver.message_boxes(app); !boxes)
    GTEST_SKIP() << "not observed on this backend: " << boxes.error();
  app.message_box("Contract box on the loop", "Shown without an owner.");
  ASSERT_TRUE(this->run_until([&] { return shown().size() == 1; }));
  EXPECT_THAT(shown(), ElementsAre("Contract box on the loop"));
  // The caller goes on while the first box is still open.
  this->on_worker([&] {
    app.message_box("Contract box from a worker", "Posted to the loop.");
    return 0;
  });
  ASSERT_TRUE(this->run_until([&] { return shown().size() == 2; }));
  EXPECT_THAT(shown(),
              UnorderedElementsAre("Contract box on the loop", "Contract box from a worker"));
  this->driver.dismiss_message_boxes(app);
  ASSERT_TRUE(this->run_until([&] { return shown().empty(); }));

  EXPECT_EQ(this->builder->run([](shell::App& a, shell::RunEvent& ev) {
    if (ev.kind == shell::RunEvent::Kind::Ready) a.request_exit(0);
  }),
            0);
  app.message_box("Contract box after the end", "On the loop thread.");
  this->on_worker([&] {
    app.message_box("Contract box after the end", "From a worker.");
    return 0;
  });
  this->driver.let_time_pass(app, 300ms);
  EXPECT_THAT(shown(), ElementsAre());
  this->driver.dismiss_message_boxes(app);
}

// The status-area host comes and goes under the icon: host_present follows from any thread,
// the icon's handler hears each change on the loop thread, and after the clean-up nothing is
// shown any more.
TYPED_TEST(ShellContract, TrayIconsFollowTheirStatusAreaHost) {
  ASSERT_NE(this->build(), nullptr);
  shell::App& app = *this->app;
  auto changes = std::make_shared<std::vector<std::string>>();
  shell::TraySpec spec;
  spec.id = "main-tray";
  spec.tooltip = "Zelvio Drive";
  spec.icon = shell::RgbaImage{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 255)};
  spec.on_host_change = [changes](shell::App& a, bool present) {
    changes->push_back(std::string(present ? "host" : "no host") +
                       (a.on_loop_thread() ? "" : " (off the loop)"));
  };
  auto made = app.create_tray(spec);
  ASSERT_TRUE(made.ok()) << made.error();
  shell::TrayIcon& icon = **made;
  Unobserved unobserved;
  const struct {
    const char* name;
    bool present;
  } steps[] = {{"a host is there", true}, {"the host goes", false}, {"the host comes back", true}};
  bool first = true;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const std::size_t before = changes->size();
    if (auto s = this->driver.set_tray_host(app, icon, step.present); !s) {
      unobserved.add(step.name, s.error());
      first = false;
      continue;
    }
    EXPECT_TRUE(this->run_until([&] {
      return icon.host_present() == step.present && (first || changes->size() > before);
    })) << "host_present "
        << icon.host_present();
    EXPECT_EQ(this->on_worker([&] { return icon.host_present(); }), step.present);
    // Whether the icon's first host was there before it or came after is the desktop's doing;
    // every later step is a change the handler hears.
    if (!first) {
      ASSERT_GT(changes->size(), before);
      EXPECT_EQ(changes->back(), step.present ? "host" : "no host");
    }
    first = false;
  }
  app.cleanup_before_exit();
  EXPECT_FALSE(icon.host_present());
  for (const auto& c : *changes) EXPECT_EQ(c.find("off the loop"), std::string::npos) << c;
  CONTRACT_SKIP_UNOBSERVED(unobserved);
}

// Where a download goes: the engine's suggested name cut to a plain last part inside the
// Downloads folder (or "download"), offered to the hook, which may send it elsewhere, and moved
// to a free name beside a file already there (the engine would delete that file).
TYPED_TEST(ShellContract, WebViewDownloadsLandInTheDownloadsFolderUnderFreeNames) {
  struct Seen {
    std::mutex m;
    std::vector<shell::DownloadEvent> events;
    std::optional<std::string> replace_with;
  };
  auto seen = std::make_shared<Seen>();
  this->builder->setup([seen](shell::App& a) -> shell::Status {
    shell::WindowSpec spec = window_spec("main");
    spec.hooks.on_download = [seen](shell::WebView&, shell::DownloadEvent& ev) {
      std::lock_guard lock(seen->m);
      seen->events.push_back(ev);  // as offered
      if (ev.kind == shell::DownloadEvent::Kind::Started && seen->replace_with)
        ev.destination = *seen->replace_with;
    };
    auto w = a.create_window(spec);
    if (!w) return shell::err(w.error());
    return {};
  });
  ASSERT_NE(this->build(), nullptr);
  shell::App& app = *this->app;
  shell::WebView* view = app.web_view("main");
  ASSERT_NE(view, nullptr);
  namespace fs = std::filesystem;
  auto named = app.downloads_dir();
  const fs::path folder = named.ok() ? shell::path_from_utf8(*named)
                                     : shell::path_from_utf8(shell::home_folder()) / "Downloads";
  const std::string taken_name =
      "contract-taken-" +
      std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
  fs::create_directories(folder);
  std::ofstream(folder / (taken_name + ".txt"), std::ios::binary) << "kept\n";
  CaseFolder elsewhere("download-elsewhere");

  struct Case {
    const char* name;
    std::string suggested;
    std::string proposed;  // the last part offered to the hook ("" : not checked: the engine's)
    std::optional<std::string> replace_with;
    std::string lands;  // where the file goes, in full
    // An empty name, "." or "..": only where the engine hands such a name on as sent (a real
    // engine may make one of its own from the address first; then only the folder is checked).
    bool as_sent = false;
  };
  const std::string stamp =
      std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
  const std::string plain = "contract-report-" + stamp + ".pdf";
  std::vector<Case> cases = {
      {"a plain name", plain, plain, std::nullopt, shell::utf8_of(folder / plain)},
      {"a name with steps up", "../../contract-up-" + stamp + ".txt",
       "contract-up-" + stamp + ".txt", std::nullopt,
       shell::utf8_of(folder / ("contract-up-" + stamp + ".txt"))},
      {"a name with backslashes", "..\\..\\contract-back-" + stamp + ".txt",
       "contract-back-" + stamp + ".txt", std::nullopt,
       shell::utf8_of(folder / ("contract-back-" + stamp + ".txt"))},
      {"a file already there", taken_name + ".txt", taken_name + ".txt", std::nullopt,
       shell::utf8_of(folder / (taken_name + " (1).txt"))},
      {"the hook sends it elsewhere", "contract-moved-" + stamp + ".bin",
       "contract-moved-" + stamp + ".bin", elsewhere.text("inner/chosen.bin"),
       elsewhere.text("inner/chosen.bin")},
  };
  for (const char* odd : {"", ".", ".."})
    cases.push_back({"an odd name", odd, "download", std::nullopt, "", true});
  std::vector<std::string> landed;  // removed at the end
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": \"" + c.suggested + "\"");
    {
      std::lock_guard lock(seen->m);
      seen->events.clear();
      seen->replace_with = c.replace_with;
    }
    auto answered = this->driver.download(app, *view, c.suggested);
    if (!answered) GTEST_SKIP() << "not observed on this backend: " << answered.error();
    std::string lands;
    if (*answered) {
      lands = **answered;
    } else {
      ASSERT_TRUE(this->run_until([&] {
        std::lock_guard lock(seen->m);
        return !seen->events.empty() &&
               seen->events.back().kind == shell::DownloadEvent::Kind::Finished;
      }));
      std::lock_guard lock(seen->m);
      EXPECT_TRUE(seen->events.back().success);
      lands = seen->events.back().destination.value_or("");
      EXPECT_TRUE(fs::is_regular_file(shell::path_from_utf8(lands))) << lands;
    }
    landed.push_back(lands);
    std::lock_guard lock(seen->m);
    ASSERT_FALSE(seen->events.empty());
    const auto& started = seen->events.front();
    EXPECT_EQ(started.kind, shell::DownloadEvent::Kind::Started);
    ASSERT_TRUE(started.destination.has_value());
    const fs::path offered = shell::path_from_utf8(*started.destination);
    EXPECT_EQ(offered.parent_path(), folder) << *started.destination;
    if (c.as_sent && !TypeParam::kOddNamesReachTheFrontAsSent) {
      EXPECT_EQ(shell::path_from_utf8(lands).parent_path(), folder) << lands;
      continue;
    }
    EXPECT_EQ(shell::utf8_of(offered.filename()), c.proposed);
    if (c.lands.empty()) {
      EXPECT_EQ(shell::path_from_utf8(lands), folder / "download") << lands;
    } else {
      EXPECT_EQ(shell::path_from_utf8(lands), shell::path_from_utf8(c.lands)) << lands;
    }
    if (c.replace_with) {
      EXPECT_TRUE(fs::is_directory(shell::path_from_utf8(*c.replace_with).parent_path()))
          << "the folder the hook chose was not made";
    }
  }
  EXPECT_EQ(read_text(folder / (taken_name + ".txt")), "kept\n")
      << "a file already there was touched";
  std::error_code ec;
  for (const auto& p : landed) fs::remove(shell::path_from_utf8(p), ec);
  fs::remove(folder / (taken_name + ".txt"), ec);
}

// ---------------------------------------------------------------- the application's own

TYPED_TEST(ShellContract, TheApplicationKeepsItsConfigurationArgumentsAndState) {
  const shell::BuildConfig config = this->driver.config();
  auto built = this->builder->build(config);
  ASSERT_TRUE(built.ok()) << built.error();
  shell::App& app = **built;
  this->app = &app;
  EXPECT_EQ(app.config().identifier, config.identifier);
  EXPECT_EQ(app.config().product_name, config.product_name);
  // The drivers launch the program without arguments; the program's own path is not one.
  EXPECT_THAT(app.args(), ElementsAre());

  // One value per type, replaced by the next of the same type, seen from any thread.
  EXPECT_EQ(app.state<int>(), nullptr);
  app.manage(std::make_shared<int>(1));
  app.manage(std::make_shared<std::string>("text"));
  app.manage(std::make_shared<int>(2));
  ASSERT_NE(app.state<int>(), nullptr);
  EXPECT_EQ(*app.state<int>(), 2);
  EXPECT_EQ(*this->on_worker([&] { return app.state<std::string>(); }), "text");
  EXPECT_EQ(app.state<double>(), nullptr);
}

TYPED_TEST(ShellContract, TheClockSleepsItsTimeUnlessStopped) {
  ASSERT_NE(this->build(), nullptr);
  shell::App& app = *this->app;
  shell::Clock& clock = app.clock();
  const auto start = clock.now();
  EXPECT_LE(start, clock.now());
  // After 2020 on every clock (the in-memory one starts in 2023).
  EXPECT_GT(clock.unix_seconds(), 1'600'000'000);

  std::atomic<int> slept{-1};
  std::thread sleeper([&] { slept = clock.sleep_for(50ms, std::stop_token{}) ? 1 : 0; });
  // Time passes on the application's clock until the sleep is over (virtual time moves only
  // when let pass; real time passes anyway).
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (slept.load() < 0 && std::chrono::steady_clock::now() < give_up) {
    this->driver.let_time_pass(app, 50ms);
    std::this_thread::yield();
  }
  sleeper.join();
  EXPECT_EQ(slept.load(), 1) << "a sleep that ran its time answers true";
  EXPECT_GE(clock.now() - start, 50ms);

  std::stop_source stop;
  std::atomic<int> stopped{-1};
  std::thread long_sleeper([&] { stopped = clock.sleep_for(1h, stop.get_token()) ? 1 : 0; });
  stop.request_stop();
  EXPECT_TRUE(this->run_until([&] { return stopped.load() >= 0; }));
  long_sleeper.join();
  EXPECT_EQ(stopped.load(), 0) << "a sleep ended by its stop answers false";
}

// What run_program waits for: the program's end with its status and, when asked, its output;
// at most the bound, and only until a stop. The in-memory shell starts no programs.
TYPED_TEST(ShellContract, ProgramsAreWaitedForWithinTheirBoundAndUntilAStop) {
  ASSERT_NE(this->build(), nullptr);
  shell::App& app = *this->app;
  auto echo = this->driver.echo_program();
  if (!echo) GTEST_SKIP() << "not observed on this backend: " << echo.error();
  shell::ProgramLimits capture;
  capture.capture_output = true;
  auto said = this->on_worker([&] { return app.run_program(echo->first, echo->second, capture); });
  ASSERT_TRUE(said.ok()) << said.error();
  EXPECT_EQ(said->status, 0);
  EXPECT_EQ(said->output.rfind("contract", 0), 0u) << said->output;
  auto quiet = this->on_worker([&] { return app.run_program(echo->first, echo->second, {}); });
  ASSERT_TRUE(quiet.ok()) << quiet.error();
  EXPECT_EQ(quiet->output, "") << "output kept without being asked for";

  auto waiting = this->driver.waiting_program();
  if (!waiting) GTEST_SKIP() << "not observed on this backend: " << waiting.error();
  shell::ProgramLimits bounded;
  bounded.bound = 1s;
  EXPECT_EQ(error_text(this->on_worker(
                [&] { return app.run_program(waiting->first, waiting->second, bounded); })),
            waiting->first + " did not finish within 1 s");
  std::stop_source stop;
  shell::ProgramLimits stoppable;
  stoppable.stop = stop.get_token();
  // Stopped from the loop a moment into the wait.
  ASSERT_TRUE(app.post_delayed([&stop] { stop.request_stop(); }, 200ms));
  EXPECT_EQ(error_text(this->on_worker(
                [&] { return app.run_program(waiting->first, waiting->second, stoppable); })),
            waiting->first + ": the wait was stopped");
}

TYPED_TEST(ShellContract, WebViewScriptResultsAnswerAsJsonTextFromWorkers) {
  this->builder->setup(create_windows({"main"}));
  ASSERT_NE(this->build(), nullptr);
  shell::WebView* view = this->app->web_view("main");
  ASSERT_NE(view, nullptr);
  // A script whose value is null: the one answer every engine here gives alike (the Windows
  // engine's stand-in answers null to every script).
  auto answer = this->on_worker([&] { return view->evaluate_script_result("null"); });
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "null");
}

// With its plug-in a notification is handed to the desktop's notification service, from the
// loop thread and from workers (carried to the loop), with or without actions.
TYPED_TEST(ShellContract, NotificationsReachTheServiceFromAnyThread) {
  this->builder->plugin(plugin_named("notification"));
  ASSERT_NE(this->build(), nullptr);
  shell::App& app = *this->app;
  if (auto ready = this->driver.prepare_notifications(); !ready) GTEST_SKIP() << ready.error();
  EXPECT_EQ(error_text(app.notify("Contract note on the loop", "First.")), "<succeeded>");
  EXPECT_EQ(error_text(this->on_worker([&] {
              return app.notify(shell::NotificationSpec{"Contract note from a worker",
                                                        "Second.",
                                                        {{"open", "Open"}},
                                                        [](const std::string&) {}});
            })),
            "<succeeded>");
  auto shown = this->driver.notifications_shown(app);
  if (!shown) GTEST_SKIP() << "not observed on this backend: " << shown.error();
  EXPECT_TRUE(this->run_until([&] {
    auto now = this->driver.notifications_shown(app);
    return now && now->size() >= 2;
  }));
  EXPECT_THAT(*this->driver.notifications_shown(app),
              ElementsAre("Contract note on the loop", "Contract note from a worker"));
}
