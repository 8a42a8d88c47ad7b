#include "webapp_base/chrome_actions.h"

#include "tray_base/window.h"
#include "webapp_base/session.h"
#include "webapp_base/url.h"

namespace webapp {
namespace {

constexpr std::string_view kActions[] = {"close", "refresh", "minimize", "maximize"};

void minimize_main(shell::App& app) {
  if (shell::Window* w = app.window("main")) (void)w->minimize();
}

// Restores a maximised window and maximises any other; when the state cannot be read the
// window is maximised.
void toggle_maximize_main(shell::App& app) {
  shell::Window* w = app.window("main");
  if (!w) return;
  shell::Result<bool> maximized = w->is_maximized();
  if (maximized.ok() && *maximized) {
    (void)w->unmaximize();
  } else {
    (void)w->maximize();
  }
}

}  // namespace

std::optional<std::string> chrome_action_from_url(std::string_view address) {
  std::optional<std::string> path = path_of(address);
  if (!path) return std::nullopt;
  std::size_t at = path->find(CHROME_PATH);
  if (at == std::string::npos) return std::nullopt;
  std::size_t begin = at + CHROME_PATH.size();
  std::size_t end = path->find('/', begin);
  std::string name =
      path->substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  for (std::string_view known : kActions) {
    if (name == known) return name;
  }
  return std::nullopt;
}

void perform_chrome_action(shell::App& app, const std::string& action, std::string start_url_copy) {
  if (action == "refresh") {
    // Navigating may wait on the engine, which the event-loop thread must never do.
    start_task(
        app,
        [&app, url = std::move(start_url_copy)] {
          if (shell::WebView* view = app.web_view("main")) (void)view->navigate(url);
        },
        "[zelvio] cannot start a task thread: ");
    return;
  }
  if (action == "close") {
    // Hidden to the tray (minimised when no status-area host shows the icon), not closed: the
    // program keeps running. This posts the work to the event loop itself, and does it at once
    // when posting fails.
    tray::close_main_window(app);
    return;
  }
  if (action == "minimize") {
    (void)app.post([&app] { minimize_main(app); });
    return;
  }
  if (action == "maximize") {
    (void)app.post([&app] { toggle_maximize_main(app); });
    return;
  }
}

}  // namespace webapp
