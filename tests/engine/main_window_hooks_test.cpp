// The main window's own hooks in the real web engine, against the loopback stand-in of the
// service reached under the service's and the vendor's real host names: a service page that
// loads with a sign-in saves it at once, a signed-in visit to a service root goes back to the
// start page, a sign-in pop-up loads in the main view and any other pop-up goes to the system's
// browser. No session-restore task runs in this program, so no poll either: whatever reaches
// cookies.json was written by the page-load hook.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/text.h"
#include "common/files.h"
#include "engine/page_scripts_fixture.h"
#include "webapp_base/cookie_store.h"
#include "webapp_base/hand_off.h"
#include "webapp_base/host_preference.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using namespace std::chrono_literals;
using pagetest::eval;
using pagetest::Json;
using pagetest::on_host;
using pagetest::wait_for;
const std::string kGlobalHost = test_product::domains().global_host;
const std::string kVendorHost = "account." + test_product::domains().vendor_domain;

// When the last test's click was handed to the browser (hand-offs keep a pace).
std::chrono::steady_clock::time_point last_hand_off;

std::string work_dir() {
  return std::getenv("ZELVIO_TEST_WORK");
}

// The file the stand-in browser appends each address it is started with to.
fs::path opened_log() {
  return fs::path(work_dir()) / "opened.log";
}

// The system's default browser for http and https, as the desktop's handler registry sees it:
// a program that writes down the address it was started with.
void install_stand_in_browser() {
  const fs::path script = fs::path(work_dir()) / "browser.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_log().string()
                        << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  const fs::path apps = fs::path(std::getenv("XDG_DATA_HOME")) / "applications";
  fs::create_directories(apps);
  std::ofstream(apps / "zelvio-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
  const fs::path config = std::getenv("XDG_CONFIG_HOME");
  fs::create_directories(config);
  std::ofstream(config / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=zelvio-test-browser.desktop\n"
         "x-scheme-handler/https=zelvio-test-browser.desktop\n";
}

std::optional<std::vector<webapp::StoredCookie>> stored() {
  auto path = webapp::cookie_file_path(*pagetest::harness().app);
  if (!path) return std::nullopt;
  return webapp::load_stored_cookies(*path);
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds bound = 60s) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Loads a page of the stand-in and waits until it is the document on screen.
void open(const std::string& url) {
  ASSERT_TRUE(pagetest::view().navigate(url).ok()) << url;
  ASSERT_TRUE(
      wait_for("location.href === " + Json(url).dump() + " && document.readyState === 'complete'"))
      << "never loaded " << url << ", at " << pagetest::view().url();
}

TEST(MainWindowHooks, FinishedServicePageWithASignInSavesItAtOnce) {
  ASSERT_FALSE(stored()) << "nothing was signed in yet";
  // The service signs the browser in with a session cookie as the page loads.
  open(on_host(kGlobalHost, "/signin?token=tok-load"));
  ASSERT_TRUE(eventually([] { return stored().has_value(); })) << "the sign-in was never saved";
  auto saved = *stored();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].name, "X-CORVANE-WEBAUTH-TOKEN");
  EXPECT_EQ(saved[0].value, "tok-load");
  EXPECT_EQ(saved[0].domain, ".zelvio.com");
}

TEST(MainWindowHooks, SignedInVisitToAServiceRootReturnsToTheStartPage) {
  open(on_host(kGlobalHost, "/signin?token=tok-root"));
  ASSERT_TRUE(pagetest::view().navigate(on_host(kGlobalHost, "/")).ok());
  const std::string start = pagetest::harness().start_url();
  EXPECT_TRUE(wait_for("location.href === " + Json(start).dump() +
                       " && document.readyState === 'complete'"))
      << "stayed at " << pagetest::view().url();
}

// A frame of a service page navigating to a service root, to the other web host or to an
// action address steers nothing: no sign-in redirect, no host change, no action. Signed in, so
// a root visit of the main frame would go back to the start page.
TEST(MainWindowHooks, FramesOfAServicePageSteerNothing) {
  const std::string page = on_host(kGlobalHost, "/signin?token=tok-frames");
  open(page);
  auto start_host = [] { return pagetest::harness().app->state<webapp::SharedStartUrl>()->host(); };
  ASSERT_EQ(start_host(), kGlobalHost);
  // A service page whose own script (no user gesture) loads `url` in a frame once asked, after
  // the page itself has loaded: the main frame's own load (which follows its host) is over
  // before the frame starts, and each step is checked as soon as its frame has loaded, before
  // any other load could set the start host back.
  auto hostile = [](const std::string& url) {
    return on_host(kGlobalHost, "/hostile.html?when=asked&frame=" + shell::percent_encoded(url));
  };
  const std::string china = test_product::domains().china_host;
  for (const std::string& target : {on_host(china, "/zelviodrive"), on_host(kGlobalHost, "/")}) {
    open(hostile(target));
    eval("window.__addFrame = true");
    ASSERT_TRUE(wait_for("window.__frameLoaded")) << target;
    EXPECT_EQ(start_host(), kGlobalHost) << "a frame of " << target << " moved the start host";
    pagetest::settle();
    EXPECT_EQ(eval("location.href"), hostile(target));
    EXPECT_EQ(start_host(), kGlobalHost) << target;
  }
  // A frame navigating to an action address: cancelled, nothing done (a refresh would load
  // the start page in the main view).
  pagetest::clear_actions();
  const std::string last = hostile(on_host(kGlobalHost, "/__zelvio_win_chrome__/refresh"));
  open(last);
  eval("window.__addFrame = true");
  ASSERT_TRUE(eventually([] { return !pagetest::actions().empty(); }));
  EXPECT_EQ(start_host(), kGlobalHost);
  EXPECT_EQ(pagetest::action_gestures(), std::vector<bool>{false});
  // Whatever the frames started has had its turn once the page settles; the main view stayed.
  pagetest::settle();
  EXPECT_EQ(eval("location.href"), last);
  EXPECT_EQ(start_host(), kGlobalHost);
  // The main frame still steers: a visit to the other host moves the start address there.
  open(on_host(china, "/zelviodrive"));
  EXPECT_EQ(start_host(), china);
  open(on_host(kGlobalHost, "/zelviodrive"));
  EXPECT_EQ(start_host(), kGlobalHost);
}

