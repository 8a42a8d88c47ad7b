// Sign-out, refresh, the hook-started tasks, the before-quit save and the exit persistence, on
// the fake shell with virtual time.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/session_world.h"
#include "tray_base/quit.h"
#include "webapp_base/host_preference.h"
#include "webapp_base/session.h"

namespace {

using namespace session_test;
using std::chrono::milliseconds;

// Runs sign-out, refresh, cookie saves, sign-in navigation and exit handling against the fake app,
// whose clock records each sleep. Work started by a tray action or a start_ function goes on in
// the background, so tests call drive() until a condition holds; run_ functions and direct saves
// are mostly called inside on_worker(). Outcomes are read from the cookie file, the view's jar and
// navigations, the stderr lines and the exit log. The cookie_sync_busy flag ties the paths
// together: while it is set, saves write nothing.
class SessionTasks : public SessionWorld {
 protected:
  void SetUp() override {
    SessionWorld::SetUp();
    init_settings();
  }
  // Reads the file again on each call, so it can serve as a drive() condition. Check that it holds
  // a value before using at(0).
  std::optional<std::vector<webapp::StoredCookie>> on_disk() {
    return webapp::load_stored_cookies(cookie_file().string());
  }
  // Matches one recorded sleep of exactly this length, at any position; two sleeps of 25 ms would
  // not count as 50.
  bool slept(milliseconds d) {
    auto s = app->fake_clock().sleeps();
    return std::find(s.begin(), s.end(), d) != s.end();
  }
};

TEST_F(SessionTasks, SignOutForgetsTheSignInEverywhereAndReopensTheService) {
  set_host_preference("www.zelvio.com.cn");
  // The preference and the shared start address are set separately because sign-out treats them
  // differently: it clears the first, yet still navigates to the second, hence the .cn address
  // expected below.
  app->state<webapp::SharedStartUrl>()->replace_host("www.zelvio.com.cn");
  view->set_jar({sign_in_cookie("s"), web_cookie("pref", "1", "account.corvane.com"),
                 web_cookie("elsewhere", "1", "example.org")});
  // Puts the sign-in on disk first, so the "[]" found later is the work of sign-out and not the
  // initial state.
  on_worker([&] { webapp::persist_main_cookies(*app); });
  ASSERT_TRUE(on_disk());

  webapp::on_tray_action(*app, "\"sign-out\"");
  ASSERT_TRUE(drive([&] { return main->visible(); }));
  EXPECT_EQ(read_file(cookie_file()), "[]");
  // The example.org cookie goes too: the single deletions cover the service's cookies, and
  // clearing the browsing data takes the rest.
  EXPECT_TRUE(view->jar().empty());
  EXPECT_EQ(host_preference(), "(absent)");
  EXPECT_EQ(view->navigations(), std::vector<std::string>{"https://www.zelvio.com.cn/zelviodrive"});
  EXPECT_TRUE(slept(milliseconds(50)));
  EXPECT_EQ(app->state<webapp::PersistedFingerprint>()->get(), "");
  EXPECT_FALSE(webapp::session_state(*app)->cookie_sync_busy.load());

  // Later saves store what the service sets after that; the sign-in guard no longer applies.
  view->set_jar({web_cookie("pref", "2", ".zelvio.com")});
  on_worker([&] { webapp::persist_main_cookies(*app); });
  ASSERT_TRUE(on_disk());
  EXPECT_EQ(on_disk()->at(0).value, "2");
}

TEST_F(SessionTasks, SignOutGoesOnPastFailures) {
  view->set_jar({sign_in_cookie("s"), web_cookie("elsewhere", "1", "example.org")});
  view->fail_delete_cookie("locked");
  view->fail_clear("busy");
  view->fail_navigate("offline");
  // Makes the step that writes the cookie file fail as well, so that four steps fail in one run.
  // The log lines below give their order: delete cookies, clear data, write the file, navigate.
  // The window must still be shown at the end.
  app->set_app_data_dir(shell::Error{"no home"});
  StderrCapture err;
  // The action comes without JSON quotes here and with them in the test above; both forms start a
  // sign-out.
  webapp::on_tray_action(*app, "sign-out");
  ASSERT_TRUE(drive([&] { return main->visible(); }));
  EXPECT_EQ(err.lines(), (std::vector<std::string>{
                             "[cookies] delete failed: locked",  // only the service's cookie
                             "[cookies] clear browsing data: busy",
                             "[cookies] sign out: app_data_dir: no home",
                             "[cookies] navigate after sign out: offline",
                         }));
}

TEST_F(SessionTasks, RefreshLoadsTheCurrentStartAddressOffTheLoopThread) {
  // Moves the start away from kStartUrl, so the recorded navigation shows that refresh reads the
  // shared address when it runs.
  app->state<webapp::SharedStartUrl>()->replace_host("www.zelvio.com.cn");
  webapp::on_tray_action(*app, "\"refresh\"");
  // The fake refuses navigations on the loop thread, so a recorded one ran on a worker.
  ASSERT_TRUE(drive([&] { return !view->navigations().empty(); }));
  EXPECT_EQ(view->navigations(), std::vector<std::string>{"https://www.zelvio.com.cn/zelviodrive"});
  webapp::on_tray_action(*app, "\"quit\"");
  webapp::on_tray_action(*app, "\"\"");
  EXPECT_EQ(view->navigations().size(), 1u);
}

TEST_F(SessionTasks, SaveOnLoadSavesOnlyWithASignIn) {
  // This cookie belongs to the service but is no sign-in, so nothing is written.
  view->set_jar({web_cookie("pref", "1", ".zelvio.com")});
  on_worker([&] { webapp::run_save_on_load(*app, "main"); });
  EXPECT_FALSE(std::filesystem::exists(cookie_file()));

  view->set_jar({web_cookie("pref", "1", ".zelvio.com"), sign_in_cookie("s")});
  webapp::start_save_on_load(*app, *view);
  ASSERT_TRUE(drive([&] { return on_disk().has_value(); }));
  // The sign-in is a condition for saving and not a filter: once it is there, the plain pref
  // cookie is stored as well.
  EXPECT_EQ(on_disk()->size(), 2u);

  view->fail_cookies("engine gone");
  StderrCapture err;
  on_worker([&] { webapp::run_save_on_load(*app, "main"); });
  EXPECT_EQ(err.lines(),
            std::vector<std::string>{"[cookies] save on auth: cookies(): engine gone"});
}

// The file is written from the records it can hold (UTF-8 texts): a sign-in cookie that is
// not UTF-8 would leave a file without a sign-in, so it does not replace a stored one.
TEST_F(SessionTasks, ASignInTheFileCannotHoldNeverReplacesAStoredSignIn) {
  view->set_jar({web_cookie("pref", "1", ".zelvio.com"), sign_in_cookie("stored")});
  on_worker([&] { EXPECT_TRUE(webapp::save_cookies(*app, *view).ok()); });
  ASSERT_TRUE(on_disk().has_value());
  ASSERT_EQ(on_disk()->size(), 2u);

  // The byte 0xff never occurs in valid UTF-8. The save reports success and logs nothing, and it
  // drops the whole capture: pref stays "1" on disk although the jar holds "2", so the old sign-in
  // is not mixed with newer cookies.
  view->set_jar({web_cookie("pref", "2", ".zelvio.com"), sign_in_cookie("new\xff")});
  {
    StderrCapture err;
    on_worker([&] { EXPECT_TRUE(webapp::save_cookies(*app, *view).ok()); });
    EXPECT_TRUE(err.lines().empty());
  }
  auto kept = on_disk();
  ASSERT_TRUE(kept.has_value());
  ASSERT_EQ(kept->size(), 2u);
  EXPECT_EQ((*kept)[0].value, "1");
  EXPECT_EQ((*kept)[1].value, "stored");

  // With a sign-in the file can hold beside it, the unwritable record alone is left out.
  auto with_both = web_cookie("other", "x\xff", ".zelvio.com");
  view->set_jar({web_cookie("pref", "3", ".zelvio.com"), sign_in_cookie("fresh"), with_both});
  StderrCapture err;
  on_worker([&] { EXPECT_TRUE(webapp::save_cookies(*app, *view).ok()); });
  EXPECT_EQ(err.lines(),
            std::vector<std::string>{"[cookies] skipped cookie other: not valid UTF-8"});
  ASSERT_EQ(on_disk()->size(), 2u);
  EXPECT_EQ((*on_disk())[1].value, "fresh");
}

TEST_F(SessionTasks, SavesStandAsideWhileBusy) {
  view->set_jar({sign_in_cookie("s")});
  webapp::session_state(*app)->cookie_sync_busy.store(true);
  on_worker([&] {
    // A skipped save also returns ok, so ok alone does not mean that a file was written.
    EXPECT_TRUE(webapp::save_cookies(*app, *view).ok());
    webapp::persist_main_cookies(*app);
    webapp::run_save_on_load(*app, "main");
  });
  EXPECT_FALSE(std::filesystem::exists(cookie_file()));
}

TEST_F(SessionTasks, SignInRedirectOnlyForASignedInUser) {
  // The redirect sleeps 200 ms before it acts, and without a sign-in cookie it ends with no
  // navigation.
  on_worker([&] { webapp::run_sign_in_redirect(*app, kStartUrl); });
  EXPECT_TRUE(view->navigations().empty());
  EXPECT_TRUE(slept(milliseconds(200)));

  view->set_jar({sign_in_cookie("s")});
  webapp::start_sign_in_redirect(*app, kStartUrl);
  ASSERT_TRUE(drive([&] { return !view->navigations().empty(); }));
  EXPECT_EQ(view->navigations(), std::vector<std::string>{kStartUrl});
}

TEST_F(SessionTasks, SignInWindowLoadsInTheMainView) {
  const std::string address = "https://account.corvane.com/signin?x=1";
  webapp::start_sign_in_window(*app, address);
  ASSERT_TRUE(drive([&] { return !view->navigations().empty(); }));
  EXPECT_EQ(view->navigations(), std::vector<std::string>{address});

  view->fail_navigate("refused");
  StderrCapture err;
  on_worker([&] { webapp::run_sign_in_window(*app, address); });
  EXPECT_EQ(err.lines(), std::vector<std::string>{"[cookies] navigate auth window: refused"});
}

TEST_F(SessionTasks, PersistMainCookiesLogsFailuresAndNeedsTheMainWindow) {
  view->fail_cookies("engine gone");
  {
    StderrCapture err;
    on_worker([&] { webapp::persist_main_cookies(*app); });
    EXPECT_EQ(err.lines(), std::vector<std::string>{"[cookies] persist: cookies(): engine gone"});
  }
  view->fail_cookies(std::nullopt);
  view->set_jar({sign_in_cookie("s")});
  // The jar holds a sign-in and reading cookies works again, so only the missing window can
  // explain why no file appears.
  ASSERT_TRUE(main->destroy().ok());
  on_worker([&] { webapp::persist_main_cookies(*app); });
  EXPECT_FALSE(std::filesystem::exists(cookie_file()));
}

class ExitPersistence : public SessionTasks {
 protected:
  void SetUp() override {
    SessionTasks::SetUp();
    app->set_run_event_handler([](shell::App& a, shell::RunEvent& ev) {
      // Passes on only exit requests, the kind for which the event's exit_request pointer is used.
      if (ev.kind == shell::RunEvent::Kind::ExitRequested) {
        webapp::exit_persistence(a, *ev.exit_request);
      }
    });
  }
};

TEST_F(ExitPersistence, ForeignExitRequestSavesFirstThenExitsWithZero) {
  view->set_jar({sign_in_cookie("s")});
  app->simulate_system_exit_request();
  // A second request while the save runs goes through at once.
  shell::ExitRequest second;
  webapp::exit_persistence(*app, second);
  EXPECT_FALSE(second.prevented);

  ASSERT_TRUE(drive([&] { return app->exit_code().has_value(); }));
  EXPECT_EQ(*app->exit_code(), 0);
  // The system request is held back while the save runs. The app then asks to exit with code 0,
  // and that second request passes.
  EXPECT_EQ(app->exit_log(),
            (std::vector<std::string>{"exit-requested(system)", "exit-prevented(system)",
                                      "exit-requested(0)", "exit(0)", "cleanup"}));
  EXPECT_TRUE(quit_flag());
  ASSERT_TRUE(on_disk());
  EXPECT_EQ(on_disk()->at(0).value, "s");
}

TEST_F(ExitPersistence, TrayQuitSavesOnceThroughTheHookAndTheExitGoesThrough) {
  tray::set_before_quit_hook(*app, [a = app] { webapp::persist_main_cookies(*a); });
  view->set_jar({sign_in_cookie("s")});
  // The before-quit hook does the save on this path, so the exit request that follows must not be
  // prevented to save again.
  tray::quit_application(*app);
  ASSERT_TRUE(drive([&] { return app->exit_code().has_value(); }));
  EXPECT_EQ(*app->exit_code(), 0);
  auto log = app->exit_log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "exit-prevented(0)"), 0) << log.size();
  EXPECT_EQ(on_disk()->at(0).value, "s");
  EXPECT_FALSE(webapp::session_state(*app)->exit_guard.load());  // no second save on "exit-persist"
}

