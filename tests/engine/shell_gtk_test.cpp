// The GTK backend against the real toolkit and web engine, under Xvfb with a window manager.
// One application is built for the whole process; the tests drive its event loop themselves
// (shell::gtk::pump_until). The test that runs the real loop to its exit does so in a process
// of its own, so the others keep their application whatever order they run in.
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "app/build_config.h"
#include "common/files.h"
#include "common/process.h"
#include "engine/support/loop.h"
#include "shell/gtk/rules.h"
#include "shell/seam/backend_rules.h"
#include "shell/shell.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine_test::on_worker;
using engine_test::pump_until;
using test_support::exit_status;
using test_support::read_file;
using test_support::run_tool;
using test_support::start_process;
using test_support::stop_process;
using test_support::write_file;

constexpr const char kIdentifier[] = "com.zelvio.engine-test";
// Set in the process that runs the real loop to its exit (RunLoop below); its application has
// an identifier of its own, so it is no later launch of this process's one.
constexpr const char kRunLoopAlone[] = "ZELVIO_RUN_LOOP_ALONE";
constexpr const char kRunLoopIdentifier[] = "com.zelvio.engine-test-run-loop";
constexpr auto kBound = 30s;

// What the hooks saw.
struct Seen {
  std::mutex m;
  std::vector<std::string> navigations, new_windows, page_loads;
  std::vector<shell::NavigationRequest> requests;
  std::vector<shell::DownloadEvent> downloads;
  std::vector<std::pair<shell::WindowEvent::Kind, bool>> window_events;
  std::string download_dir;
  bool prevent_close = true;

  template <class T>
  std::vector<T> copy(const std::vector<T>& v) {
    std::lock_guard lock(m);
    return v;
  }
  bool has(const std::vector<std::string>& v, const std::string& s) {
    std::lock_guard lock(m);
    return std::find(v.begin(), v.end(), s) != v.end();
  }
};

struct Harness {
  Seen seen;
  pid_t wm = 0;
  std::unique_ptr<shell::Builder> builder;
  shell::App* app = nullptr;
  shell::Window* main = nullptr;
  shell::WebView* view = nullptr;

  Harness() {
    // A window manager, so close requests, focus and window states behave as on a desktop.
    wm = start_process({"openbox", "--sm-disable"});
    if (!pump_until([] { return !run_tool("wmctrl -m 2>/dev/null").empty(); }, 60s)) {
      std::fputs("the window manager never came up\n", stderr);
      std::abort();
    }

    shell::BuildConfig config;
    config.product_name = "Zelvio Drive";
    config.identifier = std::getenv(kRunLoopAlone) ? kRunLoopIdentifier : kIdentifier;
    // The program's loading page, as the program serves it (in English).
    config.page_assets["/index.html"] = zelvio::make_build_config().page_assets.at("/index.html");
    config.page_assets["/frames.html"] =
        "<!doctype html><html><body><p>top</p><iframe src=\"/child.html\"></iframe></body></html>";
    config.page_assets["/child.html"] = "<!doctype html><html><body><p>child</p></body></html>";
    config.page_assets["/bar.html"] =
        "<!doctype html><html><body style=\"margin:0;height:100vh\"><script>window.__downs = [];"
        "addEventListener('mousedown', e => __downs.push([e.clientX, e.clientY]));"
        "</script></body></html>";
    config.default_window_icon = shell::RgbaImage{2, 2, std::vector<std::uint8_t>(16, 200)};

    static char arg0[] = "engine-test";
    static char* argv[] = {arg0, nullptr};
    builder = shell::make_platform_builder(1, argv);
    for (const char* name : {"opener", "autostart", "notification"}) {
      shell::Plugin p;
      p.name = name;
      builder->plugin(p);
    }
    builder->on_page_load([this](shell::App&, shell::WebView&, const std::string& url,
                                 shell::PageLoadEvent e) {
      std::lock_guard lock(seen.m);
      seen.page_loads.push_back((e == shell::PageLoadEvent::Started ? "started " : "finished ") +
                                url);
    });
    builder->on_window_event([this](shell::App&, shell::Window&, shell::WindowEvent& ev) {
      std::lock_guard lock(seen.m);
      seen.window_events.emplace_back(ev.kind, ev.focused);
      if (ev.kind == shell::WindowEvent::Kind::CloseRequested && seen.prevent_close)
        ev.prevent_close();
    });
    builder->setup([this](shell::App& a) -> shell::Status {
      shell::WindowSpec spec;
      spec.label = "main";
      spec.title = "Zelvio Drive";
      spec.user_agent = "ZelvioEngineTest/1.0";
      spec.data_folder = (fs::path(a.app_data_dir().value()) / "webview").string();
      spec.scripts = {{"window.__all = (window.__all || 0) + 1;", true},
                      {"window.__top = (window.__top || 0) + 1;", false}};
      spec.hooks.on_navigation = [this](const shell::NavigationRequest& r) {
        std::lock_guard lock(seen.m);
        seen.navigations.push_back(r.url);
        seen.requests.push_back(r);
        return r.url.find("blocked") != std::string::npos ? shell::NavigationDecision::Cancel
                                                          : shell::NavigationDecision::Allow;
      };
      spec.hooks.on_new_window = [this](const shell::NavigationRequest& r) {
        std::lock_guard lock(seen.m);
        seen.new_windows.push_back(r.url);
      };
      spec.hooks.on_download = [this](shell::WebView&, shell::DownloadEvent& ev) {
        std::lock_guard lock(seen.m);
        if (ev.kind == shell::DownloadEvent::Kind::Started && !seen.download_dir.empty())
          ev.destination =
              (fs::path(seen.download_dir) / fs::path(*ev.destination).filename()).string();
        seen.downloads.push_back(ev);
      };
      auto w = a.create_window(spec);
      if (!w) return shell::err(w.error());
      main = *w;
      view = main->web_view();
      return {};
    });
    auto built = builder->build(config);
    if (!built) {
      std::fprintf(stderr, "build failed: %s\n", built.error().c_str());
      std::abort();
    }
    app = *built;
  }
  ~Harness() { stop_process(wm); }

