// The catalogue lookup: which catalogue a desktop's language list chooses, texts and their
// plural forms from the built-in catalogues, values put into translated patterns.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/i18n.h"

namespace {

using shell::choose_language;
using shell::Language;

// A name is matched by its language first, ignoring case, encoding and modifier, so
// "de_CH.UTF-8@euro" and "DE_de" both give "de". The region matters where two catalogues share a
// language: "zh_HK" and "zh_MO" go to "zh_TW", while "zh_SG" and plain "zh" go to "zh_CN". English
// counts as a match and ends the search, so {"en_GB", "de"} gives "en"; it is also the result when
// nothing in the list matches.
TEST(Language, CatalogueChosenFromTheDesktopsList) {
  struct Case {
    std::vector<std::string> preferred;
    std::string chosen;
  };
  const Case cases[] = {
      {{}, "en"},
      {{"C"}, "en"},
      {{"POSIX"}, "en"},
      {{"C.UTF-8"}, "en"},
      {{"en_US.UTF-8"}, "en"},
      {{"en_GB", "de"}, "en"},  // English asked for first
      {{"de_DE.UTF-8"}, "de"},
      {{"de_AT"}, "de"},
      {{"de_CH.UTF-8@euro"}, "de"},
      {{"fr_CA"}, "fr"},
      {{"es_MX"}, "es"},
      {{"it_IT"}, "it"},
      {{"ru_RU.UTF-8"}, "ru"},
      {{"ja_JP.UTF-8"}, "ja"},
      {{"ko_KR.UTF-8"}, "ko"},
      {{"zh_CN.UTF-8"}, "zh_CN"},
      {{"zh"}, "zh_CN"},
      {{"zh_SG"}, "zh_CN"},
      {{"zh_TW.UTF-8"}, "zh_TW"},
      {{"zh_HK"}, "zh_TW"},
      {{"zh_MO"}, "zh_TW"},
      {{"pt"}, "pt_BR"},
      {{"pt_PT.UTF-8"}, "pt_BR"},
      {{"pt_BR"}, "pt_BR"},
      // Windows writes language tags.
      {{"de-DE"}, "de"},
      {{"zh-Hans-CN"}, "zh_CN"},
      {{"zh-Hant-TW"}, "zh_TW"},
      {{"zh-Hant"}, "zh_TW"},
      {{"zh-Hans-HK"}, "zh_CN"},  // the script decides over the region
      {{"pt-BR", "en-US"}, "pt_BR"},
      // A language no catalogue serves gives way to the next.
      {{"nl_NL", "sv", "fr_FR"}, "fr"},
      {{"nl_NL"}, "en"},
      {{"", "ja"}, "ja"},
      {{"DE_de"}, "de"},
  };
  for (const Case& c : cases) {
    // Brackets keep an empty entry visible in a failure message: {"", "ja"} prints as "[][ja]".
    std::string list;
    for (const auto& p : c.preferred) list += "[" + p + "]";
    EXPECT_EQ(choose_language(c.preferred), c.chosen) << list;
  }
}

// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty gives the locale. The
// entries of LANGUAGE, split at colons with empty ones dropped, go in front of it, so "::ko::"
// with LANG "de_DE.UTF-8" gives "ko", then "de_DE.UTF-8". A C or POSIX locale, with or without an
// encoding, comes back as plain "C".
TEST(Language, PosixEnvironmentReadAsTheCLibraryReadsIt) {
  using V = std::optional<std::string_view>;
  struct Case {
    // Unset and empty are separate inputs here, since a variable can be present with no text; the
    // row with V("") for LC_ALL and LC_MESSAGES checks that both are passed over in favour of
    // LANG.
    V language, lc_all, lc_messages, lang;
    std::vector<std::string> list;
  };
  const V unset;
  const Case cases[] = {
      {unset, unset, unset, unset, {"C"}},
      {unset, unset, unset, V("de_DE.UTF-8"), {"de_DE.UTF-8"}},
      {unset, unset, V("fr_FR.UTF-8"), V("de_DE.UTF-8"), {"fr_FR.UTF-8"}},
      {unset, V("ja_JP.UTF-8"), V("fr_FR.UTF-8"), V("de_DE.UTF-8"), {"ja_JP.UTF-8"}},
      {unset, V(""), V(""), V("de_DE.UTF-8"), {"de_DE.UTF-8"}},
      {V("zh_TW:zh_CN:en"),
       unset,
       unset,
       V("de_DE.UTF-8"),
       {"zh_TW", "zh_CN", "en", "de_DE.UTF-8"}},
      {V("::ko::"), unset, unset, V("de_DE.UTF-8"), {"ko", "de_DE.UTF-8"}},
      // LANGUAGE is not read in the C locale: the untranslated texts stand.
      {V("de"), unset, unset, V("C"), {"C"}},
      {V("de"), unset, unset, unset, {"C"}},
      {V("de"), V("C.UTF-8"), unset, V("ru_RU.UTF-8"), {"C"}},
      {V("de"), V("POSIX"), unset, unset, {"C"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::posix_preferred_languages(c.language, c.lc_all, c.lc_messages, c.lang), c.list)
        << c.language.value_or("-") << " " << c.lc_all.value_or("-") << " "
        << c.lc_messages.value_or("-") << " " << c.lang.value_or("-");
  }
  // The two steps joined: the list {"C"} from the environment must lead the catalogue choice to
  // English.
  EXPECT_EQ(choose_language(
                shell::posix_preferred_languages(std::nullopt, std::nullopt, std::nullopt, "C")),
            "en");
}

TEST(Language, EveryCatalogueIsBuiltIn) {
  std::vector<std::string> codes = shell::catalogue_codes();
  // Sorted so that the comparison does not depend on the order in which the catalogues are listed.
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<std::string>{"de", "es", "fr", "it", "ja", "ko", "pt_BR", "ru",
                                             "zh_CN", "zh_TW"}));
  for (const std::string& code : codes) {
    EXPECT_EQ(Language::named(code).code(), code);
    // A missing entry would come back as the English text, so a differing result shows that the
    // catalogue was really consulted. This holds only while no catalogue translates "Quit" as the
    // same word.
    EXPECT_NE(Language::named(code).tr("Quit"), "Quit") << code;
  }
  // An unknown code yields English instead of an error.
  EXPECT_EQ(Language::named("xx").code(), "en");
  // HTML language tags are written with a hyphen, while catalogue codes use an underscore.
  EXPECT_EQ(Language::named("pt_BR").html_lang(), "pt-BR");
  EXPECT_EQ(Language::named("zh_CN").html_lang(), "zh-CN");
  EXPECT_EQ(Language().html_lang(), "en");
  EXPECT_FALSE(Language::named("ja").right_to_left());
  EXPECT_FALSE(Language().right_to_left());
}

