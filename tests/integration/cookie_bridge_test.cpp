// The cookie bridge over the fake engine: the writes handed to the loop thread, their bound, the
// capture and the removal.
#include "webapp_base/cookie_bridge.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/product.h"
#include "support/session_world.h"

namespace {

using namespace session_test;
using std::chrono::milliseconds;
using Applied = shell::Result<std::size_t>;

class CookieBridge : public SessionWorld {
 protected:
  Applied apply(const std::vector<webapp::StoredCookie>& list,
                milliseconds bound = webapp::kCookieApplyWaitBound) {
    Applied result = shell::err("not run");
    on_worker([&] { result = webapp::apply_stored_cookies(*view, list, bound); });
    return result;
  }
};

TEST_F(CookieBridge, AppliesEveryRecordWithTheCallsInOrder) {
  auto a = stored_cookie("a", "1");
  a.same_site = "Strict";  // exact comparison: lax
  auto b = stored_cookie("b", "2", "www.zelvio.com");
  b.same_site = "none";
  b.http_only = false;
  auto c = stored_cookie("c", "3");
  c.same_site = "no_restriction";
  c.secure = false;
  auto r = apply({a, b, c});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, 3u);
  EXPECT_EQ(view->set_cookies_calls(), 1u);
  auto calls = view->cookie_write_steps();
  ASSERT_EQ(calls.size(), 18u);
  // The value's text is the fake's; the order of the calls is what matters here.
  EXPECT_EQ(calls[1].rfind("set_expires(a,", 0), 0u) << calls[1];
  calls[1] = "set_expires(a)";
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 6),
            (std::vector<std::string>{"create(a)", "set_expires(a)", "set_http_only(a,true)",
                                      "set_secure(a,true)", "set_same_site(a,lax)", "add(a)"}));
  EXPECT_EQ(calls[10], "set_same_site(b,none)");
  EXPECT_EQ(calls[16], "set_same_site(c,none)");
  auto jar = view->jar();
  ASSERT_EQ(jar.size(), 3u);
  EXPECT_EQ(jar[1].domain, "www.zelvio.com");
  EXPECT_EQ(jar[1].http_only, false);
  // Handed over as not Secure; the shell makes a SameSite=None cookie Secure before the engine
  // sees it.
  EXPECT_EQ(calls[15], "set_secure(c,true)");
  EXPECT_EQ(jar[2].secure, true);
  EXPECT_EQ(jar[0].expires, 1900000000);  // none is applied as a session cookie
}

TEST_F(CookieBridge, PartialAndTotalFailures) {
  view->fail_add_cookie("b", "rejected");
  {
    StderrCapture err;
    auto r = apply({stored_cookie("a", "1"), stored_cookie("b", "2"), stored_cookie("c", "3")});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, 2u);
    EXPECT_EQ(err.lines(), std::vector<std::string>{
                               "[cookies] webview2 applied 2, 1 failed (e.g. AddOrUpdateCookie b: "
                               "rejected)"});
  }
  view->fail_create_cookie("a", "bad name");
  auto all = apply({stored_cookie("a", "1"), stored_cookie("b", "2")});
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error(), "CreateCookie a: bad name; AddOrUpdateCookie b: rejected");

  auto nameless = stored_cookie("", "1");
  auto domainless = stored_cookie("x", "1", "");
  auto none = apply({nameless, domainless});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "no cookies to apply");
  EXPECT_EQ(apply({}).error(), "no cookies to apply");
}

TEST_F(CookieBridge, WaitIsBoundedWhenTheLoopDoesNotAnswer) {
  Applied result = shell::err("not run");
  // The loop thread is busy elsewhere (this test does not pump it) for longer than the bound.
  std::thread worker([&] {
    result = webapp::apply_stored_cookies(*view, {stored_cookie("a", "1")}, milliseconds(30));
  });
  worker.join();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "cookie set wait: timed out after 30 ms");
  // The job still runs later; its answer is dropped.
  EXPECT_TRUE(view->jar().empty());
  app->drain();
  EXPECT_EQ(view->jar().size(), 1u);
}

TEST_F(CookieBridge, WholeCallFailures) {
  // On the loop thread the apply would wait for itself.
  EXPECT_EQ(webapp::apply_stored_cookies(*view, {stored_cookie("a", "1")}).error(),
            "with_webview: set_cookies: called on the event-loop thread");

  view->fail_set_cookies("no web view");
  EXPECT_EQ(apply({stored_cookie("a", "1")}).error(), "with_webview: no web view");
  EXPECT_EQ(apply({}).error(), "with_webview: no web view");
  view->fail_set_cookies(std::nullopt);

  // The list reaches the loop but the engine's cookie store cannot be reached there: the
  // engine's own words, as they are, and nothing written.
  view->fail_cookie_store("CoreWebView2: the controller is gone");
  EXPECT_EQ(apply({stored_cookie("a", "1")}).error(), "CoreWebView2: the controller is gone");
  EXPECT_TRUE(view->jar().empty());
  view->fail_cookie_store(std::nullopt);

  // The loop stops while a worker waits: the wait fails at once, not at the bound.
  Applied result = shell::err("not run");
  std::thread worker([&] {
    result = webapp::apply_stored_cookies(*view, {stored_cookie("a", "1")}, std::chrono::hours(1));
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waiting once the list is queued to the loop, which this thread does not turn.
  while (app->queued() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_EQ(app->queued(), 1u);
  // The program ends before the loop takes the list up.
  app->simulate_system_exit_request();
  worker.join();
  EXPECT_EQ(result.error(), "cookie set wait: event loop stopped");
  EXPECT_TRUE(view->jar().empty());

  EXPECT_EQ(apply({stored_cookie("a", "1")}).error(), "with_webview: event loop stopped");
}

TEST_F(CookieBridge, CaptureTakesTheServiceCookiesInOrder) {
  shell::Cookie no_domain = web_cookie("n", "1", "");
  no_domain.domain.reset();
  view->set_jar({web_cookie("a", "1", "example.org"), sign_in_cookie("s", ".zelvio.com.cn"),
                 no_domain, web_cookie("v", "2", "account.corvane.com")});
  shell::Result<std::vector<webapp::StoredCookie>> got = shell::err("not run");
  shell::Result<bool> signed_in = shell::err("not run");
  on_worker([&] {
    got = webapp::capture_service_cookies(*view, 0, test_product::domains());
    signed_in = webapp::web_view_has_sign_in_cookie(*view, 0, test_product::domains());
  });
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].domain, ".zelvio.com.cn");
  EXPECT_EQ((*got)[1].domain, "account.corvane.com");
  EXPECT_TRUE(*signed_in);

  view->fail_cookies("gone");
  on_worker(
      [&] { signed_in = webapp::web_view_has_sign_in_cookie(*view, 0, test_product::domains()); });
  EXPECT_EQ(signed_in.error(), "cookies(): gone");
}

TEST_F(CookieBridge, DeletionLeavesOtherSitesToTheClearing) {
  view->set_jar({sign_in_cookie("s"), web_cookie("a", "1", "example.org"),
                 web_cookie("b", "2", "www.zelvio.com")});
  on_worker([&] { webapp::delete_service_cookies(*view, test_product::domains()); });
  auto jar = view->jar();
  ASSERT_EQ(jar.size(), 1u);
  EXPECT_EQ(jar[0].name, "a");
  on_worker([&] { webapp::clear_browsing_data(*view); });
  EXPECT_TRUE(view->jar().empty());
}

}  // namespace