  shell::Result<std::string> eval(const std::string& js) {
    return on_worker([&] { return view->evaluate_script_result(js); });
  }
  // Waits until the page answers `js` with `want`.
  bool eval_until(const std::string& js, const std::string& want) {
    auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline) {
      auto r = eval(js);
      if (r.ok() && *r == want) return true;
      pump_until([] { return false; }, 50ms);
    }
    return false;
  }
  bool load(const std::string& url) {
    auto s = on_worker([&] { return view->navigate(url); });
    if (!s.ok()) return false;
    return eval_until("location.href + ' ' + document.readyState", "\"" + url + " complete\"");
  }
  bool visible_on_screen() {
    return !run_tool("xdotool search --onlyvisible --name '^Zelvio Drive$' 2>/dev/null").empty();
  }
};

Harness& h() {
  static Harness harness;
  return harness;
}

// Screen position of the window's X window, from xdotool ("Position: 10,20 (screen: 0)").
std::pair<int, int> window_position(const std::string& id) {
  std::string out = run_tool("xdotool getwindowgeometry " + id);
  auto at = out.find("Position: ");
  if (at == std::string::npos) return {-1, -1};
  int x = -1, y = -1;
  std::sscanf(out.c_str() + at, "Position: %d,%d", &x, &y);
  return {x, y};
}

// ---------------------------------------------------------------- event loop

TEST(EventLoop, PostAlwaysQueuesAndKeepsOrder) {
  auto& H = h();
  std::vector<int> ran;
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(H.app->post([&ran, i] { ran.push_back(i); }));
  EXPECT_TRUE(ran.empty()) << "post ran a closure synchronously on the loop thread";
  // A worker's post lands after those already queued.
  on_worker([&] { return H.app->post([&ran] { ran.push_back(4); }); });
  ASSERT_TRUE(pump_until([&] { return ran.size() == 4; }));
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

TEST(EventLoop, WorkerCallsWaitForTheLoopAndLoopCallsNeverWait) {
  auto& H = h();
  EXPECT_TRUE(H.app->on_loop_thread());
  auto visible = on_worker([&] {
    EXPECT_FALSE(H.app->on_loop_thread());
    return H.main->is_visible();
  });
  ASSERT_TRUE(visible.ok()) << visible.error();
  // Blocking web-view calls refuse the loop thread instead of deadlocking on it.
  struct Refused {
    const char* op;
    shell::Status status;
  } refused[] = {{"navigate", H.view->navigate("zelvio://app/index.html")},
                 {"clear_browsing_data", H.view->clear_browsing_data()},
                 {"delete_cookie", H.view->delete_cookie(shell::Cookie{})}};
  for (const auto& r : refused) {
    ASSERT_FALSE(r.status.ok());
    EXPECT_EQ(r.status.error(), std::string(r.op) + ": called on the event-loop thread");
  }
  EXPECT_EQ(H.view->evaluate_script_result("1").error(),
            "evaluate_script_result: called on the event-loop thread");
  auto cookies = H.view->cookies();
  ASSERT_FALSE(cookies.ok());
  EXPECT_EQ(cookies.error(), "cookies: called on the event-loop thread");
  auto set = H.view->set_cookies({}, kBound);
  EXPECT_EQ(set.failure, shell::CookieWriteAnswer::Failure::NotStarted);
  EXPECT_EQ(set.reason, "set_cookies: called on the event-loop thread");
}

// ---------------------------------------------------------------- window and start page

TEST(Window, CreatedHiddenButLaidOutAtFullSize) {
  auto& H = h();
  // The start page, not the empty document the view answers from before its first commit.
  ASSERT_TRUE(H.eval_until("location.protocol + document.readyState", "\"zelvio:complete\""));
  EXPECT_FALSE(H.visible_on_screen());
  EXPECT_FALSE(on_worker([&] { return H.main->is_visible(); }).value());
  auto size = H.eval("[innerWidth, innerHeight]");
  ASSERT_TRUE(size.ok()) << size.error();
  EXPECT_EQ(*size, "[1280,800]");
  EXPECT_EQ(*H.eval("navigator.userAgent"), "\"ZelvioEngineTest/1.0\"");
}

TEST(Window, StartPageServedForAnyLocalPath) {
  auto& H = h();
  ASSERT_TRUE(H.eval_until("location.protocol + document.readyState", "\"zelvio:complete\""));
  EXPECT_EQ(H.view->url(), "zelvio://app/index.html");
  auto text = H.eval("document.body.innerText.trim()");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, "\"Loading Zelvio Drive…\"");
  EXPECT_TRUE(H.seen.has(H.seen.page_loads, "finished zelvio://app/index.html"));

  ASSERT_TRUE(H.load("zelvio://app/some/deep/path"));
  EXPECT_EQ(*H.eval("document.body.innerText.trim()"), "\"Loading Zelvio Drive…\"");
  EXPECT_EQ(*H.eval("document.title"), "\"Zelvio Drive\"");
}

TEST(Window, ShowHidePresentAndTitle) {
  auto& H = h();
  ASSERT_TRUE(on_worker([&] { return H.main->show(); }).ok());
  ASSERT_TRUE(pump_until([&] { return H.visible_on_screen(); }));
  EXPECT_TRUE(on_worker([&] { return H.main->is_visible(); }).value());
  // The program's icon is the window's icon.
  EXPECT_NE(run_tool("xprop -id $(xdotool search --onlyvisible --name '^Zelvio Drive$' | head -1) "
                     "_NET_WM_ICON")
                .find("Icon (2 x 2)"),
            std::string::npos);

  ASSERT_TRUE(on_worker([&] { return H.main->hide(); }).ok());
  ASSERT_TRUE(pump_until([&] { return !H.visible_on_screen(); }));

  ASSERT_TRUE(on_worker([&] { return H.main->present(); }).ok());
  ASSERT_TRUE(pump_until([&] { return H.visible_on_screen(); }));
  // The window comes back where it was (the window manager would place it anew).
  const std::string id = run_tool("xdotool search --onlyvisible --name '^Zelvio Drive$' | head -1");
  // Moved away from where the window manager would put it.
  on_worker([&] { return run_tool("xdotool windowmove --sync " + id + " 233 177"); });
  ASSERT_TRUE(pump_until([&] { return window_position(id) != std::make_pair(0, 0); }));
  const auto placed = window_position(id);
  ASSERT_TRUE(on_worker([&] { return H.main->hide(); }).ok());
  ASSERT_TRUE(pump_until([&] { return !H.visible_on_screen(); }));
  ASSERT_TRUE(on_worker([&] { return H.main->show(); }).ok());
  ASSERT_TRUE(pump_until([&] { return H.visible_on_screen(); }));
  EXPECT_EQ(window_position(id), placed);
  // Presenting gives the window the input focus.
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(H.seen.m);
    for (const auto& [kind, focused] : H.seen.window_events)
      if (kind == shell::WindowEvent::Kind::Focused && focused) return true;
    return false;
  }));
}

