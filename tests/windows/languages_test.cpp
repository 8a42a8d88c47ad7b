// The user's interface languages as Windows reports them (GetUserPreferredUILanguages), and the
// catalogue they choose. The test runs with Wine's user language set to German (its LANG).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/i18n.h"

namespace {

TEST(Languages, TheUsersInterfaceLanguageChoosesTheCatalogue) {
  const std::vector<std::string> preferred = shell::preferred_languages();
  ASSERT_FALSE(preferred.empty());
  // Windows names languages by tag ("de-DE"), not by POSIX locale name.
  EXPECT_EQ(preferred.front().substr(0, 3), "de-") << preferred.front();
  EXPECT_EQ(shell::choose_language(preferred), "de");
  EXPECT_EQ(shell::Language::named(shell::choose_language(preferred)).tr("Quit"), "Beenden");
}

}  // namespace
