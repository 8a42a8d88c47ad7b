// Text helpers shared by the file formats and the address rules.
#include <gtest/gtest.h>

#include "base/text.h"

namespace {

TEST(AsciiLower, LowersOnlyAsciiLetters) {
  struct Case {
    std::string text;
    std::string lowered;
  } cases[] = {
      {"WWW.Zelvio.COM", "www.zelvio.com"},
      {"X-CORVANE-WEBAUTH-TOKEN", "x-corvane-webauth-token"},
      {"@[`{ 09az", "@[`{ 09az"},                  // the neighbours of the letter ranges stay
      {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},  // UTF-8 É stays as it is
      {"\xC9", "\xC9"},                            // so does a Latin-1 É
      {std::string("A\0B", 3), std::string("a\0b", 3)},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::ascii_lower(c.text), c.lowered) << c.text;
}

}  // namespace