TEST(Window, CloseRequestCanBePrevented) {
  auto& H = h();
  ASSERT_TRUE(on_worker([&] { return H.main->show(); }).ok());
  ASSERT_TRUE(pump_until([&] { return H.visible_on_screen(); }));
  run_tool("wmctrl -c 'Zelvio Drive'");
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(H.seen.m);
    for (const auto& [kind, focused] : H.seen.window_events)
      if (kind == shell::WindowEvent::Kind::CloseRequested) return true;
    return false;
  }));
  pump_until([] { return false; }, 200ms);
  EXPECT_EQ(H.app->window("main"), H.main);
  EXPECT_TRUE(H.visible_on_screen());
}

TEST(Window, DragFromThePageBar) {
  auto& H = h();
  ASSERT_TRUE(H.load("zelvio://app/bar.html"));
  ASSERT_TRUE(on_worker([&] { return H.main->present(); }).ok());
  ASSERT_TRUE(pump_until([&] { return H.visible_on_screen(); }));
  std::string id = run_tool("xdotool search --onlyvisible --name '^Zelvio Drive$' | head -1");
  id.erase(id.find_last_not_of(" \n") + 1);
  ASSERT_FALSE(id.empty());
  auto xdotool = [&](const std::string& args) {
    // Run while this thread keeps the loop turning, as a user's input would arrive.
    on_worker([&] { return run_tool("xdotool " + args); });
  };
  auto downs = [&] { return *H.eval("__downs.length"); };

  // Where the page's (0,0) lies inside the X window (client-side frame).
  xdotool("mousemove --window " + id + " 640 400 click 1");
  ASSERT_TRUE(H.eval_until("__downs.length", "1"));
  int cx = 0, cy = 0;
  std::sscanf(H.eval("__downs[0]")->c_str(), "[%d,%d]", &cx, &cy);
  const int ox = 640 - cx, oy = 400 - cy;
  auto at = [&](int x, int y) {
    return "mousemove --window " + id + " " + std::to_string(ox + x) + " " + std::to_string(oy + y);
  };

  // A press in the bar is the host's: the page never sees it, and dragging moves the window.
  const auto before = window_position(id);
  // Paced like a hand: the window manager takes over the pointer once the drag starts.
  xdotool(at(300, 10) +
          " mousedown 1 sleep 0.2 mousemove_relative 20 10 sleep 0.2 "
          "mousemove_relative 40 20 sleep 0.2 mousemove_relative 60 30 sleep 0.2 mouseup 1");
  ASSERT_TRUE(pump_until([&] { return window_position(id) != before; }, 10s));
  EXPECT_EQ(downs(), "1");
  const auto after = window_position(id);
  EXPECT_GT(after.first, before.first);
  EXPECT_GT(after.second, before.second);

  // The page's own buttons at the bar's right end, and everything below the bar, get presses.
  xdotool(at(1280 - 100, 10) + " click 1");
  ASSERT_TRUE(H.eval_until("__downs.length", "2"));
  xdotool(at(300, 40) + " click 1");
  ASSERT_TRUE(H.eval_until("__downs.length", "3"));

  // A double click in the bar maximises and restores.
  xdotool(at(300, 10) + " click --repeat 2 --delay 80 1");
  ASSERT_TRUE(
      pump_until([&] { return on_worker([&] { return H.main->is_maximized(); }).value(); }, 10s));
  // Elsewhere in the bar, so the toolkit does not count these clicks on from the last pair.
  xdotool(at(600, 10) + " click --repeat 2 --delay 80 1");
  ASSERT_TRUE(
      pump_until([&] { return !on_worker([&] { return H.main->is_maximized(); }).value(); }, 10s));
  EXPECT_EQ(downs(), "3");
}

TEST(Window, OpacityNeedsACompositor) {
  auto& H = h();
  // Xvfb with this window manager does not composite: a half-transparent window is refused,
  // fully opaque is always fine.
  EXPECT_FALSE(on_worker([&] { return H.main->set_opacity(0.5); }).ok());
  EXPECT_TRUE(on_worker([&] { return H.main->set_opacity(1.0); }).ok());
}

// What the screen shows at (300, 300) of the window titled `title`, as rrggbb.
std::string colour_in_window(const std::string& title) {
  return run_tool("import -window $(xdotool search --onlyvisible --name '^" + title +
                  "$' | head -1) -crop 1x1+300+300 -depth 8 rgb:- | od -An -tx1 | tr -d ' \\n'");
}

