#include "webapp_base/main_window.h"

#include <filesystem>
#include <system_error>

#include "base/platform.h"
#include "webapp_base/chrome_actions.h"
#include "webapp_base/cookie_store.h"
#include "webapp_base/downloads.h"
#include "webapp_base/error_page.h"
#include "webapp_base/first_page.h"
#include "webapp_base/hand_off.h"
#include "webapp_base/host_preference.h"
#include "webapp_base/new_window.h"
#include "webapp_base/page_scripts.h"
#include "webapp_base/session.h"
#include "webapp_base/url.h"

namespace webapp {

std::string web_view_data_folder(shell::App& app) {
  auto base = app.app_data_dir();
  std::filesystem::path dir = base ? shell::path_from_utf8(*base) : std::filesystem::path(".");
  return shell::utf8_of(dir / "webview");
}

namespace {

void on_page_load(shell::App& app, SharedStartUrl& start_url, shell::WebView& view,
                  const std::string& address, shell::PageLoadEvent event) {
  // Every load runs the page scripts again; each leaves a document it already shaped alone.
  (void)view.evaluate_script(std::string(font_fix_script()));
  (void)view.evaluate_script(std::string(toolbar_hide_script()));
  (void)view.evaluate_script(window_chrome_script(app.config().language));
  if (event != shell::PageLoadEvent::Finished) return;
  auto host = host_of(address);
  if (host && is_service_cookie_domain(*host, service_domains(app))) {
    follow_service_host(app, start_url, *host);
    start_save_on_load(app, view);
  }
}

shell::NavigationDecision on_navigation(shell::App& app, SharedStartUrl& start_url,
                                        const shell::NavigationRequest& request) {
  // A fragment change keeps the document: nothing to follow.
  if (request.same_document) return shell::NavigationDecision::Allow;
  const std::string& address = request.url;
  if (auto action = chrome_action_from_url(address)) {
    // Never loaded, from any frame. The page bar's buttons act on a click; a script (in a frame
    // of the page or not) sending the address on its own does nothing.
    if (request.user_gesture) perform_chrome_action(app, *action, start_url.get());
    return shell::NavigationDecision::Cancel;
  }
  // Only the main frame's documents steer the host and the sign-in: a frame of the page is no
  // visit of the user's.
  if (!request.main_frame) return shell::NavigationDecision::Allow;
  if (auto host = host_of(address)) follow_service_host(app, start_url, *host);
  std::string copy = start_url.get();  // after following, so it carries the host just taken
  if (is_service_root(address, copy, service_domains(app))) start_sign_in_redirect(app, copy);
  return shell::NavigationDecision::Allow;
}

// New windows are always refused; what happens in their place is decide_new_window's.
void on_new_window(shell::App& app, SharedStartUrl& start_url,
                   const shell::NavigationRequest& request) {
  const NewWindowStep step = decide_new_window(request, service_domains(app));
  switch (step.kind) {
    case NewWindowStep::Kind::Nothing:
      return;
    case NewWindowStep::Kind::ChromeAction:
      perform_chrome_action(app, step.action, start_url.get());
      return;
    case NewWindowStep::Kind::SignInWindow:
      start_sign_in_window(app, request.url);
      return;
    case NewWindowStep::Kind::HandOff:
      // Once a second at most.
      (void)hand_off(app, request.url, request.user_gesture);
      return;
  }
}

}  // namespace

shell::WindowSpec main_window_spec(shell::App& app, const std::string& title,
                                   std::shared_ptr<SharedStartUrl> start_url) {
  shell::WindowSpec spec;
  spec.label = kMainLabel;
  spec.title = title;
  spec.first_page = "index.html";
  spec.width = 1280;
  spec.height = 800;
  spec.resizable = true;
  spec.visible = false;
  spec.shadow = true;
  spec.user_agent = DESKTOP_USER_AGENT;
  spec.data_folder = web_view_data_folder(app);
  spec.scripts = {{std::string(font_fix_script()), true},
                  {std::string(toolbar_hide_script()), true},
                  {window_chrome_script(app.config().language), false}};
  shell::App* a = &app;
  spec.hooks.on_page_load = [a, start_url](shell::WebView& v, const std::string& url,
                                           shell::PageLoadEvent e) {
    on_page_load(*a, *start_url, v, url, e);
  };
  spec.hooks.on_first_frame = [a](shell::WebView&, bool) { mark_first_page_settled(*a); };
  spec.hooks.on_navigation = [a, start_url](const shell::NavigationRequest& request) {
    return on_navigation(*a, *start_url, request);
  };
  // The last hook keeps the reference it was given; the others share it.
  spec.hooks.on_new_window =
      [a, start_url = std::move(start_url)](const shell::NavigationRequest& request) {
        on_new_window(*a, *start_url, request);
      };
  spec.hooks.on_download = [a, title](shell::WebView& v, shell::DownloadEvent& e) {
    on_download(*a, title, v, e);
  };
  spec.hooks.on_load_failed = [a](shell::WebView&, const shell::LoadFailure& f) {
    on_main_load_failed(*a, f);
  };
  return spec;
}

shell::Result<shell::Window*> create_main_window(shell::App& app, const std::string& title,
                                                 std::shared_ptr<SharedStartUrl> start_url) {
  track_first_page(app);
  auto spec = main_window_spec(app, title, std::move(start_url));
  // The folder holds the engine's cookies and site data: readable by the user alone. A failure
  // to create it is not fatal; the engine reports what it cannot store.
  std::error_code ec;
  const std::filesystem::path data_folder = shell::path_from_utf8(spec.data_folder);
  std::filesystem::create_directories(data_folder, ec);
  std::filesystem::permissions(data_folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  auto window = app.create_window(std::move(spec));
  if (!window) return window;
  // The page-drawn bar replaces the title bar; the styling may fail without consequence.
  (void)(*window)->set_decorations(false);
  (void)(*window)->set_shadow(true);
  (void)(*window)->set_background_color(255, 255, 255, 255);
  return window;
}

}  // namespace webapp