TEST(Language, EnglishIsTheTextAsWritten) {
  const Language en;
  EXPECT_EQ(en.tr("Check for Updates"), "Check for Updates");
  EXPECT_EQ(en.tr("a text no catalogue has"), "a text no catalogue has");
  // Only the form is chosen here; "%s" stays in the result for shell::format to fill. In English 1
  // alone takes the singular, so 0 reads "files".
  EXPECT_EQ(en.tr_n("Downloading %s file", "Downloading %s files", 1), "Downloading %s file");
  EXPECT_EQ(en.tr_n("Downloading %s file", "Downloading %s files", 0), "Downloading %s files");
  EXPECT_EQ(en.tr_n("Downloading %s file", "Downloading %s files", 2), "Downloading %s files");
}

TEST(Language, TextsAndPluralFormsFromTheCatalogues) {
  EXPECT_EQ(Language::named("de").tr("Start Minimised"), "Minimiert starten");
  EXPECT_EQ(Language::named("zh_CN").tr("Check for Updates"), "检查更新");
  EXPECT_EQ(Language::named("zh_TW").tr("Check for Updates"), "檢查更新");
  // A text the catalogue lacks stays English.
  EXPECT_EQ(Language::named("de").tr("no such text"), "no such text");

  // Catalogues are looked up by the English wording, so these two texts must match it exactly.
  const std::string one = "Downloading %s file";
  const std::string many = "Downloading %s files";
  struct Case {
    const char* code;
    unsigned long n;
    const char* form;
  };
  // Russian goes by the last digits: 21 ends in 1 and takes the form for 1, but 11 is an exception
  // and does not. After this noun the forms for 2 and for 5 read the same, so these rows cannot
  // tell the two apart.
  const Case cases[] = {
      {"ru", 1, "Загрузка %s файла"},
      {"ru", 21, "Загрузка %s файла"},
      {"ru", 2, "Загрузка %s файлов"},
      {"ru", 5, "Загрузка %s файлов"},
      {"ru", 11, "Загрузка %s файлов"},
      {"ru", 22, "Загрузка %s файлов"},
      {"de", 1, "%s Datei wird heruntergeladen"},
      {"de", 2, "%s Dateien werden heruntergeladen"},
      {"de", 0, "%s Dateien werden heruntergeladen"},
      // French and Brazilian Portuguese count 0 with 1.
      {"fr", 0, "Téléchargement de %s fichier"},
      {"fr", 2, "Téléchargement de %s fichiers"},
      {"pt_BR", 1, "Baixando %s arquivo"},
      {"pt_BR", 3, "Baixando %s arquivos"},
      {"ja", 1, "%s 個のファイルをダウンロードしています"},
      {"ja", 7, "%s 個のファイルをダウンロードしています"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Language::named(c.code).tr_n(one, many, c.n), c.form) << c.code << " " << c.n;
}

// The pattern is read once from left to right and inserted text is not scanned again. A numbered
// directive picks its value by position, counted from 1: "%2$s then %1$s" with "a" and "b" gives
// "b then a".
TEST(Language, ValuesGoIntoPatternsUntranslated) {
  struct Case {
    const char* pattern;
    std::vector<std::string> values;
    const char* out;
  };
  const Case cases[] = {
      {"Show %s", {"Zelvio Drive"}, "Show Zelvio Drive"},
      {"Version %s is available (you have %s).",
       {"2.1.0", "2.0.6"},
       "Version 2.1.0 is available (you have 2.0.6)."},
      {"%2$s then %1$s", {"a", "b"}, "b then a"},
      {"100%% of %s", {"x"}, "100% of x"},
      {"%s and %s", {"one"}, "one and %s"},  // a directive without a value stays
      {"%3$s", {"a", "b"}, "%3$s"},
      {"%d %", {"a"}, "%d %"},
      {"%s", {"%s and %1$s"}, "%s and %1$s"},  // a value is never read as a pattern
  };
  for (const Case& c : cases) {
    // The views borrow the strings of the row, which outlives them.
    std::vector<std::string_view> views(c.values.begin(), c.values.end());
    std::string out;
    // A braced list has its length fixed in the source, so each number of values needs its own
    // call. A row with three values would need a new case, because the default passes none.
    switch (views.size()) {
      case 1:
        out = shell::format(c.pattern, {views[0]});
        break;
      case 2:
        out = shell::format(c.pattern, {views[0], views[1]});
        break;
      default:
        out = shell::format(c.pattern, {});
    }
    EXPECT_EQ(out, c.out) << c.pattern;
  }
}

}  // namespace
