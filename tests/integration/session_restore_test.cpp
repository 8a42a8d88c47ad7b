// The session-restore task and the poll that follows it, on the fake shell with virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <numeric>

#include "support/session_world.h"
#include "webapp_base/session.h"

namespace {

using namespace session_test;
using std::chrono::milliseconds;

class SessionRestore : public SessionWorld {
 protected:
  void SetUp() override {
    SessionWorld::SetUp();
    init_settings();
  }
  void start() { ASSERT_TRUE(webapp::start_session_restore(*app, *main, kStartUrl).ok()); }
  bool opened() { return !view->navigations().empty(); }
  std::vector<milliseconds> sleeps() { return app->fake_clock().sleeps(); }
  // Drives until the poll has slept `periods` more times.
  void drive_polls(std::size_t periods) {
    const std::size_t target = sleeps().size() + periods;
    ASSERT_TRUE(
        drive([&] { return sleeps().size() >= target && app->fake_clock().sleepers() > 0; }));
  }
  void store(const std::vector<webapp::StoredCookie>& list) {
    write_file(cookie_file(), *webapp::serialise_cookies(list));
  }
};

TEST_F(SessionRestore, FirstStartOpensTheServiceAndWritesNothingUntilThereAreServiceCookies) {
  StderrCapture err;
  start();
  ASSERT_TRUE(drive([&] { return opened(); }));
  EXPECT_EQ(err.lines(), std::vector<std::string>{"[cookies] no persisted cookies"});
  EXPECT_EQ(sleeps().front(), milliseconds(50));
  EXPECT_EQ(view->navigations(), std::vector<std::string>{kStartUrl});

  view->set_jar({web_cookie("other", "1", "example.org")});
  drive_polls(2);
  EXPECT_FALSE(std::filesystem::exists(cookie_file()));
  EXPECT_EQ(sleeps().back(), webapp::kPollPeriod);

  view->set_jar({web_cookie("other", "1", "example.org"), sign_in_cookie("t")});
  drive_polls(2);
  auto saved = webapp::load_stored_cookies(cookie_file().string());
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), 1u);
  EXPECT_EQ((*saved)[0].value, "t");
}

TEST_F(SessionRestore, StoredSignInIsAppliedBeforeTheServiceOpens) {
  auto expired = stored_cookie("X-CORVANE-WEBAUTH-TOKEN", "secret");
  expired.expiration_date = 1;
  auto no_url = stored_cookie("pref", "1", "zelvio.com");
  no_url.url = "";
  store({expired, no_url});
  const std::string before = read_file(cookie_file());

  StderrCapture err;
  start();
  ASSERT_TRUE(drive([&] { return opened(); }));
  EXPECT_EQ(err.lines(),
            (std::vector<std::string>{"[cookies] applied 2 cookies from disk",
                                      "[cookies] restored persisted Corvane cookies"}));
  ASSERT_GE(sleeps().size(), 2u);
  EXPECT_EQ(sleeps()[0], milliseconds(50));
  EXPECT_EQ(sleeps()[1], milliseconds(300));
  auto jar = view->jar();
  ASSERT_EQ(jar.size(), 2u);
  EXPECT_EQ(jar[0].domain, ".zelvio.com");
  EXPECT_GT(*jar[0].expires, app->clock().unix_seconds());  // revived, not dropped
  EXPECT_EQ(jar[1].domain, ".zelvio.com");                  // bare domain made domain-wide

  // The restored set is the one on disk: the poll does not rewrite it.
  drive_polls(2);
  EXPECT_EQ(read_file(cookie_file()), before);
}

TEST_F(SessionRestore, SignInTheEngineDropsIsRetriedTenTimesThenTheServiceOpens) {
  store({stored_cookie("X-CORVANE-WEBAUTH-TOKEN", "secret"), stored_cookie("pref", "1")});
  view->refuse_cookie("X-CORVANE-WEBAUTH-TOKEN");
  StderrCapture err;
  start();
  ASSERT_TRUE(drive([&] { return opened(); }));
  EXPECT_EQ(err.lines(), std::vector<std::string>(10,
                                                  "[cookies] restore retry: auth cookies "
                                                  "missing in webview after restore"));
  auto s = sleeps();
  ASSERT_GE(s.size(), 10u);
  EXPECT_EQ(std::accumulate(s.begin(), s.begin() + 10, milliseconds(0)), milliseconds(31350));
  EXPECT_EQ(view->navigations(), std::vector<std::string>{kStartUrl});
  EXPECT_FALSE(webapp::session_state(*app)->cookie_sync_busy.load());
}

TEST_F(SessionRestore, ListWithoutSignInSkipsTheCheck) {
  store({stored_cookie("pref", "1")});
  view->refuse_cookie("pref");
  StderrCapture err;
  start();
  ASSERT_TRUE(drive([&] { return opened(); }));
  EXPECT_EQ(err.lines(),
            (std::vector<std::string>{"[cookies] applied 1 cookies from disk",
                                      "[cookies] restored persisted Corvane cookies"}));
}

TEST_F(SessionRestore, FailuresAreLoggedAndTheServiceStillOpens) {
  store({stored_cookie("X-CORVANE-WEBAUTH-TOKEN", "secret")});
  view->fail_set_cookies("no engine");
  view->fail_navigate("offline");
  StderrCapture err;
  start();
  // The failed navigation is logged after the attempt; the poll task starts after the log line.
  // The poll's period is one of the restore's own delays too: only a sleep after those counts.
  auto poll_asleep = [&] {
    auto sleeps = app->fake_clock().sleeps();
    if (sleeps.size() <= webapp::kRestoreDelays.size()) return false;
    return std::find(sleeps.begin() + webapp::kRestoreDelays.size(), sleeps.end(),
                     webapp::kPollPeriod) != sleeps.end();
  };
  ASSERT_TRUE(drive([&] { return opened() && poll_asleep(); }));
  auto lines = err.lines();
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "[cookies] restore retry: with_webview: no engine");
  EXPECT_EQ(lines[10], "[cookies] navigate after restore: offline");
}