// The first frame of the first page. A hidden window draws nothing: its page is reported as not
// drawn once loaded, so nobody waits for a frame that cannot come. A shown window's report comes
// once the page is drawn for good: a navigation to a server that never answers, started from
// the report, leaves the loading page on screen (started right after the load instead, it can
// keep the window empty until the next page commits).
TEST(Window, FirstFrameIsReportedDrawnWhenShownAndNotDrawnWhenHidden) {
  auto& H = h();
  // Accepts connections (the kernel does) and never answers; closed however the test ends.
  struct Listener {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ~Listener() { close(fd); }
  } listener;
  const int held = listener.fd;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(held, 8), 0);
  ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string never = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";

  struct Record {
    std::atomic<int> finished{0};
    std::atomic<int> frames{0};
    std::atomic<bool> drawn{false};
  };
  auto make = [&](const std::string& label, const std::string& title, bool visible,
                  std::shared_ptr<Record> rec) {
    shell::WindowSpec spec;
    spec.label = label;
    spec.title = title;
    spec.first_page = "index.html";
    spec.visible = visible;
    spec.hooks.on_page_load = [rec](shell::WebView&, const std::string&, shell::PageLoadEvent e) {
      if (e == shell::PageLoadEvent::Finished) ++rec->finished;
    };
    spec.hooks.on_first_frame = [rec](shell::WebView&, bool drawn) {
      rec->drawn = drawn;
      ++rec->frames;
    };
    return H.app->create_window(spec);
  };

  // Hidden: reported, as not drawn, while the window is still hidden.
  auto hidden_rec = std::make_shared<Record>();
  auto hidden = make("first-frame-hidden", "First Frame Hidden", false, hidden_rec);
  ASSERT_TRUE(hidden.ok()) << hidden.error();
  ASSERT_TRUE(pump_until([&] { return hidden_rec->frames > 0; }));
  EXPECT_FALSE(hidden_rec->drawn);
  EXPECT_FALSE(on_worker([&] { return (*hidden)->is_visible(); }).value());
  ASSERT_TRUE(on_worker([&] { return (*hidden)->destroy(); }).ok());

  // Shown: reported as drawn, and the page stays on screen.
  auto rec = std::make_shared<Record>();
  auto w = make("first-frame", "First Frame", true, rec);
  ASSERT_TRUE(w.ok()) << w.error();
  shell::Window* window = *w;
  ASSERT_TRUE(pump_until([&] { return rec->frames > 0; }));
  EXPECT_TRUE(rec->drawn);
  ASSERT_TRUE(on_worker([&] { return window->web_view()->navigate(never); }).ok());
  EXPECT_TRUE(pump_until([&] { return colour_in_window("First Frame") == "f5f5f7"; }, 5s))
      << colour_in_window("First Frame");
  EXPECT_EQ(rec->finished, 1) << "the held load ended";

  // Later loads are not first frames.
  ASSERT_TRUE(on_worker([&] { return window->web_view()->navigate("zelvio://app/other"); }).ok());
  ASSERT_TRUE(pump_until([&] { return rec->finished > 1; }));
  pump_until([] { return false; }, 500ms);
  EXPECT_EQ(rec->frames, 1);
  ASSERT_TRUE(on_worker([&] { return window->destroy(); }).ok());
}

// ---------------------------------------------------------------- page hooks

struct FileServer {
  pid_t pid = 0;
  int port = 0;
  explicit FileServer(const fs::path& work) {
    fs::path script = work / "server.py";
    fs::path port_file = work / "port";
    write_file(script, R"PY(
import http.server, socket, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == '/report.bin':
            body = b'x' * 5000
            self.send_response(200)
            self.send_header('Content-Type', 'application/octet-stream')
            self.send_header('Content-Disposition', 'attachment; filename="report.bin"')
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif self.path == '/cookie.html':
            body = b'<!doctype html><title>cookie</title>'
            self.send_response(200)
            self.send_header('Content-Type', 'text/html')
            self.send_header('Set-Cookie', 'from_response=1; Path=/; Max-Age=3600')
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif self.path == '/remote.html':
            body = b'<!doctype html><html><body><iframe src="zelvio://app/child.html"></iframe></body></html>'
            self.send_response(200)
            self.send_header('Content-Type', 'text/html')
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif self.path in ('/frames.html', '/child.html'):
            body = (b'<!doctype html><html><body><p>top</p><iframe src="/child.html"></iframe></body></html>'
                    if self.path == '/frames.html' else
                    b'<!doctype html><html><body><p>child</p></body></html>')
            self.send_response(200)
            self.send_header('Content-Type', 'text/html')
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif self.path == '/cut.bin':
            self.send_response(200)
            self.send_header('Content-Type', 'application/octet-stream')
            self.send_header('Content-Disposition', 'attachment; filename="cut.bin"')
            self.send_header('Content-Length', '100000')
            self.end_headers()
            self.wfile.write(b'y' * 1000)
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
        else:
            self.send_error(404)
    def log_message(self, *args):
        pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
with open(sys.argv[1] + '.tmp', 'w') as f:
    f.write(str(s.server_address[1]))
import os
os.rename(sys.argv[1] + '.tmp', sys.argv[1])
s.serve_forever()
)PY");
    pid = start_process({"/usr/bin/python3", script.string(), port_file.string()});
    pump_until([&] { return fs::exists(port_file); }, 10s);
    port = std::atoi(read_file(port_file).c_str());
  }
  ~FileServer() { stop_process(pid); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
};

// One server for the page tests, started on first use.
FileServer& page_server() {
  static const fs::path work = [] {
    fs::path w = fs::temp_directory_path() / ("zelvio-pages-" + std::to_string(getpid()));
    fs::remove_all(w);
    fs::create_directories(w);
    return w;
  }();
  static FileServer server(work);
  return server;
}

TEST(WebView, ScriptsReachAllFramesOrTopFrameOnly) {
  auto& H = h();
  // Served over HTTP: the built-in pages are local, and their frames are not open to script.
  ASSERT_TRUE(H.load(page_server().url("/frames.html")));
  ASSERT_TRUE(H.eval_until("frames[0].document.readyState", "\"complete\""));
  auto r = H.eval("[window.__all, window.__top, frames[0].__all, frames[0].__top === undefined]");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "[1,1,1,true]");
}

TEST(WebView, NavigationHookCanCancel) {
  auto& H = h();
  ASSERT_TRUE(H.load("zelvio://app/index.html"));
  ASSERT_TRUE(
      H.app->post([&] { (void)H.view->evaluate_script("location.href = '/blocked.html'"); }));
  ASSERT_TRUE(
      pump_until([&] { return H.seen.has(H.seen.navigations, "zelvio://app/blocked.html"); }));
  // A navigation the host starts is asked about too.
  ASSERT_TRUE(on_worker([&] { return H.view->navigate("zelvio://app/blocked-too"); }).ok());
  ASSERT_TRUE(
      pump_until([&] { return H.seen.has(H.seen.navigations, "zelvio://app/blocked-too"); }));
  EXPECT_EQ(*H.eval("location.href"), "\"zelvio://app/index.html\"");
  EXPECT_EQ(H.view->url(), "zelvio://app/index.html");
}

