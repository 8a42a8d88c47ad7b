/*
 * Checks how a host name from settings becomes one of the service's web hosts and how that host is
 * put into the start address. Normalising comes first: it turns a typed or stored value into a
 * full host or into nothing, judged only by the domains passed in. The start address then takes
 * that host and keeps its path, query and fragment, or stays as it was when there is no usable
 * host. The last tests cover the shared address, which one thread changes while another reads it.
 */
#include "webapp_base/host_preference.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/product.h"

namespace {

using webapp::normalize_service_host;

TEST(HostRules, NormalizeServiceHost) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"www.zelvio.com", "www.zelvio.com"},
      {"zelvio.com", "www.zelvio.com"},
      {"..ZELVIO.COM", "www.zelvio.com"},
      {"ZELVIO.COM.CN", "www.zelvio.com.cn"},
      {"www.zelvio.com.cn", "www.zelvio.com.cn"},
      {"www.zelvio.com.", std::nullopt},   // trailing dot
      {"drive.zelvio.com", std::nullopt},  // another host of the service
      {"account.corvane.com", std::nullopt},
      {"", std::nullopt},
      {"...", std::nullopt},
      {"www.zelvio.com:443", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalize_service_host(c.in, test_product::domains()), c.out) << c.in;
}

TEST(HostRules, TheDomainsHandedInDecide) {
  const webapp::ServiceDomains other{"example.net",    "www.example.net", "example.cn",
                                     "www.example.cn", "example.org",     "example.org.cn"};
  EXPECT_EQ(normalize_service_host("EXAMPLE.net", other), "www.example.net");
  EXPECT_EQ(normalize_service_host("example.cn", other), "www.example.cn");
  // Accepted under the product's domains in the test above, refused here, so no domain is built
  // into the function.
  EXPECT_FALSE(normalize_service_host("zelvio.com", other));
  // Before the product's domains are registered no host is the service's.
  EXPECT_FALSE(normalize_service_host("www.zelvio.com", {}));
  EXPECT_FALSE(webapp::is_service_root("https://www.zelvio.com/", "https://www.zelvio.com/x", {}));
}

// A stored value comes as a pointer, null when there is none. Only a string that also passes
// normalising gives a host; other JSON types give nothing.
TEST(HostRules, StoredValueCandidates) {
  const auto& d = test_product::domains();
  shell::Json str = "ZELVIO.com.cn", num = 5, dot = "www.zelvio.com.", obj = shell::Json::object();
  EXPECT_EQ(webapp::stored_host_candidate(&str, d), "www.zelvio.com.cn");
  EXPECT_FALSE(webapp::stored_host_candidate(&num, d));
  EXPECT_FALSE(webapp::stored_host_candidate(&dot, d));
  EXPECT_FALSE(webapp::stored_host_candidate(&obj, d));
  EXPECT_FALSE(webapp::stored_host_candidate(nullptr, d));
}

TEST(HostRules, StartUrlKeepsEverythingButTheHost) {
  auto product = webapp::Url::parse("https://www.zelvio.com/zelviodrive?x=1#f");
  ASSERT_TRUE(product);
  // Starts as true so that the first call has to write false itself; each later call flips it
  // again.
  bool used = true;
  EXPECT_EQ(webapp::start_url_with_host(*product, std::nullopt, used).text(), product->text());
  EXPECT_FALSE(used);
  EXPECT_EQ(webapp::start_url_with_host(*product, "www.zelvio.com.cn", used).text(),
            "https://www.zelvio.com.cn/zelviodrive?x=1#f");
  EXPECT_TRUE(used);
  EXPECT_EQ(webapp::start_url_with_host(*product, "bad host/", used).text(), product->text());
  EXPECT_FALSE(used);
}

// An address is a root when its host is one of the web hosts and its path holds nothing but
// slashes; the query does not count. The answer is false for every address if the start address is
// itself a root or lies on a foreign host.
TEST(HostRules, ServiceRoot) {
  const char* start = "https://www.zelvio.com/zelviodrive";
  struct Case {
    const char* address;
    const char* start;
    bool root;
  } cases[] = {
      {"https://www.zelvio.com/", start, true},
      {"https://www.zelvio.com", start, true},
      {"https://www.zelvio.com.cn//", start, true},  // the other web host counts too
      {"https://zelvio.com/?q=1", start, true},
      {"https://www.zelvio.com/zelviodrive", start, false},
      {"https://www.zelvio.com/folder/", start, false},
      {"https://drive.zelvio.com/", start, false},
      {"https://account.corvane.com/", start, false},
      {"https://www.zelvio.com/", "https://www.zelvio.com/", false},  // start is itself a root
      {"https://www.zelvio.com/", "https://www.zelvio.com", false},
      {"https://www.zelvio.com/", "https://example.org/zelviodrive", false},
      {"not an address", start, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webapp::is_service_root(c.address, c.start, test_product::domains()), c.root)
        << c.address << " " << c.start;
  }
}

// The result tells whether the address changed, so the host it already has gives false just as an
// invalid one does. A refused host leaves the previous replacement in place.
TEST(SharedStartUrl, ReplacesOnlyTheHost) {
  webapp::SharedStartUrl s("https://www.zelvio.com/zelviodrive?a=b");
  EXPECT_FALSE(s.replace_host("www.zelvio.com"));
  EXPECT_TRUE(s.replace_host("www.zelvio.com.cn"));
  EXPECT_EQ(s.get(), "https://www.zelvio.com.cn/zelviodrive?a=b");
  EXPECT_FALSE(s.replace_host("bad host/"));
  EXPECT_EQ(s.host(), "www.zelvio.com.cn");
}

TEST(SharedStartUrl, ReadersAlwaysSeeAWholeAddress) {
  webapp::SharedStartUrl s("https://www.zelvio.com/zelviodrive");
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i)
      (void)s.replace_host(i % 2 ? "www.zelvio.com" : "www.zelvio.com.cn");
  });
  for (int i = 0; i < 2000; ++i) {
    // One copy serves both comparisons; calling get() twice could return a different host each
    // time while the writer runs.
    std::string v = s.get();
    ASSERT_TRUE(v == "https://www.zelvio.com/zelviodrive" ||
                v == "https://www.zelvio.com.cn/zelviodrive")
        << v;
  }
  // The writer holds s by reference, so it has to finish before s is destroyed.
  writer.join();
}

}  // namespace
