// The desktop backend for the shell contract suite, under Xvfb with a private session bus
// (tests/run-x11.sh). Time is real: letting it pass turns the loop for that long.
//
// The desktop around it is made of stand-ins the driver starts: a default application for the
// test's file type that writes down what it was asked to open, a file manager on the session
// bus (python3-dbusmock) that records ShowItems, a status-notifier watcher that comes and goes,
// and a loopback web server whose every answer is a download.
#pragma once

#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.h"
#include "common/files.h"
#include "common/process.h"
#include "contract/folders.h"
#include "contract/keys.h"
#include "engine/support/tray_support.h"
#include "shell/gtk/rules.h"
#include "shell/shell.h"

namespace contract {

// The test's own file type ("*.zctest") and what opens it.
inline constexpr char kOpenableExtension[] = ".zctest";

struct GtkDesktop {
  std::filesystem::path work;
  std::filesystem::path opened_log;
  std::unique_ptr<tray_test::MockService> file_manager;
  pid_t web_server = 0;
  int web_port = 0;

  GtkDesktop() {
    namespace fs = std::filesystem;
    const char* base = std::getenv("ZELVIO_TEST_WORK");
    work = fs::path(base ? base : fs::temp_directory_path().c_str()) /
           ("contract-desktop-" + std::to_string(getpid()));
    fs::create_directories(work);
    opened_log = work / "opened.log";
    // Written before the first launch of the process reads the desktop's application lists.
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (!data || !config) return;
    const fs::path script = work / "opener.sh";
    test_support::write_file(
        script, "#!/bin/sh\nprintf 'open %s\\n' \"$1\" >> '" + opened_log.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(fs::path(data) / "mime" / "packages");
    fs::create_directories(fs::path(data) / "applications");
    test_support::write_file(
        fs::path(data) / "mime" / "packages" / "zelvio-contract.xml",
        "<?xml version=\"1.0\"?>\n<mime-info "
        "xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <mime-type type=\"application/x-zelvio-contract\"><glob pattern=\"*.zctest\"/>"
        "</mime-type>\n</mime-info>\n");
    (void)test_support::run_tool("update-mime-database '" + (fs::path(data) / "mime").string() +
                                 "' 2>/dev/null");
    test_support::write_file(
        fs::path(data) / "applications" / "zelvio-contract-opener.desktop",
        "[Desktop Entry]\nType=Application\nName=Contract opener\nExec=" + script.string() +
            " %f\nMimeType=application/x-zelvio-contract;text/plain;\n"
            "NoDisplay=true\n");
    const fs::path browser = work / "browser.sh";
    test_support::write_file(
        browser, "#!/bin/sh\nprintf 'url %s\\n' \"$1\" >> '" + opened_log.string() + "'\n");
    fs::permissions(browser, fs::perms::owner_all);
    test_support::write_file(
        fs::path(data) / "applications" / "zelvio-contract-browser.desktop",
        "[Desktop Entry]\nType=Application\nName=Contract browser\nExec=" + browser.string() +
            " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n"
            "NoDisplay=true\n");
    fs::create_directories(config);
    test_support::write_file(fs::path(config) / "mimeapps.list",
                             "[Default Applications]\n"
                             "application/x-zelvio-contract=zelvio-contract-opener.desktop\n"
                             "text/plain=zelvio-contract-opener.desktop\n"
                             "x-scheme-handler/https=zelvio-contract-browser.desktop\n"
                             "x-scheme-handler/http=zelvio-contract-browser.desktop\n");
  }
  ~GtkDesktop() {
    if (web_server > 0) test_support::stop_process(web_server);
  }

  // The file manager's stand-in, started on first need (it needs the session bus).
  bool ensure_file_manager() {
    if (file_manager) return true;
    file_manager = tray_test::MockService::start(
        {"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
         "org.freedesktop.FileManager1"},
        "org.freedesktop.FileManager1", (work / "file-manager.log").string());
    return file_manager &&
           test_support::run_tool(
               "gdbus call --session --dest org.freedesktop.FileManager1 --object-path "
               "/org/freedesktop/FileManager1 --method org.freedesktop.DBus.Mock.AddMethod "
               "org.freedesktop.FileManager1 ShowItems ass '' '' >/dev/null && echo ok") == "ok\n";
  }

  bool ensure_web_server() {
    if (web_port) return true;
    const std::filesystem::path port_file = work / "web-port";
    web_server = test_support::start_process(
        {"/usr/bin/python3", ZELVIO_SOURCE_DIR "/tests/contract/download_server.py",
         port_file.string()});
    if (web_server <= 0) return false;
    if (!test_support::wait_until([&] { return std::filesystem::exists(port_file); })) return false;
    web_port = std::atoi(test_support::read_file(port_file).c_str());
    return web_port > 0;
  }

  static GtkDesktop& get() {
    static GtkDesktop desktop;
    return desktop;
  }
};

// Made as the program starts, before anything of the process has asked for a default
// application (the desktop's lists are read once).
inline GtkDesktop& kGtkDesktopMadeEarly = GtkDesktop::get();

struct GtkDriver {
  static constexpr const char* kName = "gtk";