TEST(WebView, NewWindowsAreRefusedAndReported) {
  auto& H = h();
  EXPECT_EQ(*H.eval("window.open('https://example.invalid/a') === null"), "true");
  EXPECT_TRUE(H.seen.has(H.seen.new_windows, "https://example.invalid/a"));
  // Also without a user gesture (from a timer).
  ASSERT_TRUE(H.eval("setTimeout(() => window.open('https://example.invalid/b'), 0); 1").ok());
  ASSERT_TRUE(
      pump_until([&] { return H.seen.has(H.seen.new_windows, "https://example.invalid/b"); }));
  EXPECT_EQ(H.app->windows().size(), 1u);
}

// The engine asks about frames' navigations and fragment changes too; the request tells them
// apart, and the main frame's document is named once its response is in.
TEST(WebView, NavigationRequestsTellTheMainFrameFragmentsAndGestures) {
  auto& H = h();
  const std::string frames = page_server().url("/frames.html");
  const std::string child = page_server().url("/child.html");
  ASSERT_TRUE(H.load(frames));
  ASSERT_TRUE(H.eval_until("frames[0].document.readyState", "\"complete\""));
  auto asked = [&](const std::string& url, bool main_frame, bool same_document) {
    std::lock_guard lock(H.seen.m);
    return std::any_of(H.seen.requests.begin(), H.seen.requests.end(), [&](const auto& r) {
      return r.url == url && r.main_frame == main_frame && r.same_document == same_document;
    });
  };
  EXPECT_TRUE(asked(frames, true, false));
  EXPECT_TRUE(asked(child, false, false));
  EXPECT_FALSE(asked(child, true, false));
  ASSERT_TRUE(H.eval("location.hash = 'x'; 1").ok());
  EXPECT_TRUE(pump_until([&] { return asked(frames + "#x", false, true); }));
  EXPECT_FALSE(asked(frames + "#x", true, false));
}

TEST(WebView, ScriptErrorsAreValues) {
  auto& H = h();
  auto r = H.eval("throw new Error('boom')");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("boom"), std::string::npos);
  EXPECT_EQ(*H.eval("undefined"), "null");
  EXPECT_EQ(*H.eval("({a: [1, 'x']})"), "{\"a\":[1,\"x\"]}");
}

// ---------------------------------------------------------------- cookies

std::optional<shell::Cookie> find_cookie(const std::vector<shell::Cookie>& all,
                                         const std::string& name) {
  for (const auto& c : all)
    if (c.name == name) return c;
  return std::nullopt;
}

shell::CookieWrite cookie_write(const std::string& name, double expires) {
  shell::CookieWrite c;
  c.name = name;
  c.value = "v-" + name;
  c.domain = "example.test";
  c.path = "/";
  c.expires = expires;
  return c;
}

shell::Result<std::vector<shell::Cookie>> all_cookies() {
  return on_worker([] { return h().view->cookies(); });
}

TEST(Cookies, SetListDeleteClear) {
  auto& H = h();
  const std::int64_t expiry = H.app->clock().unix_seconds() + 3600;
  auto persist = cookie_write("persist", static_cast<double>(expiry) + 0.75);
  persist.http_only = true;
  persist.secure = true;
  persist.same_site = shell::SameSite::Strict;
  auto cross = cookie_write("crosssite", expiry);
  cross.secure = false;
  cross.same_site = shell::SameSite::None;
  auto lax = cookie_write("lax", expiry);
  lax.secure = false;
  auto far = cookie_write("far", 1e15);  // beyond what the engine's dates hold
  auto first = cookie_write("order", expiry);
  first.value = "first";
  auto second = first;
  second.value = "second";

  auto answer = on_worker([&] {
    return H.view->set_cookies({persist, cross, lax, far, first, second}, kBound);
  });
  ASSERT_FALSE(answer.failure) << answer.reason;
  ASSERT_EQ(answer.outcomes.size(), 6u);
  for (std::size_t i : {0u, 1u, 2u, 4u, 5u})
    EXPECT_TRUE(answer.outcomes[i].written()) << i << ": " << answer.outcomes[i].error;
  EXPECT_EQ(answer.outcomes[3].failed_step, shell::CookieWriteStep::SetExpires);
  EXPECT_EQ(answer.outcomes[3].error, "expiry out of range");

  auto all = all_cookies();
  ASSERT_TRUE(all.ok()) << all.error();
  auto got = find_cookie(*all, "persist");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->value, "v-persist");
  EXPECT_EQ(got->domain, "example.test");
  EXPECT_EQ(got->path, "/");
  EXPECT_EQ(got->expires, expiry);
  EXPECT_EQ(got->http_only, true);
  EXPECT_EQ(got->secure, true);
  EXPECT_EQ(got->same_site, shell::SameSite::Strict);
  got = find_cookie(*all, "crosssite");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->same_site, shell::SameSite::None);
  EXPECT_EQ(got->secure, true) << "a SameSite=None cookie must be Secure";
  got = find_cookie(*all, "lax");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->same_site, shell::SameSite::Lax);
  EXPECT_EQ(got->secure, false);
  EXPECT_EQ(got->http_only, false);
  EXPECT_EQ(got->expires, expiry);
  EXPECT_FALSE(find_cookie(*all, "far"));
  // Written in list order: the later cookie of the same name, domain and path is the one kept.
  EXPECT_EQ(std::count_if(all->begin(), all->end(),
                          [](const shell::Cookie& c) { return c.name == "order"; }),
            1);
  EXPECT_EQ(find_cookie(*all, "order")->value, "second");

  // Deleting takes the cookie as listed; the others stay.
  ASSERT_TRUE(on_worker([&] { return H.view->delete_cookie(*find_cookie(*all, "persist")); }).ok());
  all = all_cookies();
  ASSERT_TRUE(all.ok());
  EXPECT_FALSE(find_cookie(*all, "persist"));
  EXPECT_TRUE(find_cookie(*all, "crosssite"));

  ASSERT_TRUE(on_worker([&] { return H.view->clear_browsing_data(); }).ok());
  all = all_cookies();
  ASSERT_TRUE(all.ok());
  EXPECT_FALSE(find_cookie(*all, "crosssite"));
  EXPECT_FALSE(find_cookie(*all, "order"));
}

