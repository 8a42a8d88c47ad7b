// The address rules both shell backends share, as values: schemes, the opener's admission and
// first-page addresses. (How the backends apply them is checked by tests/contract.)
#include "shell/backend_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(BackendRules, SchemeOfAnAddress) {
  struct Case {
    const char* address;
    std::optional<std::string> scheme;
  } cases[] = {
      {"https://www.zelvio.com/", "https"},
      {"HTTP://x.test", "http"},
      {"MailTo:a@b.test", "mailto"},
      {"tel:+1", "tel"},
      {"about:blank#blocked", "about"},
      {"zelvio://app/index.html", "zelvio"},
      {"svn+ssh://host/repo", "svn+ssh"},
      {"a1.b-c:rest", "a1.b-c"},
      {"index.html", std::nullopt},
      {"/index.html", std::nullopt},
      {"no scheme at all", std::nullopt},
      {"", std::nullopt},
      {":nothing-before", std::nullopt},
      {"1http://digit-first", std::nullopt},
      {" https://leading-space", std::nullopt},
      {"ht tp://space-inside", std::nullopt},
      {"https//missing-colon", std::nullopt},
      {"caf\xc3\xa9:non-ascii", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::url_scheme(c.address), c.scheme) << c.address;
}

TEST(BackendRules, OpenerAdmitsOnlyWebMailAndPhoneAddresses) {
  for (const char* url :
       {"https://www.zelvio.com/", "HTTP://x.test", "mailto:a@b.test", "tel:+1"}) {
    EXPECT_TRUE(shell::opener_allows(url)) << url;
    EXPECT_TRUE(shell::opener_admits(true, url).ok()) << url;
    EXPECT_EQ(shell::opener_admits(false, url).error(), "the opener plug-in is not registered");
  }
  for (const char* url :
       {"ftp://example.test/file", "file:///etc/passwd", "javascript:alert(1)", "about:blank",
        "zelvio://app/index.html", "https", "httpx://x.test", "no scheme at all", ""}) {
    EXPECT_FALSE(shell::opener_allows(url)) << url;
    EXPECT_EQ(shell::opener_admits(true, url).error(),
              "not allowed to open \"" + std::string(url) + "\"");
  }
}

TEST(BackendRules, FirstPageAddress) {
  struct Case {
    const char* first_page;
    const char* address;
  } cases[] = {
      {"index.html", "zelvio://app/index.html"},
      {"/index.html", "zelvio://app/index.html"},
      {"//pages/a.html", "zelvio://app/pages/a.html"},
      {"", "zelvio://app/"},
      {"https://x.test/a", "https://x.test/a"},
      {"about:blank", "about:blank"},
      {"zelvio://app/other.html", "zelvio://app/other.html"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::first_page_address(c.first_page), c.address) << c.first_page;
}

}  // namespace
