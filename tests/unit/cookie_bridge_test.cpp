/*
 * Checks the translation between the engine's cookies and the stored records, in both directions.
 * capture_mapping turns a Cookie into a StoredCookie, or into nothing when its domain is not one
 * of the service's. cookie_writes_for turns stored records into CookieWrite requests, and
 * summarise_cookie_writes reduces the outcome of each request to a count or an error text. The
 * tests pass the clock and the domains in as arguments, so no engine and no real time are
 * involved.
 */
#include "webapp_base/cookie_bridge.h"

#include <gtest/gtest.h>

#include "common/product.h"

namespace {

using shell::Cookie;
using shell::SameSite;
using webapp::StoredCookie;

// A fixed clock, so that expected expiry times can be written as exact sums.
constexpr std::int64_t kNow = 1'700'000'000;

// Sets name, value and domain and leaves the other fields at the defaults of Cookie. The value is
// built from c.name because the parameter has already been moved from; "s" gives "v-s".
Cookie web_cookie(std::string name, std::optional<std::string> domain) {
  Cookie c;
  c.name = std::move(name);
  c.value = "v-" + c.name;
  c.domain = std::move(domain);
  return c;
}

TEST(CaptureMapping, ServiceCookiesOnly) {
  struct Case {
    std::optional<std::string> domain;
    std::optional<std::string> stored_domain;  // nothing: not captured
  } cases[] = {
      {".zelvio.com", ".zelvio.com"},
      {"zelvio.com", ".zelvio.com"},
      {"www.zelvio.com", "www.zelvio.com"},
      {".www.zelvio.com", "www.zelvio.com"},  // domain-wide elsewhere becomes host-only
      {".account.corvane.com", "account.corvane.com"},
      {"corvane.com.cn", ".corvane.com.cn"},
      {"..zelvio.com", ".zelvio.com"},
      {"example.org", std::nullopt},
      {".zelvio.com.example.org", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto rec = webapp::capture_mapping(web_cookie("n", c.domain), kNow, test_product::domains());
    // Stops the test on a mismatch, because the dereference of c.stored_domain below needs both
    // sides to agree.
    ASSERT_EQ(rec.has_value(), c.stored_domain.has_value()) << c.domain.value_or("(none)");
    if (rec) {
      EXPECT_EQ(rec->domain, *c.stored_domain);
    }
  }
}

TEST(CaptureMapping, DefaultsAndConversions) {
  Cookie session = web_cookie("s", ".zelvio.com");
  auto a = webapp::capture_mapping(session, kNow, test_product::domains());
  ASSERT_TRUE(a);
  // The cookie has no expiry of its own, so the record gets the clock plus kRevivedCookieLifetime.
  // The url drops the leading dot of the domain.
  EXPECT_EQ(*a, (StoredCookie{"https://zelvio.com/", "s", "v-s", ".zelvio.com", "/", true, false,
                              kNow + webapp::kRevivedCookieLifetime, "lax"}));

  Cookie full = web_cookie("f", "www.zelvio.com");
  full.path = "";
  full.expires = 1234;
  full.secure = false;
  full.http_only = true;
  full.same_site = SameSite::None;
  auto b = webapp::capture_mapping(full, kNow, test_product::domains());
  ASSERT_TRUE(b);
  // Values that are set pass through unchanged: the expiry 1234 stays although it lies far before
  // kNow, and the empty path stays empty while the url still ends in "/". The url is https even
  // with secure false.
  EXPECT_EQ(*b, (StoredCookie{"https://www.zelvio.com/", "f", "v-f", "www.zelvio.com", "", false,
                              true, 1234, "no_restriction"}));

  full.same_site = SameSite::Strict;
  full.path = "/drive";
  EXPECT_EQ(webapp::capture_mapping(full, kNow, test_product::domains())->same_site, "strict");
  EXPECT_EQ(webapp::capture_mapping(full, kNow, test_product::domains())->url,
            "https://www.zelvio.com/drive");
  // A clock before 1970 counts as 0, so -100 yields exactly the lifetime and not the lifetime less
  // 100.
  EXPECT_EQ(webapp::capture_mapping(session, -100, test_product::domains())->expiration_date,
            webapp::kRevivedCookieLifetime);
}

// "no_restriction" is the text that capturing writes for None, so it has to lead back to None.
// Text that matches no known spelling, "Strict" with a capital included, falls back to Lax.
TEST(ApplyMapping, SameSiteIsExact) {
  EXPECT_EQ(webapp::same_site_for_apply("none"), SameSite::None);
  EXPECT_EQ(webapp::same_site_for_apply("no_restriction"), SameSite::None);
  EXPECT_EQ(webapp::same_site_for_apply("strict"), SameSite::Strict);
  EXPECT_EQ(webapp::same_site_for_apply("Strict"), SameSite::Lax);
  EXPECT_EQ(webapp::same_site_for_apply("lax"), SameSite::Lax);
  EXPECT_EQ(webapp::same_site_for_apply(""), SameSite::Lax);
}

TEST(ApplyMapping, WritesKeepOrderAndSkipRecordsWithoutNameOrDomain) {
  StoredCookie a{"https://zelvio.com/", "a", "1", ".zelvio.com", "/", false, true, 1900000000,
                 "no_restriction"};
  StoredCookie nameless = a;
  nameless.name = "";
  StoredCookie domainless = a;
  domainless.name = "d";
  domainless.domain = "";
  StoredCookie b{
      "https://www.zelvio.com/x", "b", "2", "www.zelvio.com", "", true, false, 5, "Strict"};
  // Four records go in and two writes come out. The size check has to stop the test on failure,
  // since the lines below index both writes.
  auto writes = webapp::cookie_writes_for({a, nameless, domainless, b});
  ASSERT_EQ(writes.size(), 2u);
  const shell::CookieWrite& wa = writes[0];
  EXPECT_EQ(wa.name, "a");
  EXPECT_EQ(wa.value, "1");
  EXPECT_EQ(wa.domain, ".zelvio.com");
  EXPECT_EQ(wa.path, "/");
  EXPECT_EQ(wa.expires, 1900000000.0);
  EXPECT_FALSE(wa.secure);
  EXPECT_TRUE(wa.http_only);
  EXPECT_EQ(wa.same_site, SameSite::None);
  EXPECT_EQ(writes[1].name, "b");
  EXPECT_EQ(writes[1].path, "");
  EXPECT_EQ(writes[1].same_site, SameSite::Lax);
}

TEST(ApplyMapping, OutcomesBecomeTheCountOrTheFailureTexts) {
  using shell::CookieWriteOutcome;
  using shell::CookieWriteStep;
  // Builds writes that carry a name only, which is enough here because the expected texts use
  // nothing else of them.
  auto named = [](std::vector<std::string> names) {
    std::vector<shell::CookieWrite> writes;
    for (auto& n : names) {
      shell::CookieWrite w;
      w.name = std::move(n);
      writes.push_back(w);
    }
    return writes;
  };
  // A default-constructed outcome stands for a write that succeeded.
  const CookieWriteOutcome ok;
  // Each step is reported by the engine call it stands for.
  struct Case {
    CookieWriteStep step;
    const char* text;
  } cases[] = {
      {CookieWriteStep::Create, "CreateCookie n: why"},
      {CookieWriteStep::SetExpires, "SetExpires n: why"},
      {CookieWriteStep::SetHttpOnly, "SetIsHttpOnly n: why"},
      {CookieWriteStep::SetSecure, "SetIsSecure n: why"},
      {CookieWriteStep::SetSameSite, "SetSameSite n: why"},
      {CookieWriteStep::Add, "AddOrUpdateCookie n: why"},
  };
  for (const auto& c : cases) {
    // Outcomes belong to writes by position, so both lists have the same length in these calls.
    auto r = webapp::summarise_cookie_writes(named({"n"}), {CookieWriteOutcome{c.step, "why"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.text);
  }

  // Any write taken: the count; the failures only make the summary line.
  auto some = webapp::summarise_cookie_writes(
      named({"a", "b", "c"}), {ok, CookieWriteOutcome{CookieWriteStep::Add, "rejected"}, ok});
  ASSERT_TRUE(some.ok());
  EXPECT_EQ(*some, 2u);

  // None taken: every failure, in record order.
  auto none = webapp::summarise_cookie_writes(
      named({"a", "b"}), {CookieWriteOutcome{CookieWriteStep::Create, "invalid pointer"},
                          CookieWriteOutcome{CookieWriteStep::SetExpires, "out of range"}});
  EXPECT_EQ(none.error(), "CreateCookie a: invalid pointer; SetExpires b: out of range");
  // With nothing to write there are no failures to join, so the call reports an error text of its
  // own and not a success with count 0.
  EXPECT_EQ(webapp::summarise_cookie_writes({}, {}).error(), "no cookies to apply");
}

}  // namespace
