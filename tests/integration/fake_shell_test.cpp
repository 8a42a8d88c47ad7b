// The fake desktop's own promises, which the sequence tests of every module rely on.
#include "shell/fake/fake_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "base/i18n.h"
#include "base/thread.h"
#include "shell/seam/backend_rules.h"

namespace {

using namespace std::chrono_literals;
using shell::fake::FakeApp;
using shell::fake::FakeBuilder;

TEST(FakeShell, PostQueuesUntilTheLoopRunsAndRefusesAfterExit) {
  FakeApp app;
  std::vector<int> order;
  ASSERT_TRUE(app.post([&] {
    order.push_back(1);
    // Queued from inside a closure: run_pending leaves it for the next round, drain runs it.
    app.post([&] { order.push_back(3); });
  }));
  app.post([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(app.run_pending(), 2u);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(app.drain(), 1u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

  // A closure posted by a worker runs on the loop thread.
  std::atomic<bool> ran_on_loop{false};
  ASSERT_TRUE(app.tasks()
                  .start("poster", [&] { app.post([&] { ran_on_loop = app.on_loop_thread(); }); })
                  .ok());
  EXPECT_TRUE(app.pump_until([&] { return ran_on_loop.load(); }));

  // Delivered through the loop, like every exit request.
  app.request_exit(4);
  EXPECT_FALSE(app.exit_code());
  app.drain();
  EXPECT_EQ(app.exit_code(), 4);
  EXPECT_FALSE(app.post([] {}));
}

TEST(FakeShell, ExitRequestCanBePreventedByTheRunCallback) {
  FakeBuilder builder;
  int setups = 0;
  builder.setup([&](shell::App& a) {
    ++setups;
    EXPECT_TRUE(a.on_loop_thread());
    return shell::Status{};
  });
  auto app = builder.build({});
  ASSERT_TRUE(app.ok());
  EXPECT_EQ(setups, 1);
  int asked = 0;
  builder.app()->set_run_event_handler([&](shell::App&, shell::RunEvent& ev) {
    if (ev.kind != shell::RunEvent::Kind::ExitRequested) return;
    if (++asked == 1) ev.exit_request->prevent_exit();
  });
  // From a worker the request travels through the loop.
  std::thread([&] { (*app)->request_exit(0); }).join();
  EXPECT_TRUE(builder.app()->exit_log().empty());
  builder.app()->drain();
  EXPECT_EQ(builder.app()->exit_log(),
            (std::vector<std::string>{"exit-requested(0)", "exit-prevented(0)"}));
  EXPECT_FALSE(builder.app()->exit_code());
  (*app)->request_exit(0);
  builder.app()->drain();
  EXPECT_EQ(builder.app()->exit_code(), 0);
  EXPECT_EQ(asked, 2);
}

TEST(FakeShell, SetupErrorAndExitProcessAreObservable) {
  FakeBuilder failing;
  failing.setup([](shell::App&) -> shell::Status { return shell::err("no window"); });
  auto r = failing.build({});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no window");

  FakeApp app;
  app.post([&] { app.exit_process(7); });
  app.post([] { ADD_FAILURE() << "ran after the process ended"; });
  app.drain();
  EXPECT_EQ(app.exit_code(), 7);
  EXPECT_TRUE(app.loop_stopped());

  // On a task the calling task ends there and never comes back.
  FakeApp other;
  std::atomic<bool> returned{false};
  ASSERT_TRUE(other.tasks()
                  .start("ender",
                         [&] {
                           other.exit_process(3);
                           returned = true;
                         })
                  .ok());
  EXPECT_TRUE(other.pump_until([&] { return other.exit_code().has_value(); }));
  EXPECT_TRUE(other.tasks().join(std::chrono::seconds(10)));
  EXPECT_EQ(other.exit_code(), 3);
  EXPECT_FALSE(returned.load());
}

// The hop to the loop is a real one: a worker's call waits in the queue until the loop thread
// turns, and runs there; a call on the loop thread runs at once.
TEST(FakeShell, AWorkersCallIsCarriedToTheLoopAndRunsWhenItTurns) {
  FakeApp app;
  auto made = app.create_window(shell::WindowSpec{});
  ASSERT_TRUE(made.ok());
  shell::Window& window = **made;
  auto* fake = app.fake_window("main");
  ASSERT_TRUE(window.show().ok());
  EXPECT_EQ(fake->log(), std::vector<std::string>{"show"});

  auto queued = [&](std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (app.queued() < n && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return app.queued() == n;
  };
  std::atomic<bool> answered{false};
  shell::Status hidden = shell::err("not answered");
  std::thread worker([&] {
    hidden = window.hide();
    answered = true;
  });
  ASSERT_TRUE(queued(1));
  EXPECT_FALSE(answered.load());
  EXPECT_EQ(fake->log(), std::vector<std::string>{"show"});
  EXPECT_EQ(app.run_pending(), 1u);
  worker.join();
  EXPECT_TRUE(hidden.ok()) << hidden.error();
  EXPECT_EQ(fake->log(), (std::vector<std::string>{"show", "hide"}));
  EXPECT_EQ(fake->off_loop_log(), std::vector<std::string>{"hide"});

  // A call still queued when the loop stops is answered that it stopped, and never runs.
  app.request_exit(0);
  shell::Status late = shell::err("not answered");
  std::thread waiting([&] { late = window.present(); });
  ASSERT_TRUE(queued(2));
  app.drain();
  waiting.join();
  EXPECT_EQ(late.error(), shell::kLoopStopped);
  const auto log = fake->log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "present"), 0);
}

// Every path of an exit moves one state forward; a step already taken is not taken again.
TEST(FakeShell, TheExitGoesThroughItsStagesOnce) {
  using shell::ExitStage;
  struct Case {
    const char* name;
    std::function<void(FakeApp&)> act;
    ExitStage stage;
    std::vector<std::string> log;
  } cases[] = {
      {"an exit request that goes ahead",
       [](FakeApp& a) {
         a.request_exit(2);
         a.drain();
       },
       ExitStage::RunEnded,
       {"exit-requested(2)", "exit(2)", "cleanup"}},
      {"a Quit, a second one, then its exit",
       [](FakeApp& a) {
         EXPECT_TRUE(a.begin_quit());
         EXPECT_FALSE(a.begin_quit());
         EXPECT_EQ(a.exit_stage(), ExitStage::Quitting);
         a.request_exit(0);
         a.drain();
         EXPECT_FALSE(a.begin_quit());
       },
       ExitStage::RunEnded,
       {"exit-requested(0)", "exit(0)", "cleanup"}},
      {"a request made while the run ends is left to the run",
       [](FakeApp& a) {
         a.set_run_event_handler([](shell::App& app, shell::RunEvent& ev) {
           if (ev.kind == shell::RunEvent::Kind::Exit) app.request_exit(9);
         });
         a.request_exit(2);
         a.drain();
       },
       ExitStage::RunEnded,
       {"exit-requested(2)", "exit(2)", "cleanup"}},
      {"the process ended from a task",
       [](FakeApp& a) {
         ASSERT_TRUE(a.tasks().start("ender", [&a] { a.exit_process(3); }).ok());
         EXPECT_TRUE(a.pump_until([&] { return a.exit_code().has_value(); }));
       },
       ExitStage::CleanedUp,
       {"cleanup", "exit_process(3)"}},
      {"a clean-up on the loop, then a request no loop delivers",
       [](FakeApp& a) {
         a.cleanup_before_exit();
         a.cleanup_before_exit();
         a.request_exit(5);
       },
       ExitStage::CleanedUp,
       {"cleanup", "exit-requested-after-end(5)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp app;
    EXPECT_EQ(app.exit_stage(), ExitStage::Running);
    c.act(app);
    EXPECT_EQ(app.exit_stage(), c.stage);
    EXPECT_EQ(app.exit_log(), c.log);
  }
}

TEST(FakeShell, ClockSleepsAreVirtual) {
  FakeApp app;
  auto& clock = app.fake_clock();
  const auto t0 = clock.now();
  const auto u0 = clock.unix_seconds();
  clock.sleep_for(31s);  // returns at once
  EXPECT_EQ(clock.now() - t0, 31s);
  EXPECT_EQ(clock.unix_seconds() - u0, 31);
  clock.set_unix_seconds(1000);
  EXPECT_EQ(clock.unix_seconds(), 1000);

  // Manual mode: a sleeper waits until the test moves time past its end.
  clock.set_manual(true);
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.sleep_for(150ms);
    woke = true;
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(149ms);
  EXPECT_FALSE(woke.load());
  clock.advance(1ms);
  sleeper.join();
  EXPECT_TRUE(woke.load());
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{31s, 150ms}));
}

TEST(FakeShell, SetCookiesRunsOnTheLoopAndHonoursTheKnobs) {
  FakeApp app;
  shell::WindowSpec spec;
  auto w = app.create_window(spec);
  ASSERT_TRUE(w.ok());
  auto* view = &app.fake_window("main")->fake_view();
  ASSERT_NE(view, nullptr);
  view->refuse_cookie("dropped");
  view->fail_create_cookie("bad", "no name");
  view->fail_add_cookie("rejected", "full");
  // Worker-only calls refuse the loop thread.
  EXPECT_FALSE(view->cookies().ok());
  auto on_loop = view->set_cookies({}, std::chrono::seconds(20));
  EXPECT_EQ(on_loop.failure, shell::CookieWriteAnswer::Failure::NotStarted);
  EXPECT_EQ(on_loop.reason, "set_cookies: called on the event-loop thread");

  auto write = [](const char* name) {
    shell::CookieWrite c;
    c.name = name;
    c.value = "v";
    c.domain = ".zelvio.com";
    c.path = "/";
    c.expires = 2e9;
    return c;
  };
  shell::CookieWriteAnswer answer;
  std::atomic<bool> answered{false};
  std::thread worker([&] {
    answer = view->set_cookies({write("kept"), write("dropped"), write("bad"), write("rejected")},
                               std::chrono::seconds(20));
    answered = true;
  });
  ASSERT_TRUE(app.pump_until([&] { return answered.load(); }));
  worker.join();
  ASSERT_FALSE(answer.failure) << answer.reason;
  ASSERT_EQ(answer.outcomes.size(), 4u);
  EXPECT_TRUE(answer.outcomes[0].written());
  EXPECT_TRUE(answer.outcomes[1].written());  // refused silently, as the engine does
  EXPECT_EQ(answer.outcomes[2].failed_step, shell::CookieWriteStep::Create);
  EXPECT_EQ(answer.outcomes[2].error, "no name");
  EXPECT_EQ(answer.outcomes[3].failed_step, shell::CookieWriteStep::Add);
  EXPECT_EQ(answer.outcomes[3].error, "full");
  ASSERT_EQ(view->jar().size(), 1u);
  EXPECT_EQ(view->jar()[0].name, "kept");
  auto steps = view->cookie_write_steps();
  ASSERT_EQ(steps.size(), 19u);
  EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 6),
            (std::vector<std::string>{"create(kept)", "set_expires(kept,2e+09)",
                                      "set_http_only(kept,false)", "set_secure(kept,true)",
                                      "set_same_site(kept,lax)", "add(kept)"}));
  EXPECT_EQ(std::vector<std::string>(steps.begin() + 11, steps.begin() + 14),
            (std::vector<std::string>{"add(dropped)", "create(bad)", "create(rejected)"}));
  EXPECT_EQ(steps.back(), "add(rejected)");
  // The opener admits addresses only with its plug-in registered, and records them.
  EXPECT_FALSE(app.open_url("HTTPS://zelvio.com").ok());
  app.add_plugin(shell::Plugin{"opener", {}, {}});
  EXPECT_FALSE(app.open_url("file:///etc/passwd").ok());
  EXPECT_TRUE(app.open_url("HTTPS://zelvio.com").ok());
  EXPECT_EQ(app.opened_urls(), std::vector<std::string>{"HTTPS://zelvio.com"});
}

// A list handed over to a loop that stops before taking it up was never answered (it is not an
// engine that could not be reached): the loop's end reaches the waiting worker as its own kind.
TEST(FakeShell, SetCookiesHandedOverWhenTheLoopStopsHasNoAnswer) {
  FakeApp app;
  ASSERT_TRUE(app.create_window(shell::WindowSpec{}).ok());
  auto* view = &app.fake_window("main")->fake_view();
  // Queued first, so the loop stops before the list's turn comes.
  app.request_exit(0);
  const std::size_t queued = app.queued();
  shell::CookieWriteAnswer answer;
  std::thread worker([&] { answer = view->set_cookies({shell::CookieWrite{}}, 20s); });
  while (app.queued() == queued) std::this_thread::yield();
  app.drain();
  worker.join();
  ASSERT_TRUE(app.loop_stopped());
  EXPECT_EQ(answer.failure, shell::CookieWriteAnswer::Failure::NoAnswer);
  EXPECT_EQ(answer.reason, shell::kLoopStopped);
  EXPECT_EQ(view->set_cookies_calls(), 0u);
}

// The error page stands in for a failed load from the web only, in the user's language; a load
// cut short by a newer one, and a failing address of the program's own or of the disk, leave
// the view as it is. Each failure is reported as a finished load first.
TEST(FakeShell, AFailedLoadShowsTheErrorPageForAPageFromTheWebOnly) {
  shell::BuildConfig config;
  config.language = shell::Language::named("de");
  FakeApp app(config);
  std::vector<std::string> events;
  shell::WindowSpec spec;
  spec.hooks.on_page_load = [&](shell::WebView&, const std::string& url, shell::PageLoadEvent e) {
    if (e == shell::PageLoadEvent::Finished) events.push_back("finished " + url);
  };
  spec.hooks.on_load_failed = [&](shell::WebView&, const shell::LoadFailure& f) {
    events.push_back("failed " + f.url + " " + f.reason);
  };
  ASSERT_TRUE(app.create_window(spec).ok());
  auto& view = app.fake_window("main")->fake_view();

  using Kind = shell::LoadFailure::Kind;
  const std::string slow = "The server took too long to answer.";
  struct Case {
    shell::LoadFailure failure;
    bool shown;
  };
  const Case cases[] = {
      {{Kind::Unreachable, "https://www.zelvio.test/drive", slow}, true},
      {{Kind::NotSecure, "http://www.zelvio.test/", "not secure"}, true},
      {{Kind::Unreachable, "HTTPS://www.zelvio.test/upper", slow}, true},
      {{Kind::Cancelled, "https://www.zelvio.test/newer", ""}, false},
      {{Kind::Unreachable, "zelvio://app/missing.html", slow}, false},
      {{Kind::Unreachable, "file:///tmp/page.html", slow}, false},
      {{Kind::Unreachable, "no address", slow}, false},
  };
  for (const Case& c : cases) {
    events.clear();
    view.fire_load_failure(c.failure);
    std::vector<std::string> expected{"finished " + c.failure.url};
    if (c.shown) {
      expected.push_back("failed " + c.failure.url + " " + c.failure.reason);
      EXPECT_EQ(view.url(), shell::error_page_address(c.failure, config.language)) << c.failure.url;
    } else {
      EXPECT_EQ(view.url(), c.failure.url);
    }
    EXPECT_EQ(events, expected) << c.failure.url;
  }
  // The reason is shown in the user's language.
  view.fire_load_failure(cases[0].failure);
  EXPECT_NE(view.url().find("reason=Der%20Server"), std::string::npos) << view.url();
}

}  // namespace