  std::unique_ptr<shell::Builder> make_builder() {
    static char arg0[] = "contract-test";
    static char* argv[] = {arg0, nullptr};
    return shell::make_platform_builder(1, argv);
  }

  // Each application has an identifier of its own, so no two ever meet on the session bus.
  shell::BuildConfig config() {
    static std::atomic<int> serial{0};
    shell::BuildConfig c;
    c.product_name = "Zelvio Drive";
    c.identifier = "com.zelvio.contract-test" + std::to_string(++serial);
    c.page_assets["/index.html"] = "<!doctype html><html><body>start</body></html>";
    return c;
  }

  bool run_until(shell::App&, const std::function<bool()>& done) {
    return shell::gtk::pump_until(done, std::chrono::seconds(30));
  }

  void let_time_pass(shell::App&, std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    (void)shell::gtk::pump_until([&] { return std::chrono::steady_clock::now() >= until; },
                                 d + std::chrono::seconds(30));
  }

  // A real signal: the backend turns SIGTERM into an exit request on its loop.
  void raise_system_exit_request(shell::App&) { kill(getpid(), SIGTERM); }
  // Xvfb has no compositing manager: no window is ever blended there.
  void without_blending(shell::Window&) {}

  // --- capabilities (an error names why the backend cannot; the case then skips)

  // What reached the desktop's stand-ins: the default application ("open <path>"), the file
  // manager's ShowItems ("show <path>") and the default browser ("url <address>").
  shell::Result<std::vector<std::string>> handed_to_desktop(shell::App&) {
    auto& desktop = GtkDesktop::get();
    if (!desktop.ensure_file_manager()) return shell::err("no file manager stand-in on the bus");
    std::vector<std::string> out;
    const std::string opened = test_support::read_file(desktop.opened_log);
    for (std::size_t at = 0; at < opened.size();) {
      const auto end = opened.find('\n', at);
      if (end == std::string::npos) break;
      out.push_back(opened.substr(at, end - at));
      at = end + 1;
    }
    const std::string shown = desktop.file_manager->log();
    const std::string mark = "ShowItems [\"file://";
    for (auto at = shown.find(mark); at != std::string::npos; at = shown.find(mark, at + 1)) {
      const auto from = at + mark.size();
      const auto end = shown.find('"', from);
      if (end == std::string::npos) break;
      out.push_back("show " + shown.substr(from, end - from));
    }
    return out;
  }
  // A notification service on the bus (python3-dbusmock's, with action buttons) for the case.
  shell::Status prepare_notifications() {
    notifications_ = tray_test::MockService::start(
        {"--template", "notification_daemon", "-p", R"({"capabilities": "body actions"})"},
        "org.freedesktop.Notifications",
        GtkDesktop::get().work.string() + "/notifications-" + std::to_string(++watchers_) + ".log");
    if (!notifications_) return shell::err("the notification service stand-in did not start");
    return {};
  }
  // The summaries the service received, in order (its log: Notify "<app>" <id> "<icon>"
  // "<summary>" ...).
  shell::Result<std::vector<std::string>> notifications_shown(shell::App&) {
    if (!notifications_) return shell::err("no notification service stand-in");
    std::vector<std::string> out;
    const std::string log = notifications_->log();
    for (auto at = log.find("Notify \""); at != std::string::npos;
         at = log.find("Notify \"", at + 1)) {
      // Past the application's name, the id and the icon: the fourth quoted field.
      std::size_t from = at;
      for (int quote = 0; quote < 5 && from != std::string::npos; ++quote)
        from = log.find('"', from + 1);
      if (from == std::string::npos) break;
      const auto end = log.find('"', from + 1);
      if (end == std::string::npos) break;
      out.push_back(log.substr(from + 1, end - from - 1));
    }
    return out;
  }

  using Program = std::pair<std::string, std::vector<std::string>>;
  shell::Result<Program> echo_program() { return Program{"/bin/echo", {"contract"}}; }
  shell::Result<Program> waiting_program() { return Program{"/bin/sleep", {"600"}}; }

  // Before the calls: the stand-ins are there to receive them.
  shell::Status prepare_desktop() {
    if (!GtkDesktop::get().ensure_file_manager())
      return shell::err("no file manager stand-in on the bus");
    return {};
  }

  shell::Result<std::vector<std::string>> message_boxes(shell::App&) {
    std::vector<std::string> out;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      GtkWidget* w = GTK_WIDGET(l->data);
      if (GTK_IS_MESSAGE_DIALOG(w) && gtk_widget_get_visible(w)) {
        const char* title = gtk_window_get_title(GTK_WINDOW(w));
        out.emplace_back(title ? title : "");
      }
    }
    g_list_free(all);
    return out;
  }
  void dismiss_message_boxes(shell::App&) {
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
      if (GTK_IS_MESSAGE_DIALOG(l->data)) gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_OK);
    g_list_free(all);
  }