TEST_F(ExitPersistence, RequestsPassWhenQuitting) {
  // With the quit flag already up, the request is let through and no save starts, which the
  // untouched exit guard shows.
  set_quit_flag(true);
  shell::ExitRequest req;
  webapp::exit_persistence(*app, req);
  EXPECT_FALSE(req.prevented);
  EXPECT_FALSE(webapp::session_state(*app)->exit_guard.load());  // no save was started
}

// Saves running at once (the poll, page loads, the exit paths) never write one set twice and never
// leave an older capture on disk after a newer one: each completed write (a rename onto
// cookies.json) is counted as the folder sees it.
TEST_F(SessionTasks, ConcurrentSavesWriteEachSetOnceAndTheNewestLast) {
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The temporary file's own event sits between two renames onto cookies.json, so the kernel
  // never merges them into one.
  ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_MOVED_FROM | IN_MOVED_TO), 0);
  auto writes = [&] {
    std::size_t n = 0;
    alignas(inotify_event) char buf[4096];
    for (ssize_t len; (len = ::read(watch, buf, sizeof buf)) > 0;) {
      for (char* p = buf; p < buf + len;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        if ((ev->mask & IN_MOVED_TO) && ev->len > 0 && std::string(ev->name) == "cookies.json") ++n;
        p += sizeof(inotify_event) + ev->len;
      }
    }
    return n;
  };
  auto run_savers = [&](const std::function<void()>& meanwhile) {
    std::atomic<bool> stop{false};
    std::atomic<int> stopped{0};
    std::vector<std::thread> savers;
    for (int i = 0; i < 6; ++i) {
      savers.emplace_back([&] {
        while (!stop) (void)webapp::save_cookies(*app, *view);
        ++stopped;
      });
    }
    meanwhile();
    stop = true;
    // A save that is under way waits for the loop to answer its engine calls.
    EXPECT_TRUE(drive([&] { return stopped.load() == 6; }));
    for (auto& t : savers) t.join();
  };

  view->set_jar({sign_in_cookie("s0")});
  run_savers([&] { ASSERT_TRUE(drive([&] { return on_disk().has_value(); })); });
  EXPECT_EQ(writes(), 1u);

  run_savers([&] {
    for (int round = 1; round <= 10; ++round) {
      const std::string value = "s" + std::to_string(round);
      view->set_jar({sign_in_cookie(value)});
      ASSERT_TRUE(drive([&] { return on_disk() && on_disk()->at(0).value == value; }))
          << "round " << round;
    }
  });
  EXPECT_EQ(writes(), 10u);
  EXPECT_EQ(on_disk()->at(0).value, "s10");
  ::close(watch);
}

// A save that captured the sign-in just before a sign-out must not write it back afterwards.
TEST_F(SessionTasks, SaveRacingSignOutNeverRestoresTheSignIn) {
  for (int round = 0; round < 30; ++round) {
    app->state<webapp::PersistedFingerprint>()->set("");
    view->set_jar({sign_in_cookie("s" + std::to_string(round))});
    std::atomic<bool> stop{false};
    std::atomic<bool> stopped{false};
    std::thread saver([&] {
      while (!stop) (void)webapp::save_cookies(*app, *view);
      stopped = true;
    });
    on_worker([&] { webapp::run_sign_out(*app, kStartUrl); });
    stop = true;
    // A save that is under way waits for the loop to answer its engine calls.
    EXPECT_TRUE(drive([&] { return stopped.load(); }));
    saver.join();
    auto left = on_disk();
    EXPECT_FALSE(left && webapp::holds_sign_in_cookie(*left)) << "round " << round;
  }
}

}  // namespace
