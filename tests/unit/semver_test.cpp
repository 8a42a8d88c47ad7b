#include <gtest/gtest.h>

#include "shell/config.h"

namespace {

shell::SemVer v(const char* s) {
  auto r = shell::SemVer::parse(s);
  EXPECT_TRUE(r.ok()) << s;
  return r.ok() ? *r : shell::SemVer{};
}

TEST(SemVer, ParsesAndPrints) {
  auto r = shell::SemVer::parse("2.0.6");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->major, 2u);
  EXPECT_EQ(r->patch, 6u);
  EXPECT_EQ(r->text(), "2.0.6");
  EXPECT_EQ(v("1.2.3-rc.1+build.5").text(), "1.2.3-rc.1+build.5");
}

TEST(SemVer, RejectsMalformed) {
  for (const char* bad : {"", "2", "2.0", "2.0.6.1", "02.0.6", "2.0.x", "2.0.6-", "2.0.6-01",
                          "2.0.6+", "2.0.6-a..b", "v2.0.6", "2.0.6 ", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(shell::SemVer::parse(bad).ok()) << bad;
  }
}

TEST(SemVer, OrdersByPrecedence) {
  // Each entry ranks strictly above the one before it.
  const char* order[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                         "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                         "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                         "1.1.0",       "2.0.6",         "2.0.10",
                         "10.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
    EXPECT_LT(shell::compare(v(order[i]), v(order[i + 1])), 0) << order[i] << " < " << order[i + 1];
    EXPECT_GT(shell::compare(v(order[i + 1]), v(order[i])), 0);
  }
  EXPECT_EQ(shell::compare(v("2.0.6"), v("2.0.6")), 0);
}

TEST(SemVer, BuildMetadataRanksAfterPreRelease) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"2.0.6+build.5", "2.0.6", 1},  // a rebuild of the running version is newer
      {"2.0.6+1", "2.0.6+1", 0},         {"1.0.0+build.1", "1.0.0+build.2", -1},
      {"1.0.0+9", "1.0.0+10", -1},   // numeric identifiers by value
      {"1.0.0+01", "1.0.0+1", 1},    // leading zeros allowed in build metadata, longer ranks above
      {"1.0.0+9", "1.0.0+a", -1},    // numeric below alphanumeric
      {"1.0.0+a", "1.0.0+a.1", -1},  // more identifiers rank above
      {"1.0.0+build", "1.0.0+Build", 1},  // by bytes
      {"2.0.7+1", "2.0.6+9", 1},          // the core decides first
      {"2.0.6-rc.1+9", "2.0.6", -1},      // then the pre-release
      {"2.0.6-rc.1+9", "2.0.6-rc.1", 1},  // then the build
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::compare(v(c.a), v(c.b)), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(shell::compare(v(c.b), v(c.a)), -c.order) << c.b << " vs " << c.a;
  }
}

}  // namespace