  shell::Result<bool> private_to_user(const std::string& folder) {
    return folder_private_to_owner(folder);
  }

  // The ways a key press reaches a window, and a key pressed one of those ways: the toolkit's
  // key event of the display's key (its keycode in the display's layout, the key value that
  // layout gives it at the Shift level held) delivered to the window as the display's would be.
  // The window must be shown (the toolkit drops key events of a window nobody sees).
  std::vector<std::string> key_paths() { return {"the window's"}; }
  shell::Status press_key(shell::App&, shell::Window& w, const std::string&, const Keystroke& k) {
    GtkWidget* toplevel = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      const char* title = gtk_window_get_title(GTK_WINDOW(l->data));
      if (title && contract_title(w.label()) == title) toplevel = GTK_WIDGET(l->data);
    }
    g_list_free(all);
    if (!toplevel || !gtk_widget_get_window(toplevel)) return shell::err("no toplevel window");
    GdkDisplay* display = gtk_widget_get_display(toplevel);
    GdkKeymap* keymap = gdk_keymap_get_for_display(display);
    guint keyval = 0;
    switch (k.key) {
      case Keystroke::Key::Typing:
        keyval = gdk_unicode_to_keyval(static_cast<guint32>(k.alone));
        break;
      case Keystroke::Key::F5:
        keyval = GDK_KEY_F5;
        break;
      case Keystroke::Key::F11:
        keyval = GDK_KEY_F11;
        break;
      case Keystroke::Key::KeypadPlus:
        keyval = GDK_KEY_KP_Add;
        break;
      case Keystroke::Key::KeypadMinus:
        keyval = GDK_KEY_KP_Subtract;
        break;
      case Keystroke::Key::Keypad0:
        keyval = GDK_KEY_KP_0;
        break;
    }
    GdkKeymapKey* entries = nullptr;
    gint n = 0;
    if (!gdk_keymap_get_entries_for_keyval(keymap, keyval, &entries, &n) || n == 0)
      return shell::err("the display's layout has no key for " + std::to_string(keyval));
    const guint keycode = entries[0].keycode;
    const gint group = entries[0].group;
    g_free(entries);
    unsigned state = 0;
    if (k.held.ctrl) state |= GDK_CONTROL_MASK;
    if (k.held.shift) state |= GDK_SHIFT_MASK;
    if (k.held.alt) state |= GDK_MOD1_MASK;
    if (k.held.super) state |= GDK_SUPER_MASK;
    if (k.key == Keystroke::Key::Typing) {
      // What the layout gives the key at the Shift level held ("=" with Shift: "+").
      (void)gdk_keymap_translate_keyboard_state(keymap, keycode,
                                                static_cast<GdkModifierType>(state), group, &keyval,
                                                nullptr, nullptr, nullptr);
    }
    GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
    ev->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(toplevel)));
    ev->key.send_event = TRUE;
    ev->key.time = GDK_CURRENT_TIME;
    ev->key.state = state;
    ev->key.keyval = keyval;
    ev->key.hardware_keycode = static_cast<guint16>(keycode);
    ev->key.group = static_cast<guint8>(group);
    gdk_event_set_device(ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(ev);
    gdk_event_free(ev);
    return {};
  }

  // The status-notifier watcher (with a host registered) is started or stopped on the bus.
  shell::Status set_tray_host(shell::App&, shell::TrayIcon&, bool present) {
    if (present && !watcher_) {
      watcher_ = tray_test::start_watcher(GtkDesktop::get().work.string() + "/watcher-" +
                                          std::to_string(++watchers_) + ".log");
      if (!watcher_) return shell::err("the status-notifier watcher stand-in did not start");
    } else if (!present && watcher_) {
      watcher_->stop();
      watcher_.reset();
    }
    return {};
  }

  // The view loads an address of the loopback server, whose answer is an attachment named
  // `name`: the engine downloads it and reports where with the download's Finished event.
  shell::Result<std::optional<std::string>> download(shell::App&, shell::WebView& view,
                                                     const std::string& name) {
    if (!GtkDesktop::get().ensure_web_server()) return shell::err("no loopback web server");
    const std::string url = "http://127.0.0.1:" + std::to_string(GtkDesktop::get().web_port) +
                            "/file?name=" + shell::percent_encoded(name);
    std::atomic<bool> done{false};
    shell::Status started;
    std::thread worker([&] {
      started = view.navigate(url);
      done = true;
    });
    (void)shell::gtk::pump_until([&] { return done.load(); }, std::chrono::seconds(30));
    worker.join();
    if (!started) return shell::Error{started.error()};
    return std::optional<std::string>();
  }
  // For an empty name, "." or ".." the engine names the download itself from the address
  // ("file" here) before the front sees it.
  static constexpr bool kOddNamesReachTheFrontAsSent = false;

 private:
  std::unique_ptr<tray_test::MockService> watcher_;
  std::unique_ptr<tray_test::MockService> notifications_;
  int watchers_ = 0;
};

using Driver = GtkDriver;

}  // namespace contract