TEST(MainWindowHooks, SignInPopUpLoadsInTheMainViewOtherPopUpsInTheBrowser) {
  open(on_host(kGlobalHost, "/zelviodrive"));
  const std::string sign_in = on_host(kVendorHost, "/auth/signin?x=1");
  // The page's request for a new window is refused; the address loads in the main view.
  EXPECT_EQ(eval("window.open(" + Json(sign_in).dump() + ") === null"), true);
  EXPECT_TRUE(wait_for("location.href === " + Json(sign_in).dump() +
                       " && document.readyState === 'complete'"))
      << "at " << pagetest::view().url();

  // A blank page opens nowhere; a foreign address a page's script opens on its own (no click)
  // never reaches the system's browser; one the user clicks does, and nothing else reached it
  // (not the sign-in page either).
  EXPECT_EQ(eval("window.open('about:blank') === null"), true);
  open(on_host(kGlobalHost,
               "/hostile.html?open=" + shell::percent_encoded("https://example.org/script")));
  ASSERT_TRUE(wait_for("window.__opened === true"));
  EXPECT_EQ(eval("(function () { var a = document.createElement('a'); a.id = 'help'; "
                 "a.href = 'https://example.org/help?a=1'; a.target = '_blank'; "
                 "a.textContent = 'help'; a.style = 'position:fixed;left:0;top:0;width:100vw;"
                 "height:100vh;display:block;background:#eee'; document.body.appendChild(a); "
                 "return true; })()"),
            true);
  const std::string window = pagetest::command_output(
      std::string("xdotool search --onlyvisible --name '^") + pagetest::kTitle + "$' | head -n1");
  ASSERT_FALSE(window.empty()) << "no window found";
  ASSERT_EQ(std::system(("xdotool mousemove --window " + window + " 400 400 click 1").c_str()), 0);
  ASSERT_TRUE(eventually([] { return read_file(opened_log()).find('\n') != std::string::npos; }))
      << "the browser never started";
  EXPECT_EQ(read_file(opened_log()), "https://example.org/help?a=1\n");
  EXPECT_EQ(pagetest::harness().app->windows().size(), 1u);
  last_hand_off = std::chrono::steady_clock::now();
}

// A frame of another origin inside a service page asks for new windows: on its own (no click)
// for an action address, the other service host and a foreign page, which all do nothing (no
// refresh, no host change, nothing in the browser); and on the user's real click for a foreign
// page, which reaches the browser.
TEST(MainWindowHooks, PopUpsOfAFrameActOnlyOnARealClick) {
  open(on_host(kGlobalHost, "/zelviodrive"));
  auto start_host = [] { return pagetest::harness().app->state<webapp::SharedStartUrl>()->host(); };
  ASSERT_EQ(start_host(), kGlobalHost);
  const std::string before = read_file(opened_log());
  const std::string frame =
      pagetest::harness().base + "popup_frame.html?script=" +
      shell::percent_encoded(on_host(kGlobalHost, "/__zelvio_win_chrome__/refresh")) +
      "&script=" + shell::percent_encoded(on_host(test_product::domains().china_host, "/x")) +
      "&script=" + shell::percent_encoded("https://example.org/frame-script") +
      "&click=" + shell::percent_encoded("https://example.org/frame-click");
  const std::string page =
      on_host(kGlobalHost, "/hostile.html?fill=1&frame=" + shell::percent_encoded(frame));
  open(page);
  ASSERT_TRUE(wait_for("window.__frameLoaded"));
  pagetest::settle();
  EXPECT_EQ(eval("location.href"), page) << "a pop-up of the frame moved the main view";
  EXPECT_EQ(start_host(), kGlobalHost);
  EXPECT_EQ(read_file(opened_log()), before);

  // The hand-offs' own pace (one a second) since the last test's click.
  std::this_thread::sleep_until(last_hand_off + webapp::kHandOffInterval + 100ms);
  const std::string window = pagetest::command_output(
      std::string("xdotool search --onlyvisible --name '^") + pagetest::kTitle + "$' | head -n1");
  ASSERT_FALSE(window.empty()) << "no window found";
  ASSERT_EQ(std::system(("xdotool mousemove --window " + window + " 400 400 click 1").c_str()), 0);
  ASSERT_TRUE(eventually([&] { return read_file(opened_log()) != before; }))
      << "the click never reached the browser";
  EXPECT_EQ(read_file(opened_log()), before + "https://example.org/frame-click\n");
  EXPECT_EQ(eval("location.href"), page);
  EXPECT_EQ(start_host(), kGlobalHost);
}

}  // namespace

int main(int argc, char** argv) {
  install_stand_in_browser();
  pagetest::harness().start_url = [] { return on_host(kGlobalHost, "/zelviodrive"); };
  return pagetest::run(argc, argv, {.service_hosts = true});
}