// Notes how deeply the loop is nested whenever a timer fires and whenever a closure the timer
// posts runs, until told to stop. (A timer, not a closure re-posting itself: an always-ready
// source would starve the engine's own, lower-priority work.)
struct LoopProbe {
  std::atomic<bool> stop{false}, stopped{false};
  std::atomic<int> deepest{0}, posted_runs{0};
  void note() {
    const int depth = static_cast<int>(g_main_depth());
    if (depth > deepest) deepest = depth;
  }
};

gboolean probe_tick(gpointer data) {
  auto probe = *static_cast<std::shared_ptr<LoopProbe>*>(data);
  probe->note();
  if (probe->stop) {
    probe->stopped = true;
    return G_SOURCE_REMOVE;
  }
  (void)h().app->post([probe] {
    probe->note();
    ++probe->posted_runs;
  });
  return G_SOURCE_CONTINUE;
}

TEST(Cookies, SetCookiesNeverTurnsTheLoopInsideACallback) {
  auto& H = h();
  const double expiry = static_cast<double>(H.app->clock().unix_seconds() + 3600);
  std::vector<shell::CookieWrite> list;
  for (int i = 0; i < 40; ++i) list.push_back(cookie_write("nest" + std::to_string(i), expiry));

  // Timers and posted work keep running while the engine writes, each straight from the loop
  // (depth 1): a wait that turned the loop inside a callback would run them one level deeper.
  auto probe = std::make_shared<LoopProbe>();
  using Held = std::shared_ptr<LoopProbe>;
  g_timeout_add_full(G_PRIORITY_DEFAULT, 1, probe_tick, std::make_unique<Held>(probe).release(),
                     [](gpointer data) { std::unique_ptr<Held>(static_cast<Held*>(data)); });
  auto answer = on_worker([&] { return H.view->set_cookies(list, kBound); });
  probe->stop = true;
  ASSERT_TRUE(pump_until([&] { return probe->stopped.load(); }));
  ASSERT_FALSE(answer.failure) << answer.reason;
  ASSERT_EQ(answer.outcomes.size(), list.size());
  for (const auto& o : answer.outcomes) EXPECT_TRUE(o.written()) << o.error;
  EXPECT_GT(probe->posted_runs.load(), 0);
  EXPECT_EQ(probe->deepest.load(), 1);

  auto all = all_cookies();
  ASSERT_TRUE(all.ok()) << all.error();
  for (const auto& c : list) EXPECT_TRUE(find_cookie(*all, c.name)) << c.name;
  ASSERT_TRUE(on_worker([&] { return H.view->clear_browsing_data(); }).ok());
}

TEST(Cookies, SetCookiesWaitIsBoundedAndTheWritesStillLand) {
  auto& H = h();
  const double expiry = static_cast<double>(H.app->clock().unix_seconds() + 3600);
  // This thread is the event loop and does not turn it while the worker waits.
  auto waiting = std::async(std::launch::async, [&] {
    return H.view->set_cookies({cookie_write("late", expiry)}, 50ms);
  });
  auto answer = waiting.get();
  EXPECT_EQ(answer.failure, shell::CookieWriteAnswer::Failure::NoAnswer);
  EXPECT_EQ(answer.reason, "timed out after 50 ms");
  // The write was handed over all the same and lands once the loop turns again.
  bool landed = false;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!landed && std::chrono::steady_clock::now() < deadline) {
    auto all = all_cookies();
    landed = all.ok() && find_cookie(*all, "late").has_value();
  }
  EXPECT_TRUE(landed);
  ASSERT_TRUE(on_worker([&] { return H.view->clear_browsing_data(); }).ok());
}

// ---------------------------------------------------------------- downloads

const shell::DownloadEvent* finished_download(Seen& seen, const std::string& url,
                                              std::vector<shell::DownloadEvent>& copy) {
  copy = seen.copy(seen.downloads);
  for (const auto& d : copy)
    if (d.kind == shell::DownloadEvent::Kind::Finished && d.url == url) return &d;
  return nullptr;
}

