// The host preference against the tray module's settings and the cookie file.
#include <gtest/gtest.h>

#include "support/session_world.h"
#include "webapp_base/host_preference.h"

namespace {

using namespace session_test;

// Checks how the host stored under "zelvioHost" in the settings file picks the start address, and
// how following, saving and clearing that host change the file. Tests that need stored settings
// load them through init_settings() or settings() before calling the host functions. They then
// compare three views of the result: the preference held in memory, the raw file text and the
// shared start address.
class HostPreference : public SessionWorld {
 protected:
  void settings(const std::string& json) { init_settings(&json); }
  std::string choose() { return webapp::choose_start_url(*app, kStartUrl); }
  webapp::SharedStartUrl& shared() { return *app->state<webapp::SharedStartUrl>(); }
};

TEST_F(HostPreference, FreshStartWritesNothingUntilTheFirstServiceHost) {
  init_settings();
  EXPECT_EQ(choose(), kStartUrl);
  EXPECT_EQ(host_preference(), "(absent)");
  const std::string fresh = read_file(settings_file());
  EXPECT_EQ(fresh.find("zelvioHost"), std::string::npos);

  // Neither the account host nor the drive host counts as a service host here, so the file must
  // stay byte for byte as it was.
  webapp::follow_service_host(*app, shared(), "account.corvane.com");
  webapp::follow_service_host(*app, shared(), "drive.zelvio.com");
  EXPECT_EQ(host_preference(), "(absent)");
  EXPECT_EQ(read_file(settings_file()), fresh);
  webapp::follow_service_host(*app, shared(), "www.zelvio.com");
  EXPECT_EQ(host_preference(), "\"www.zelvio.com\"");
  EXPECT_EQ(read_file(settings_file()),
            "{\n  \"opacity\": 1.0,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": false,\n"
            "  \"zelvioHost\": \"www.zelvio.com\"\n}");
}

TEST_F(HostPreference, StoredValuesChooseTheStart) {
  struct Case {
    const char* settings;
    const char* start;
    const char* stored_after;
  } cases[] = {
      {R"({"zelvioHost": "ZELVIO.COM.CN"})", "https://www.zelvio.com.cn/zelviodrive",
       "\"www.zelvio.com.cn\""},
      {R"({"zelvioHost": "www.zelvio.com"})", kStartUrl, "\"www.zelvio.com\""},
      {R"({"zelvioHost": 5})", kStartUrl, "5"},
      {R"({"zelvioHost": "www.zelvio.com."})", kStartUrl, "\"www.zelvio.com.\""},
      {R"({"zelvioHost": "drive.zelvio.com"})", kStartUrl, "\"drive.zelvio.com\""},
  };
  for (const auto& c : cases) {
    settings(c.settings);
    EXPECT_EQ(choose(), c.start) << c.settings;
    EXPECT_EQ(host_preference(), c.stored_after) << c.settings;
  }
}

TEST_F(HostPreference, ChinaSignInInTheCookieFileWinsOverTheStoredHost) {
  settings(R"({"zelvioHost": "www.zelvio.com"})");
  // The sign-in cookie's .corvane.com.cn domain decides the host, and the choice is also written
  // over the stored global one.
  write_file(cookie_file(), *webapp::serialise_cookies({stored_cookie("X-CORVANE-WEBAUTH-TOKEN",
                                                                      "s", ".corvane.com.cn")}));
  EXPECT_EQ(choose(), "https://www.zelvio.com.cn/zelviodrive");
  EXPECT_EQ(host_preference(), "\"www.zelvio.com.cn\"");
}

TEST_F(HostPreference, UnparsableProductAddressFallsBackToTheGlobalHost) {
  init_settings();
  // With no address to take a path from, the result is the bare root, without /zelviodrive.
  EXPECT_EQ(webapp::choose_start_url(*app, "not an address"), "https://www.zelvio.com/");
}

TEST_F(HostPreference, FollowingMovesTheStartAddressAndWritesOnlyChanges) {
  init_settings();
  webapp::follow_service_host(*app, shared(), "ZELVIO.com.cn");
  EXPECT_EQ(shared().get(), "https://www.zelvio.com.cn/zelviodrive");
  EXPECT_EQ(host_preference(), "\"www.zelvio.com.cn\"");
  // A real save would replace this text, so finding it intact shows that following the host
  // already held does not touch the file.
  write_file(settings_file(), "marker");
  webapp::follow_service_host(*app, shared(), "www.zelvio.com.cn");
  EXPECT_EQ(read_file(settings_file()), "marker");

  webapp::clear_host_preference(*app);
  EXPECT_EQ(host_preference(), "(absent)");
  // Removing a host that is present is a change, so the file is written again from memory and the
  // marker goes.
  EXPECT_NE(read_file(settings_file()), "marker");
  write_file(settings_file(), "marker");
  webapp::clear_host_preference(*app);  // already absent: nothing written
  EXPECT_EQ(read_file(settings_file()), "marker");
  EXPECT_EQ(shared().get(), "https://www.zelvio.com.cn/zelviodrive");  // never reset
}

TEST_F(HostPreference, SaveFailureIsLoggedAndKeptInMemory) {
  init_settings();
  std::filesystem::remove(settings_file());
  std::filesystem::create_directory(settings_file());  // a folder where the file should be
  StderrCapture err;
  webapp::save_host_preference(*app, "zelvio.com");
  // Clearing an absent host writes nothing, so a logged failure here also shows that the failed
  // save had kept the host in memory.
  webapp::clear_host_preference(*app);
  auto lines = err.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("[zelvio] save host preference: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("[zelvio] clear host preference: ", 0), 0u) << lines[1];
  EXPECT_EQ(host_preference(), "(absent)");
}

TEST_F(HostPreference, WithoutTheTrayModuleNothingIsStored) {
  // No tray state registered: the preference operations do nothing, the start still works.
  webapp::save_host_preference(*app, "zelvio.com");
  // Following still moves the shared address, but no host is stored, so choose() below returns the
  // default.
  webapp::follow_service_host(*app, shared(), "zelvio.com.cn");
  webapp::clear_host_preference(*app);
  EXPECT_EQ(shared().get(), "https://www.zelvio.com.cn/zelviodrive");
  EXPECT_EQ(choose(), kStartUrl);
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

}  // namespace
