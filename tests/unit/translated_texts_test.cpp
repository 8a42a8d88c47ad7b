// The texts the modules show, under English (exactly as they have always read) and under other
// languages: the tray menu, the download notification and tooltip, the command line's help,
// the chrome bar's names and the built-in pages.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/build_config.h"
#include "app/command_line.h"
#include "tray_base/tray.h"
#include "webapp_base/downloads.h"
#include "webapp_base/page_scripts.h"

namespace {

using shell::Language;

// Keeps just the labels, in menu order. A separator has an empty label, so each "" in the expected
// lists below stands for one.
std::vector<std::string> labels(const shell::Menu& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu) out.push_back(item.label);
  return out;
}

// One fixed product menu in which only the language varies, so any difference between two results
// comes from translation. The hide and always-on-top items are switched off, which leaves
// start-minimised as the only check item.
tray::TrayMenuModel product_menu(const Language& lang) {
  tray::TrayMenuModel m;
  m.app_name = "Zelvio Drive";
  m.version_text = "2.0.6";
  m.show_hide_items = false;
  m.always_on_top_item = false;
  m.start_minimised = true;
  // Extra items carry finished labels, so they are translated here by the caller. The menu's own
  // labels are translated inside make_tray_menu from m.language.
  m.extra_items = {{"refresh", lang.tr("Refresh")}, {"sign-out", lang.tr("Sign Out")}};
  m.language = lang;
  return m;
}

TEST(TranslatedTexts, TrayMenu) {
  // A default-made Language gives the English texts. The app name and the version number are
  // inserted unchanged in every language, while the words around them may change order, as in
  // "Zelvio Drive anzeigen".
  EXPECT_EQ(
      labels(tray::make_tray_menu(product_menu(Language()))),
      (std::vector<std::string>{"Show Zelvio Drive", "", "Start Minimised", "", "Refresh",
                                "Sign Out", "", "Check for Updates", "Version 2.0.6", "Quit"}));
  EXPECT_EQ(labels(tray::make_tray_menu(product_menu(Language::named("de")))),
            (std::vector<std::string>{"Zelvio Drive anzeigen", "", "Minimiert starten", "",
                                      "Neu laden", "Abmelden", "", "Nach Updates suchen",
                                      "Version 2.0.6", "Beenden"}));
  EXPECT_EQ(labels(tray::make_tray_menu(product_menu(Language::named("zh_CN")))),
            (std::vector<std::string>{"显示 Zelvio Drive", "", "启动时最小化", "", "刷新",
                                      "退出登录", "", "检查更新", "版本 2.0.6", "退出"}));
  // Ids, kinds and states do not depend on the language.
  const shell::Menu en = tray::make_tray_menu(product_menu(Language()));
  const shell::Menu ja = tray::make_tray_menu(product_menu(Language::named("ja")));
  // Must stop the test on a mismatch: the loop indexes both menus with the English size.
  ASSERT_EQ(en.size(), ja.size());
  for (std::size_t i = 0; i < en.size(); ++i) {
    EXPECT_EQ(en[i].id, ja[i].id);
    EXPECT_EQ(en[i].kind, ja[i].kind);
    EXPECT_EQ(en[i].enabled, ja[i].enabled);
    EXPECT_EQ(en[i].checked, ja[i].checked);
  }
}