// The session's poll skips the engine while the generation stands still, so cookies that a page
// or a response sets must move it.
TEST(Cookies, PagesAndResponsesReportTheirChanges) {
  auto& H = h();
  fs::path work = fs::path(H.app->temp_dir()) / ("zelvio-ck-" + std::to_string(getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  FileServer server(work);
  auto grows_from = [&](std::uint64_t before) {
    return pump_until([&] { return H.view->cookie_generation() > before; }, kBound);
  };

  std::uint64_t before = H.view->cookie_generation();
  ASSERT_TRUE(H.load(server.url("/cookie.html")));
  EXPECT_TRUE(grows_from(before)) << "a Set-Cookie header";

  before = H.view->cookie_generation();
  ASSERT_TRUE(H.eval("document.cookie = 'from_script=1; path=/; max-age=3600'; 1").ok());
  EXPECT_TRUE(grows_from(before)) << "document.cookie";

  ASSERT_TRUE(on_worker([&] { return H.view->clear_browsing_data(); }).ok());
  fs::remove_all(work);
}

TEST(Downloads, SavedBesideExistingFilesAndCutTransfersFail) {
  auto& H = h();
  fs::path work = fs::path(H.app->temp_dir()) / ("zelvio-dl-" + std::to_string(getpid()));
  fs::remove_all(work);
  fs::create_directories(work / "out");
  FileServer server(work);
  ASSERT_GT(server.port, 0);
  {
    std::lock_guard lock(H.seen.m);
    H.seen.download_dir = (work / "out").string();
  }
  // The engine would delete a file already at the destination: it must get a free name.
  write_file(work / "out/report.bin", "keep me");

  std::vector<shell::DownloadEvent> copy;
  const std::string ok_url = server.url("/report.bin");
  ASSERT_TRUE(on_worker([&] { return H.view->navigate(ok_url); }).ok());
  ASSERT_TRUE(pump_until([&] { return finished_download(H.seen, ok_url, copy) != nullptr; }));
  const auto* done = finished_download(H.seen, ok_url, copy);
  EXPECT_TRUE(done->success);
  EXPECT_EQ(done->destination, (work / "out/report (1).bin").string());
  EXPECT_EQ(read_file(work / "out/report (1).bin").size(), 5000u);
  EXPECT_EQ(read_file(work / "out/report.bin"), "keep me");
  bool started = false;
  for (const auto& d : copy)
    if (d.kind == shell::DownloadEvent::Kind::Started && d.url == ok_url) {
      started = true;
      EXPECT_EQ(fs::path(*d.destination).filename(), "report.bin");
    }
  EXPECT_TRUE(started);

  const std::string cut_url = server.url("/cut.bin");
  ASSERT_TRUE(on_worker([&] { return H.view->navigate(cut_url); }).ok());
  ASSERT_TRUE(pump_until([&] { return finished_download(H.seen, cut_url, copy) != nullptr; }));
  EXPECT_FALSE(finished_download(H.seen, cut_url, copy)->success);

  {
    std::lock_guard lock(H.seen.m);
    H.seen.download_dir.clear();
  }
  fs::remove_all(work);
}

// The built-in pages are local: a page from the network can neither frame them nor navigate
// to them.
TEST(WebView, RemotePagesCannotReachTheBuiltInPages) {
  auto& H = h();
  fs::path work = fs::path(H.app->temp_dir()) / ("zelvio-remote-" + std::to_string(getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  FileServer server(work);
  ASSERT_GT(server.port, 0);
  const std::string remote = server.url("/remote.html");
  // The load completes once its frame has loaded or been refused.
  ASSERT_TRUE(H.load(remote));
  // Refused frames get no document of the scheme: no browsing context at all, or a blank one.
  const std::string frame = *H.eval(
      "(function () { var w = document.querySelector('iframe').contentWindow; if (!w) return "
      "'none'; try { return w.location.href; } catch (e) { return 'framed'; } })()");
  EXPECT_TRUE(frame == "\"none\"" || frame == "\"about:blank\"") << frame;
  // A navigation the page asks for is refused before a later timer of the page fires.
  ASSERT_TRUE(H.eval("location.href = 'zelvio://app/index.html'; "
                     "setTimeout(function () { window.__after = true; }, 50); 1")
                  .ok());
  EXPECT_TRUE(H.eval_until("window.__after === true", "true"));
  EXPECT_EQ(*H.eval("location.href"), "\"" + remote + "\"");
  EXPECT_EQ(H.view->url(), remote);
  fs::remove_all(work);
}

// The backend chose the engine's way of drawing before the engine started: on a machine without
// a GPU render node it switched CPU drawing on (the rule itself: tests/unit/gtk/rules_test.cpp).
TEST(WebView, CpuDrawingIsChosenBeforeTheEngineStarts) {
  if (!fs::exists("/dev/dri")) {
    const char* set = std::getenv(shell::gtk::kCpuRenderingVariable);
    ASSERT_NE(set, nullptr);
    EXPECT_STRNE(set, "");
  }
}

// ---------------------------------------------------------------- desktop services

TEST(Desktop, AutostartEntry) {
  auto& H = h();
  const fs::path entry = fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" /
                         (std::string(kIdentifier) + ".desktop");
  fs::remove(entry);
  EXPECT_FALSE(H.app->autostart().is_enabled().value());
  ASSERT_TRUE(H.app->autostart().enable().ok());
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(read_file(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Zelvio Drive\n"
            "Comment=Start Zelvio Drive at login\n"
            "Exec=\"" +
                exe +
                "\"\n"
                "Icon=" +
                std::string(kIdentifier) +
                "\n"
                "Terminal=false\n"
                "Hidden=false\n"
                "X-GNOME-Autostart-enabled=true\n");
  EXPECT_TRUE(H.app->autostart().is_enabled().value());

  // Switched off by the desktop's own settings.
  std::string text = read_file(entry);
  text.replace(text.find("Hidden=false"), 12, "Hidden=true");
  write_file(entry, text);
  EXPECT_FALSE(H.app->autostart().is_enabled().value());

  ASSERT_TRUE(H.app->autostart().disable().ok());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(H.app->autostart().is_enabled().value());
  EXPECT_TRUE(H.app->autostart().disable().ok()) << "disabling twice is fine";
}

TEST(Desktop, MessageBoxNeverBlocks) {
  auto& H = h();
  // From a worker the call returns at once; the box shows up on the loop, centred, unowned.
  on_worker([&] {
    H.app->message_box("Zelvio Drive notice", "Nothing to update");
    return 0;
  });
  const std::string find = "xdotool search --onlyvisible --name '^Zelvio Drive notice$'";
  ASSERT_TRUE(pump_until([&] { return !run_tool(find).empty(); }));
  std::string id = run_tool(find + " | head -1");
  id.erase(id.find_last_not_of(" \n") + 1);
  // OK closes it.
  on_worker([&] { return run_tool("xdotool windowactivate --sync " + id + " key Return"); });
  EXPECT_TRUE(pump_until([&] { return run_tool(find).empty(); }));
}

TEST(Desktop, OpenerRefusesOtherSchemes) {
  auto& H = h();
  for (const char* url : {"ftp://example.com/file", "file:///etc/passwd", "javascript:alert(1)",
                          "smb://host/share", "no scheme at all"}) {
    auto s = H.app->open_url(url);
    ASSERT_FALSE(s.ok()) << url;
    EXPECT_NE(s.error().find("not allowed"), std::string::npos) << s.error();
  }
  for (const char* url : {"https://www.zelvio.com/", "HTTP://x.test", "mailto:a@b.test", "tel:+1"})
    EXPECT_TRUE(shell::opener_allows(url)) << url;
}

TEST(Desktop, FoldersAndEvents) {
  auto& H = h();
  auto data = H.app->app_data_dir();
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(*data, (fs::path(std::getenv("XDG_DATA_HOME")) / kIdentifier).string());
  EXPECT_EQ(fs::status(*data).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(shell::first_page_address("index.html"), "zelvio://app/index.html");
  EXPECT_EQ(shell::first_page_address("https://x.test/a"), "https://x.test/a");

  std::vector<std::string> got;
  auto id = H.app->listen("tray:action", [&](const std::string& p) { got.push_back(p); });
  ASSERT_TRUE(H.app->emit("tray:action", shell::Json{{"action", "refresh"}}).ok());
  ASSERT_TRUE(H.app->emit("other", shell::Json(1)).ok());
  H.app->unlisten(id);
  ASSERT_TRUE(H.app->emit("tray:action", shell::Json("late")).ok());
  EXPECT_EQ(got, (std::vector<std::string>{"{\"action\":\"refresh\"}"}));

  // Programs run by absolute path only, bounded, with their output when asked for.
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::chrono::milliseconds bound;
    bool capture;
    std::optional<int> status;  // absent: an error starting with `error`
    std::string output_or_error;
  } cases[] = {
      {"exit status", "/bin/sh", {"-c", "exit 7"}, std::chrono::seconds(60), false, 7, ""},
      {"output",
       "/bin/sh",
       {"-c", "echo 'Package: x'; exit 0"},
       std::chrono::seconds(60),
       true,
       0,
       "Package: x\n"},
      {"output capped",
       "/bin/sh",
       {"-c", "head -c 100000 /dev/zero"},
       std::chrono::seconds(60),
       true,
       0,
       std::string(shell::kMaxProgramOutput, '\0')},
      {"bare name refused",
       "sh",
       {"-c", "exit 0"},
       std::chrono::seconds(60),
       false,
       std::nullopt,
       "sh: not an absolute program path"},
      {"bound passes",
       "/bin/sleep",
       {"600"},
       std::chrono::milliseconds(300),
       false,
       std::nullopt,
       "/bin/sleep did not finish within 0 s"},
  };
  for (const auto& c : cases) {
    shell::ProgramLimits limits;
    limits.bound = c.bound;
    limits.capture_output = c.capture;
    auto r = on_worker([&] { return H.app->run_program(c.program, c.args, limits); });
    if (!c.status) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.output_or_error) << c.name;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(r->status, *c.status) << c.name;
    EXPECT_EQ(r->output, c.output_or_error) << c.name;
  }
  // A stop request ends the wait too (the application is shutting down).
  std::stop_source stop;
  shell::ProgramLimits stoppable;
  stoppable.stop = stop.get_token();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  auto stopped = on_worker([&] { return H.app->run_program("/bin/sleep", {"600"}, stoppable); });
  stopper.join();
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "/bin/sleep: the wait was stopped");
  EXPECT_FALSE(H.app->spawn("/nonexistent/program", {}).ok());
}

// ---------------------------------------------------------------- the real loop

// The sequence itself, in the process started for it.
void run_the_loop_to_its_exit() {
  auto& H = h();
  std::atomic<bool> ready{false};
  std::mutex m;
  std::vector<std::string> events;
  std::atomic<int> system_requests{0};

  std::thread driver;
  std::future<shell::Result<std::string>> waiting;
  std::future<shell::CookieWriteAnswer> writing;
  auto on_event = [&](shell::App& app, shell::RunEvent& ev) {
    std::lock_guard lock(m);
    switch (ev.kind) {
      case shell::RunEvent::Kind::Ready:
        events.push_back("ready");
        ready = true;
        break;
      case shell::RunEvent::Kind::ExitRequested:
        if (!ev.exit_request->code) {
          events.push_back("exit requested by the system");
          ++system_requests;
          ev.exit_request->prevent_exit();
        } else {
          events.push_back("exit requested " + std::to_string(*ev.exit_request->code));
        }
        break;
      case shell::RunEvent::Kind::Exit:
        events.push_back("exit");
        EXPECT_FALSE(app.post([] {}));
        break;
    }
  };
  driver = std::thread([&] {
    while (!ready) std::this_thread::sleep_for(5ms);
    kill(getpid(), SIGTERM);  // raised as an exit request, which the callback prevents
    while (system_requests == 0) std::this_thread::sleep_for(5ms);
    // A worker waiting on the engine when the loop stops is answered at once.
    waiting = std::async(std::launch::async, [&] {
      return H.view->evaluate_script_result(
          "const t = Date.now(); while (Date.now() - t < 3000) {} 'late'");
    });
    // So is a long list of cookie writes, most likely (its answer may also come first).
    writing = std::async(std::launch::async, [&] {
      std::vector<shell::CookieWrite> list;
      for (int i = 0; i < 500; ++i) list.push_back(cookie_write("stop" + std::to_string(i), 4e9));
      return H.view->set_cookies(list, 10min);
    });
    (void)H.main->is_visible();  // a round trip: the evaluation above is under way
    H.app->request_exit(3);
  });
  int code = H.builder->run(on_event);
  driver.join();
  EXPECT_EQ(code, 3);
  auto r = waiting.get();
  ASSERT_FALSE(r.ok()) << "got " << *r;
  EXPECT_EQ(r.error(), "event loop stopped");
  auto written = writing.get();
  if (written.failure) {
    EXPECT_EQ(written.reason, "event loop stopped");
  } else {
    EXPECT_EQ(written.outcomes.size(), 500u);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"ready", "exit requested by the system",
                                              "exit requested 3", "exit"}));
  EXPECT_FALSE(H.app->post([] {}));
  EXPECT_FALSE(on_worker([&] { return H.view->navigate("zelvio://app/index.html"); }).ok());
  auto after = on_worker([&] { return H.view->set_cookies({cookie_write("after", 4e9)}, kBound); });
  EXPECT_EQ(after.failure, shell::CookieWriteAnswer::Failure::NotStarted);
  EXPECT_EQ(after.reason, "event loop stopped");
  H.builder.reset();
}

// Exit requests (one from the system, prevented, then the program's own), a signal, and a stop
// while workers wait on the engine, with the real loop. Running the loop to its end stops the
// application for good, so this binary runs again with this test alone; its failures are in its
// own output above.
TEST(RunLoop, ExitRequestsSignalsAndShutdownWhileAWorkerWaits) {
  if (std::getenv(kRunLoopAlone)) {
    run_the_loop_to_its_exit();
    return;
  }
  const pid_t alone =
      start_process({fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=RunLoop.*"},
                    {std::string(kRunLoopAlone) + "=1"});
  ASSERT_GT(alone, 0);
  EXPECT_EQ(exit_status(alone, 240s), 0) << "the process that ran the loop failed";
}

}  // namespace