TEST_F(SessionRestore, DamagedFileMeansNothingStored) {
  write_file(cookie_file(), "[{\"name\":");
  StderrCapture err;
  start();
  ASSERT_TRUE(drive([&] { return opened(); }));
  EXPECT_EQ(err.lines(), std::vector<std::string>{"[cookies] no persisted cookies"});
}

TEST_F(SessionRestore, UnresolvableDataFolderIsRetried) {
  app->set_app_data_dir(shell::Error{"no home"});
  StderrCapture err;
  start();
  ASSERT_TRUE(drive([&] { return opened(); }));
  EXPECT_EQ(err.lines(),
            std::vector<std::string>(10, "[cookies] restore retry: app_data_dir: no home"));
}

TEST_F(SessionRestore, PollSkipsWhileBusyRetriesFailedSavesAndEndsOnQuit) {
  start();
  ASSERT_TRUE(drive([&] { return opened(); }));
  view->set_jar({sign_in_cookie("t")});
  webapp::session_state(*app)->cookie_sync_busy.store(true);
  drive_polls(2);
  EXPECT_FALSE(std::filesystem::exists(cookie_file()));
  webapp::session_state(*app)->cookie_sync_busy.store(false);

  // The first save of the sign-in fails (a folder holds the file's name, so the rename is
  // refused); the next poll tries the same set again, and it lands once the disk takes it.
  std::filesystem::create_directory(cookie_file());
  for (int period = 0; period < 2; ++period) {
    StderrCapture err;
    drive_polls(1);
    auto lines = err.lines();
    ASSERT_EQ(lines.size(), 1u) << "period " << period;
    EXPECT_EQ(lines[0].rfind("[cookies] poll: rename: ", 0), 0u) << lines[0];
  }
  std::filesystem::remove(cookie_file());
  drive_polls(1);
  auto saved = webapp::load_stored_cookies(cookie_file().string());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->at(0).value, "t");

  view->fail_cookies("engine gone");
  view->set_jar({sign_in_cookie("t")});  // a reported change: the poll asks the engine again
  {
    StderrCapture err;
    drive_polls(1);
    EXPECT_EQ(err.lines().at(0), "[cookies] poll: cookies(): engine gone");
  }
  view->fail_cookies(std::nullopt);

  // An update installation that fails between two wake-ups: the flag is clear again when the
  // poll looks, and the poll goes on saving.
  set_quit_flag(true);
  set_quit_flag(false);
  view->set_jar({sign_in_cookie("t2")});
  drive_polls(1);
  EXPECT_EQ(webapp::load_stored_cookies(cookie_file().string())->at(0).value, "t2");

  set_quit_flag(true);
  app->fake_clock().advance(webapp::kPollPeriod);
  // The poll task itself ends (not just sleeps between two wake-ups).
  EXPECT_TRUE(drive([&] { return app->tasks().running() == 0; }));
  // Clearing the flag again (a failed update installation) does not bring the poll back.
  set_quit_flag(false);
  view->set_jar({sign_in_cookie("t3")});
  const auto count = sleeps().size();
  for (int period = 0; period < 4; ++period) app->fake_clock().advance(webapp::kPollPeriod);
  app->drain();
  EXPECT_EQ(sleeps().size(), count);
  EXPECT_EQ(webapp::load_stored_cookies(cookie_file().string())->at(0).value, "t2");
}

// The poll asks the engine for the cookies only when it reported a change since the last stored
// capture, and a change is still written within one period.
TEST_F(SessionRestore, PollAsksTheEngineOnlyAfterACookieChange) {
  start();
  ASSERT_TRUE(drive([&] { return opened(); }));
  // The first period always captures.
  for (int period = 0; period < 4 && view->cookies_calls() == 0; ++period) drive_polls(1);
  const std::size_t after_first = view->cookies_calls();
  ASSERT_GE(after_first, 1u);

  drive_polls(3);
  EXPECT_EQ(view->cookies_calls(), after_first) << "no change, no engine round trip";
  EXPECT_FALSE(std::filesystem::exists(cookie_file()));

  view->set_jar({sign_in_cookie("t")});
  drive_polls(1);
  EXPECT_EQ(view->cookies_calls(), after_first + 1);
  auto saved = webapp::load_stored_cookies(cookie_file().string());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->at(0).value, "t");

  // A change that comes while a restore or a sign-out holds the session is written in the
  // first free period; a change the capture missed is never taken as saved.
  view->set_jar({sign_in_cookie("t2")});
  webapp::session_state(*app)->cookie_sync_busy.store(true);
  drive_polls(2);
  webapp::session_state(*app)->cookie_sync_busy.store(false);
  EXPECT_EQ(webapp::load_stored_cookies(cookie_file().string())->at(0).value, "t");
  drive_polls(1);
  EXPECT_EQ(webapp::load_stored_cookies(cookie_file().string())->at(0).value, "t2");

  const std::size_t settled = view->cookies_calls();
  drive_polls(2);
  EXPECT_EQ(view->cookies_calls(), settled);
}

}  // namespace
