// The error page in the real engine: a load of a loopback service that refuses the connection
// is replaced by the built-in error page (reason in plain words, the window bar, Retry); once
// the service accepts, Retry loads it; the addresses the page offers to retry, as a table. (The
// reasons for the engine's errors are a rule of the backend: tests/unit/gtk/rules_test.cpp.)
#include <netinet/in.h>
#include <sys/socket.h>

#include "engine/page_scripts_fixture.h"
#include "shell/seam/backend_rules.h"

namespace {

using pagetest::eval;
using pagetest::wait_for;

// A loopback port nothing listens on (taken from the system, then let go).
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  close(fd);
  return ntohs(a.sin_port);
}

// The page itself offers Retry only for an address of the web (http or https, in any case);
// any other address it was handed leaves the button hidden and inert, whatever put it there.
// Each address goes through the real error-page address the backend builds. (Defined ahead of
// the refused load below, whose own retry timer must not find this test on an error page.)
TEST(ErrorPage, RetryIsOfferedOnlyForAnAddressOfTheWeb) {
  auto error_page_for = [](const std::string& retry) {
    shell::LoadFailure failure;
    failure.url = retry;
    failure.reason = "The server refused the connection.";
    return shell::error_page_address(failure);
  };
  const std::string upper =
      "HTTP://" + pagetest::harness().base.substr(std::string("http://").size());
  const struct {
    std::string retry;
    bool offered;
  } cases[] = {
      {"https://www.zelvio.com/drive?a=1", true},
      {upper + "index.html", true},
      {"file:///etc/passwd", false},
      {"javascript:document.title='retried'", false},
      {"zelvio://app/index.html", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("retry=" + c.retry);
    const std::string page = error_page_for(c.retry);
    ASSERT_TRUE(pagetest::view().navigate(page).ok());
    ASSERT_TRUE(wait_for("location.href === " + pagetest::Json(page).dump() +
                         " && document.readyState === 'complete'"))
        << "at " << pagetest::view().url();
    EXPECT_EQ(eval("document.getElementById('retry').hidden"), !c.offered);
    if (c.offered) continue;
    // A click reaching the hidden button does nothing either.
    eval("document.getElementById('retry').click(), true");
    pagetest::settle();
    EXPECT_EQ(eval("location.href"), page);
    EXPECT_EQ(eval("document.title"), "Zelvio Drive");
  }
  // An offered address in capitals is loaded as it is.
  const std::string last = error_page_for(upper + "index.html");
  ASSERT_TRUE(pagetest::view().navigate(last).ok());
  ASSERT_TRUE(wait_for("location.href === " + pagetest::Json(last).dump() +
                       " && document.readyState === 'complete'"));
  eval("document.getElementById('retry').click(), true");
  EXPECT_TRUE(wait_for("location.href === " +
                       pagetest::Json(pagetest::harness().base + "index.html").dump()))
      << "at " << pagetest::view().url();
}

TEST(ErrorPage, ARefusedServiceShowsTheErrorPageAndRetryLoadsItOnceItAccepts) {
  const int port = free_port();
  ASSERT_GT(port, 0);
  const std::string service = "http://127.0.0.1:" + std::to_string(port) + "/index.html";
  ASSERT_TRUE(pagetest::view().navigate(service).ok());
  ASSERT_TRUE(
      wait_for("location.protocol === 'zelvio:' && location.pathname.endsWith('/error.html') "
               "&& document.readyState === 'complete'"));
  EXPECT_EQ(eval("document.getElementById('heading').textContent"), "Can't reach Zelvio Drive");
  EXPECT_EQ(eval("document.getElementById('reason').textContent"),
            "The server refused the connection. The service may be down.");
  EXPECT_EQ(eval("!document.getElementById('retry').hidden"), true);
  // The window bar is there, as on every page of the window.
  EXPECT_TRUE(wait_for("!!document.getElementById('zelvio-win-chrome')"));

  pagetest::Child server;
  ASSERT_TRUE(server.start({"/usr/bin/python3", "-m", "http.server", std::to_string(port), "--bind",
                            "127.0.0.1", "--directory", pagetest::fixture_dir()}));
  // Retry until the server has come up and the page is the service's.
  ASSERT_TRUE(
      wait_for("(location.protocol === 'zelvio:' && document.getElementById('retry') && "
               "document.getElementById('retry').click(), location.port === '" +
               std::to_string(port) + "')"));
  EXPECT_TRUE(wait_for("location.pathname === '/index.html'"));
  server.stop();
}

}  // namespace

PAGE_SCRIPTS_TEST_MAIN()