// The title comes from the app name and the outcome, the body from the last component of the path.
// The folder word belongs to the translated sentence and is not taken from the path: the French
// case saves under /d and still reads "Téléchargements".
TEST(TranslatedTexts, DownloadNotificationKeepsTheFileNameAsItIs) {
  using Texts = std::pair<std::string, std::string>;
  const std::string path = "/home/u/Downloads/Bericht 2026 (1).pdf";
  EXPECT_EQ(webapp::download_notification("Zelvio Drive", path, true),
            (Texts{"Zelvio Drive download complete", "Bericht 2026 (1).pdf saved to Downloads"}));
  // A failed download has no path to name, so the body is a fixed sentence.
  EXPECT_EQ(webapp::download_notification("Zelvio Drive", std::nullopt, false),
            (Texts{"Zelvio Drive download failed", "Could not download file"}));
  EXPECT_EQ(webapp::download_notification("Zelvio Drive", path, true, Language::named("de")),
            (Texts{"Zelvio Drive: Download abgeschlossen",
                   "Bericht 2026 (1).pdf wurde unter „Downloads“ gespeichert"}));
  EXPECT_EQ(
      webapp::download_notification("Zelvio Drive", std::nullopt, false, Language::named("de")),
      (Texts{"Zelvio Drive: Download fehlgeschlagen",
             "Datei konnte nicht heruntergeladen werden"}));
  // Both the folder and the file name are non-ASCII here. Cutting the path at its last slash must
  // leave the UTF-8 bytes of the name whole.
  EXPECT_EQ(webapp::download_notification("Zelvio Drive", "/home/u/下载/报告.pdf", true,
                                          Language::named("zh_CN")),
            (Texts{"Zelvio Drive 下载完成", "报告.pdf 已保存到“下载”"}));
  // A file name that looks like a pattern is inserted as it is.
  EXPECT_EQ(webapp::download_notification("Zelvio Drive", "/d/100%s %1$s.txt", true,
                                          Language::named("fr"))
                .second,
            "100%s %1$s.txt enregistré dans Téléchargements");
}

TEST(TranslatedTexts, ProgressTooltipCountsInTheLanguagesPluralForms) {
  // One file is shown by its name, several by their count. Without a percentage the dash and the
  // number are dropped together, so no empty "— %" is left.
  EXPECT_EQ(webapp::download_progress_tooltip({"report.pdf"}, 42), "Downloading report.pdf — 42 %");
  EXPECT_EQ(webapp::download_progress_tooltip({"a", "b"}, 26), "Downloading 2 files — 26 %");
  EXPECT_EQ(webapp::download_progress_tooltip({"a", "b"}, std::nullopt), "Downloading 2 files");
  const Language ru = Language::named("ru");
  EXPECT_EQ(webapp::download_progress_tooltip({"отчёт.pdf"}, 7, ru), "Загрузка отчёт.pdf — 7 %");
  // Russian picks the noun form by the number: 3 takes "файлов" after "Загрузка", while 21 takes
  // "файла", the form for numbers ending in 1 but not in 11. A plain test for "more than one"
  // would get 21 wrong.
  EXPECT_EQ(webapp::download_progress_tooltip({"a", "b", "c"}, std::nullopt, ru),
            "Загрузка 3 файлов");
  // Twenty-one equal names: the tooltip counts entries and does not merge duplicates.
  std::vector<std::string> many(21, "x");
  EXPECT_EQ(webapp::download_progress_tooltip(many, std::nullopt, ru), "Загрузка 21 файла");
  EXPECT_EQ(webapp::download_progress_tooltip({"a", "b"}, 50, Language::named("de")),
            "2 Dateien werden heruntergeladen — 50 %");
}

TEST(TranslatedTexts, HelpKeepsTheOptionsAndTranslatesTheirDescriptions) {
  const std::string en = zelvio::help_text("zelvio-drive", "Zelvio Drive");
  // Only the first line is compared whole; the rest of the help is checked by fragments, so other
  // options can be added further down without touching this check.
  EXPECT_EQ(en.substr(0, en.find('\n')),
            "Usage: zelvio-drive [--start-minimised | --quit | --help | --version]");
  EXPECT_NE(en.find("  --start-minimised  start with the window hidden; the tray icon shows it\n"),
            std::string::npos);
  const std::string de = zelvio::help_text("zelvio-drive", "Zelvio Drive", Language::named("de"));
  EXPECT_EQ(de.substr(0, de.find('\n')),
            "Aufruf: zelvio-drive [--start-minimised | --quit | --help | --version]");
  // The trailing spaces are part of the check. Each string is 21 characters long, the width of "
  // --start-minimised  ", so every description starts in the same column in German too.
  for (const char* option : {"  --start-minimised  ", "  --quit             ",
                             "  -h, --help         ", "  --version          "})
    EXPECT_NE(de.find(option), std::string::npos) << option;
  EXPECT_NE(de.find("diese Hilfe anzeigen und beenden"), std::string::npos);
}

