// Desktop notifications against a dbusmock notification service on a private session bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/files.h"
#include "engine/support/tray_support.h"
#include "shell/gtk/notification.h"
#include "webapp_base/downloads.h"

using namespace tray_test;
using shell::gtk::show_notification;

namespace {

// dbusmock logs each call as: Notify "<app>" <replaces> "<icon>" "<summary>" "<body>" ...
std::string notify_line(const std::string& app, const std::string& title, const std::string& body) {
  // The 0 and the empty quotes are fixed: a new notification that replaces none, with no icon. The
  // text ends right after the body, so a search for it matches whatever actions follow, and a
  // caller can append the action list to pin that down too.
  return "Notify \"" + app + "\" 0 \"\" \"" + title + "\" \"" + body + "\"";
}

TEST(Notification, NoServiceIsAnErrorThenAServiceThatAppearsGetsTheNotification) {
  // Nothing owns the notification name and nothing can be started for it.
  auto missing = show_notification("Zelvio Drive", "Zelvio Drive download complete",
                                   "photo.jpg saved to Downloads");
  // Checked first because the next statement reads the error, which exists only on failure.
  ASSERT_FALSE(missing.ok());
  // Only the bus name is looked for, so the rest of the message may change freely.
  EXPECT_NE(missing.error().find("org.freedesktop.Notifications"), std::string::npos)
      << missing.error();

  // The same process that just failed to send now gets a service. A failure remembered from the
  // first attempt would make the next call fail too.
  auto daemon =
      MockService::start({"--template", "notification_daemon"}, "org.freedesktop.Notifications",
                         work_dir() + "/notify-appears.log");
  ASSERT_NE(daemon, nullptr);
  auto shown = show_notification("Zelvio Drive", "Zelvio Drive download complete",
                                 "photo.jpg saved to Downloads");
  ASSERT_TRUE(shown.ok()) << shown.error();
  EXPECT_NE(daemon->log().find(notify_line("Zelvio Drive", "Zelvio Drive download complete",
                                           "photo.jpg saved to Downloads")),
            std::string::npos)
      << daemon->log();

  // The service goes away again: an error value, not a hang or a crash.
  daemon->stop();
  // Title and body are arbitrary here; only the failed result matters.
  EXPECT_FALSE(show_notification("Zelvio Drive", "t", "b").ok());
}

TEST(Notification, BodiesStayPlainTextWhateverTheServiceParses) {
  // Holds all three characters that matter to markup: both angle brackets and the ampersand.
  const std::string body = "Could not download a<b>&c.txt";
  // The default mock announces body-markup: the body must be escaped to show as written.
  {
    // The handle lives only in this block, so it is gone before the second service is started
    // under the same bus name.
    auto daemon =
        MockService::start({"--template", "notification_daemon"}, "org.freedesktop.Notifications",
                           work_dir() + "/notify-markup.log");
    ASSERT_NE(daemon, nullptr);
    ASSERT_TRUE(show_notification("Zelvio Drive", "Zelvio Drive download failed", body).ok());
    // Each special character is escaped exactly once. Replacing the brackets first and the
    // ampersand afterwards would escape the new entities again, and this search would fail.
    EXPECT_NE(daemon->log().find(notify_line("Zelvio Drive", "Zelvio Drive download failed",
                                             "Could not download a&lt;b&gt;&amp;c.txt")),
              std::string::npos)
        << daemon->log();
  }
  // A service without markup shows the body as it is.
  {
    // The parameter sets the capabilities to body alone, without body-markup. Both halves run in
    // one process, so a markup answer kept from the first service would leave the body escaped and
    // fail the search below.
    auto daemon = MockService::start(
        {"--template", "notification_daemon", "-p", R"({"capabilities": "body"})"},
        "org.freedesktop.Notifications", work_dir() + "/notify-plain.log");
    ASSERT_NE(daemon, nullptr);
    ASSERT_TRUE(show_notification("Zelvio Drive", "Zelvio Drive download failed", body).ok());
    EXPECT_NE(daemon->log().find(notify_line("Zelvio Drive", "Zelvio Drive download failed", body)),
              std::string::npos)
        << daemon->log();
  }
}

TEST(Notification, TheSenderNameFollowsTheCaller) {
  auto daemon =
      MockService::start({"--template", "notification_daemon"}, "org.freedesktop.Notifications",
                         work_dir() + "/notify-name.log");
  ASSERT_NE(daemon, nullptr);
  ASSERT_TRUE(show_notification("Zelvio Drive", "one", "first").ok());
  // A second sender in the same process: a name fixed by the first call would log this one under
  // "Zelvio Drive".
  ASSERT_TRUE(show_notification("Other Name", "two", "second").ok());
  EXPECT_NE(daemon->log().find(notify_line("Zelvio Drive", "one", "first")), std::string::npos);
  EXPECT_NE(daemon->log().find(notify_line("Other Name", "two", "second")), std::string::npos)
      << daemon->log();
}

TEST(Notification, ActionsReachTheirHandlerWhereTheServiceShowsThem) {
  // Each pair is the id handed to the handler, then the label the user sees.
  const std::vector<shell::NotificationAction> actions = {{"open", "Open"},
                                                          {"show", "Show in Folder"}};
  // The handler holds a reference to the caller's vector, so the vector must still exist whenever
  // a choice can arrive.
  auto notify = [&](std::vector<std::string>& chosen) {
    return show_notification(
        "Zelvio Drive", shell::NotificationSpec{
                            "Zelvio Drive download complete", "report.pdf saved to Downloads",
                            actions, [&chosen](const std::string& id) { chosen.push_back(id); }});
  };
  {
    auto daemon = MockService::start(
        {"--template", "notification_daemon", "-p", R"({"capabilities": "body actions"})"},
        "org.freedesktop.Notifications", work_dir() + "/notify-actions.log");
    ASSERT_NE(daemon, nullptr);
    EXPECT_TRUE(shell::gtk::notification_service_has_actions("Zelvio Drive"));
    std::vector<std::string> chosen;
    // This has to be the first notification the fresh service receives, since the signal sent
    // below names id 1.
    ASSERT_TRUE(notify(chosen).ok());
    // The pairs go over the bus as one flat list, id then label, in the order given: two actions
    // make four strings.
    EXPECT_NE(daemon->log().find("[\"open\", \"Open\", \"show\", \"Show in Folder\"]"),
              std::string::npos)
        << daemon->log();
    // The user picks "Show in Folder" on notification 1.
    ASSERT_EQ(
        std::system("gdbus call --session --dest org.freedesktop.Notifications --object-path "
                    "/org/freedesktop/Notifications --method org.freedesktop.DBus.Mock.EmitSignal "
                    "org.freedesktop.Notifications ActionInvoked us \"[<<uint32 1>>, <'show'>]\" "
                    ">/dev/null"),
        0);
    // A zero exit from gdbus says only that the mock accepted the call. The handler runs in this
    // process, so the test waits for its entry before comparing.
    EXPECT_TRUE(pump_until([&] { return !chosen.empty(); }));
    // Compares the whole vector: one call, with the id "show" and not the label.
    EXPECT_EQ(chosen, std::vector<std::string>{"show"});
  }
  {
    // Without "actions" the text alone is shown, and nothing can ever be chosen. (Dropping
    // them is the interface's rule, applied by App::notify for every backend.)
    auto daemon = MockService::start(
        {"--template", "notification_daemon", "-p", R"({"capabilities": "body"})"},
        "org.freedesktop.Notifications", work_dir() + "/notify-no-actions.log");
    ASSERT_NE(daemon, nullptr);
    EXPECT_FALSE(shell::gtk::notification_service_has_actions("Zelvio Drive"));
    // Laid out like main's arguments: a writable name and a closing null pointer. Being static,
    // they outlive the builder and the app.
    static char arg0[] = "notification-test";
    static char* argv[] = {arg0, nullptr};
    // Builds a whole app because show_notification, called directly as above, would bypass
    // App::notify.
    auto builder = shell::make_platform_builder(1, argv);
    shell::Plugin plugin;
    plugin.name = "notification";
    builder->plugin(plugin);
    shell::BuildConfig config;
    config.product_name = "Zelvio Drive";
    config.identifier = "com.zelvio.notification-test";
    auto app = builder->build(config);
    ASSERT_TRUE(app.ok()) << app.error();
    EXPECT_FALSE((*app)->notification_actions_supported());
    std::vector<std::string> chosen;
    // The spec still carries both actions and a handler; sending must succeed all the same.
    ASSERT_TRUE((*app)
                    ->notify(shell::NotificationSpec{
                        "Zelvio Drive download complete", "report.pdf saved to Downloads", actions,
                        [&chosen](const std::string& id) { chosen.push_back(id); }})
                    .ok());
    // The appended empty list must follow the body directly, so an action that slipped through
    // would break the match.
    EXPECT_NE(daemon->log().find(notify_line("Zelvio Drive", "Zelvio Drive download complete",
                                             "report.pdf saved to Downloads") +
                                 " []"),
              std::string::npos)
        << daemon->log();
  }
}

TEST(Notification, ADownloadIsAnnouncedInTheUsersLanguage) {
  auto daemon = MockService::start(
      {"--template", "notification_daemon", "-p", R"({"capabilities": "body actions"})"},
      "org.freedesktop.Notifications", work_dir() + "/notify-language.log");
  ASSERT_NE(daemon, nullptr);
  static char arg0[] = "notification-test";
  static char* argv[] = {arg0, nullptr};
  auto builder = shell::make_platform_builder(1, argv);
  shell::Plugin plugin;
  plugin.name = "notification";
  builder->plugin(plugin);
  shell::BuildConfig config;
  config.product_name = "Zelvio Drive";
  config.identifier = "com.zelvio.notification-language-test";
  // The Chinese texts expected below depend on this setting.
  config.language = shell::Language::named("zh_CN");
  auto app = builder->build(config);
  ASSERT_TRUE(app.ok()) << app.error();
  // The file name goes in as it is; the texts around it and the actions' labels are translated.
  // A real document, so that Open is offered beside Show in Folder.
  const std::filesystem::path dl = std::filesystem::path(work_dir()) / "dl-language";
  std::filesystem::create_directories(dl);
  // The extension and the leading bytes both say PDF.
  test_support::write_file(dl / "Bericht 2026.pdf", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  webapp::announce_download_result(**app, "Zelvio Drive", (dl / "Bericht 2026.pdf").string(), true,
                                   dl.string());
  EXPECT_TRUE(pump_until([&] { return daemon->log().find("Notify") != std::string::npos; }));
  // The folder on disk is named dl-language, yet the body is expected to show the translated word
  // for Downloads.
  EXPECT_NE(daemon->log().find(notify_line("Zelvio Drive", "Zelvio Drive 下载完成",
                                           "Bericht 2026.pdf 已保存到“下载”")),
            std::string::npos)
      << daemon->log();
  // Only the labels are translated. The ids stay the program's constants, so recognising a choice
  // does not depend on the language.
  EXPECT_NE(daemon->log().find(std::string("[\"") + webapp::kOpenAction + "\", \"打开\", \"" +
                               webapp::kShowInFolderAction + "\", \"在文件夹中显示\"]"),
            std::string::npos)
      << daemon->log();
  // A failure without a path has no file name to insert, so the translated word for "file" stands
  // in its place.
  webapp::announce_download_result(**app, "Zelvio Drive", std::nullopt, false, "/dl");
  // Waits for the failure text itself: the first announcement already put "Notify" in the log, so
  // waiting for that word would end at once.
  EXPECT_TRUE(pump_until([&] { return daemon->log().find("无法下载 文件") != std::string::npos; }))
      << daemon->log();
  // The wait matched part of the body only; this also checks the sender and the failure title.
  EXPECT_NE(
      daemon->log().find(notify_line("Zelvio Drive", "Zelvio Drive 下载失败", "无法下载 文件")),
      std::string::npos)
      << daemon->log();
}

}  // namespace
