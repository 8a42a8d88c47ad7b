/*
 * Checks that webapp::Url returns the parts of an address still percent-encoded, reports no host
 * where an address has none, and edits host, path and query in place.
 */
#include "webapp_base/url.h"

#include <gtest/gtest.h>

namespace {

TEST(Url, ReadsPartsAsWritten) {
  auto u = webapp::Url::parse("https://www.zelvio.com/a/my%20file.txt?x=1#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->host(), "www.zelvio.com");
  EXPECT_EQ(u->path(), "/a/my%20file.txt");
  EXPECT_EQ(u->query(), "x=1");
  EXPECT_EQ(u->fragment(), "frag");
  EXPECT_EQ(webapp::path_of("https://x.com"), "/");
  // With a custom scheme, "app" is still the host, so the path starts after it.
  EXPECT_EQ(webapp::path_of("zelvio://app/index.html"), "/index.html");
}

TEST(Url, AddressesWithoutAuthorityHaveNoHost) {
  for (const char* s : {"about:blank", "about:blank#blocked", "mailto:a@b.c", "", "not a url"}) {
    EXPECT_FALSE(webapp::host_of(s)) << s;
  }
}

TEST(Url, ChangesHostAndPath) {
  auto u = webapp::Url::parse("https://www.zelvio.com/zelviodrive?q=1");
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->set_host("www.zelvio.com.cn"));
  EXPECT_EQ(u->text(), "https://www.zelvio.com.cn/zelviodrive?q=1");
  // A refused host must leave the earlier one in place, not a half-edited address.
  EXPECT_FALSE(u->set_host("bad host/x"));
  EXPECT_EQ(u->host(), "www.zelvio.com.cn");
  EXPECT_TRUE(u->set_path("/__zelvio_win_chrome__/close"));
  u->clear_query();
  // No fragment is set here, so clearing an absent part must change nothing.
  u->clear_fragment();
  EXPECT_EQ(u->text(), "https://www.zelvio.com.cn/__zelvio_win_chrome__/close");
  // Editing the copy must not reach back into u.
  webapp::Url copy = *u;
  EXPECT_TRUE(copy.set_host("www.zelvio.com"));
  EXPECT_EQ(u->host(), "www.zelvio.com.cn");
}

}  // namespace