TEST(TranslatedTexts, ChromeBarNamesComeFromTheProgram) {
  // Parsed before comparing, so spacing and member order in the produced text do not matter, but a
  // missing or an additional name does.
  const auto en = nlohmann::json::parse(webapp::window_chrome_labels(Language()));
  EXPECT_EQ(en, nlohmann::json::parse(R"({"bar":"Window","refresh":"Refresh",
    "minimize":"Minimize","maximize":"Maximize","close":"Close"})"));
  const auto de = nlohmann::json::parse(webapp::window_chrome_labels(Language::named("de")));
  EXPECT_EQ(de["close"], "Schließen");
  EXPECT_EQ(de["minimize"], "Minimieren");
  const std::string script = webapp::window_chrome_script(Language::named("zh_CN"));
  EXPECT_EQ(script.find("/*@LABELS@*/"), std::string::npos);
  // Non-ASCII names travel escaped: nothing in them can end or break the script.
  EXPECT_NE(script.find("\"close\":\"\\u5173\\u95ed\""), std::string::npos);
  // The script itself names no button.
  EXPECT_EQ(std::string(webapp::WINDOW_CHROME_SCRIPT).find("'Close'"), std::string::npos);
}

TEST(TranslatedTexts, BuiltInPagesInTheLanguageWithTheDesktopsFonts) {
  // Pages are looked up by their path. at() throws when a page is missing, which fails the test,
  // and the references stay valid because the config outlives them.
  const auto en = zelvio::make_build_config();
  const std::string& loading = en.page_assets.at("/index.html");
  EXPECT_NE(loading.find("<html lang=\"en\" dir=\"ltr\">"), std::string::npos);
  EXPECT_NE(loading.find("<p>Loading Zelvio Drive\u2026</p>"), std::string::npos);
  const std::string& error = en.page_assets.at("/error.html");
  EXPECT_NE(error.find("<h1 id=\"heading\">Can't reach Zelvio Drive</h1>"), std::string::npos);
  EXPECT_NE(error.find(">Retry</button>"), std::string::npos);

  const auto zh = zelvio::make_build_config(Language::named("zh_TW"));
  // The language code uses an underscore, but the lang attribute of an HTML page needs a hyphen,
  // so zh_TW must appear as zh-TW in the markup.
  EXPECT_EQ(zh.language.code(), "zh_TW");
  const std::string& zh_loading = zh.page_assets.at("/index.html");
  EXPECT_NE(zh_loading.find("<html lang=\"zh-TW\" dir=\"ltr\">"), std::string::npos);
  EXPECT_NE(zh_loading.find("正在載入 Zelvio Drive\u2026"), std::string::npos);
  const std::string& zh_error = zh.page_assets.at("/error.html");
  EXPECT_NE(zh_error.find(">重試</button>"), std::string::npos);
  // The font stack ends with the desktop's own fonts and forces no Latin-only face.
  for (const std::string* page : {&zh_loading, &zh_error}) {
    EXPECT_NE(page->find("font-family: system-ui, sans-serif;"), std::string::npos);
    // Compares the first '@' of the page with the first "@media". A leftover mark ahead of the
    // media rule makes the two positions differ; a page with neither gives npos twice and passes.
    EXPECT_EQ(page->find('@'), page->find("@media")) << "a mark left unreplaced";
  }
  // Texts go into the page escaped.
  const auto fr = zelvio::make_build_config(Language::named("fr"));
  // Escaping leaves the typographic apostrophe readable, just as the straight one in "Can't reach"
  // above stays a plain character.
  EXPECT_NE(fr.page_assets.at("/error.html").find("Impossible d’accéder à Zelvio Drive"),
            std::string::npos);
}

}  // namespace
