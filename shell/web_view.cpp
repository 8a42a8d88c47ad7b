// The front of every backend's web views: the policy each call applies once (the refusal on the
// event-loop thread, the one bounded wait for the engine's answer, the address admission, the
// zoom range, the Secure rule of cross-site cookies), before the backend's hook makes the
// platform calls; and the rules of the engine's events the backends report (the hooks and
// their order, the download destination, the error page, the one first-frame report). See
// WebView in shell.h.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/platform.h"
#include "shell/seam/backend_rules.h"
#include "shell/seam/seam.h"

namespace shell {

template <class T>
Result<T> WebView::engine_call(const char* op, std::function<void(EngineReply<T>)> start,
                               std::chrono::milliseconds bound) {
  // The loop would wait for itself.
  if (app_.on_loop_thread()) return loop_thread_refusal(op);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  auto wait = std::make_shared<LoopWait<T>>();
  if (!SeamAccess::watch(app_, wait)) return loop_stopped_error();
  Status carried = SeamAccess::carry_to_loop(app_, [wait, start = std::move(start)] {
    start([wait](Result<T> r) { wait->set(std::move(r)); });
  });
  if (!carried) return error_of(carried);
  // One bound for the hop and the engine's answer together.
  auto answer = wait->wait(
      std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 deadline - std::chrono::steady_clock::now())));
  if (!answer) return err(kLoopWaitTimedOut);
  return std::move(*answer);
}

Status WebView::navigate(const std::string& url) {
  const auto scheme = url_scheme(url);
  if (!scheme) return err("navigate: not an address: \"" + url + "\"");
  // A script runs through evaluate_script, never as a navigation.
  if (*scheme == "javascript") return err("navigate: a script address is not loaded");
  if (app_.on_loop_thread()) return loop_thread_refusal("navigate");
  return on_loop<void>(app_, [this, url] { return navigate_impl(url); });
}

Status WebView::evaluate_script(const std::string& js) {
  if (app_.on_loop_thread()) return evaluate_script_impl(js);
  if (!app_.post([this, js] { (void)evaluate_script_impl(js); })) return loop_stopped_error();
  return {};
}

Result<std::string> WebView::evaluate_script_result(const std::string& js) {
  return engine_call<std::string>(
      "evaluate_script_result",
      [this, js](EngineReply<std::string> reply) {
        evaluate_script_result_impl(js, std::move(reply));
      },
      kLoopWaitBound);
}

Result<std::vector<Cookie>> WebView::cookies() {
  return engine_call<std::vector<Cookie>>(
      "cookies", [this](EngineReply<std::vector<Cookie>> reply) { cookies_impl(std::move(reply)); },
      kLoopWaitBound);
}

Status WebView::delete_cookie(const Cookie& c) {
  return engine_call<void>(
      "delete_cookie",
      [this, c](EngineReply<void> reply) { delete_cookie_impl(c, std::move(reply)); },
      kLoopWaitBound);
}

Status WebView::clear_browsing_data() {
  return engine_call<void>(
      "clear_browsing_data",
      [this](EngineReply<void> reply) { clear_browsing_data_impl(std::move(reply)); },
      kLoopWaitBound);
}

CookieWriteAnswer WebView::set_cookies(const std::vector<CookieWrite>& cookies,
                                       std::chrono::milliseconds bound) {
  auto not_started = [](std::string why) {
    CookieWriteAnswer answer;
    answer.failure = CookieWriteAnswer::Failure::NotStarted;
    answer.reason = std::move(why);
    return answer;
  };
  if (app_.on_loop_thread()) return not_started(loop_thread_refusal("set_cookies").text);
  std::vector<CookieWrite> list = cookies;
  // A cross-site cookie must be Secure: browsers refuse it otherwise, and an engine that would
  // keep it must not make the program depend on that.
  for (CookieWrite& c : list)
    if (c.same_site == SameSite::None) c.secure = true;
  // Queued, not carried with the hop's own bound: the caller's bound is the whole wait, and a
  // list the loop has not taken up by then may still be written later ("no answer", never "not
  // started").
  auto wait = std::make_shared<LoopWait<CookieWriteAnswer>>();
  if (!SeamAccess::watch(app_, wait)) return not_started(kLoopStopped);
  const bool posted = SeamAccess::post(app_, [this, wait, not_started, list = std::move(list)] {
    Status handed = set_cookies_impl(list, [wait](Result<std::vector<CookieWriteOutcome>> r) {
      if (!r) return wait->set(error_of(r));
      CookieWriteAnswer done;
      done.outcomes = std::move(*r);
      wait->set(std::move(done));
    });
    if (!handed) wait->set(not_started(handed.error()));
  });
  if (!posted) return not_started(kLoopStopped);
  auto answer = wait->wait(bound);
  if (answer && answer->ok()) return std::move(**answer);
  CookieWriteAnswer none;
  if (answer && answer->error_kind() != ErrorKind::LoopStopped) {
    // The engine answered that its cookie store could not be reached: nothing was written.
    none.failure = CookieWriteAnswer::Failure::Unavailable;
    none.reason = answer->error();
    return none;
  }
  none.failure = CookieWriteAnswer::Failure::NoAnswer;
  // The bound passed (the writes may still happen later), or the loop ended with the list
  // handed over.
  none.reason =
      answer ? answer->error() : "timed out after " + std::to_string(bound.count()) + " ms";
  return none;
}

Status WebView::set_zoom(double level) {
  if (!std::isfinite(level)) return err("zoom level is not a finite number");
  const double clamped = std::clamp(level, kMinZoomLevel, kMaxZoomLevel);
  return on_loop<void>(app_, [this, clamped] { return set_zoom_impl(clamped); });
}

// ---------------------------------------------------------------- downloads

namespace {

// A name for the engine's suggested file name that stays inside the folder it is joined to.
std::string safe_file_name(const std::string& suggested) {
  std::string name = suggested;
  // Either separator: a name from a page may be written for another system.
  if (auto cut = name.find_last_of("/\\"); cut != std::string::npos) name = name.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

}  // namespace

std::string WebView::report_download_started(const std::string& url, const std::string& suggested) {
  namespace fs = std::filesystem;
  fs::path dir;
  if (auto dl = app_.downloads_dir(); dl.ok()) {
    dir = path_from_utf8(*dl);
  } else {
    dir = path_from_utf8(home_folder()) / "Downloads";
  }
  const std::string proposed = utf8_of(dir / path_from_utf8(safe_file_name(suggested)));
  DownloadEvent ev;
  ev.kind = DownloadEvent::Kind::Started;
  ev.url = url;
  ev.destination = proposed;
  if (hooks_.on_download) hooks_.on_download(*this, ev);
  fs::path dest =
      path_from_utf8(ev.destination && !ev.destination->empty() ? *ev.destination : proposed);
  std::error_code ec;
  if (!dest.is_absolute()) dest = fs::absolute(dest, ec);
  fs::create_directories(dest.parent_path(), ec);
  // The engine deletes a file that already sits at the destination before failing: never hand
  // it an existing path.
  return free_path_like(utf8_of(dest.lexically_normal()));
}

void WebView::report_download_progress(const std::string& url, const std::string& destination,
                                       std::optional<double> fraction) {
  DownloadEvent ev;
  ev.kind = DownloadEvent::Kind::Progress;
  ev.url = url;
  if (!destination.empty()) ev.destination = destination;
  ev.fraction = fraction;
  if (hooks_.on_download) hooks_.on_download(*this, ev);
}

void WebView::report_download_finished(const std::string& url, const std::string& destination,
                                       bool success) {
  DownloadEvent ev;
  ev.kind = DownloadEvent::Kind::Finished;
  ev.url = url;
  if (!destination.empty()) ev.destination = destination;
  ev.success = success;
  if (hooks_.on_download) hooks_.on_download(*this, ev);
}

// ---------------------------------------------------------------- page events

void WebView::report_page_load(const std::string& url, PageLoadEvent kind) {
  if (hooks_.on_page_load) hooks_.on_page_load(*this, url, kind);
  for (const auto& hook : app_.page_load_hooks_)
    if (hook) hook(app_, *this, url, kind);
}

NavigationDecision WebView::report_navigation(const NavigationRequest& request) {
  if (!hooks_.on_navigation) return NavigationDecision::Allow;
  return hooks_.on_navigation(request);
}

void WebView::report_new_window(const NavigationRequest& request) {
  if (hooks_.on_new_window) hooks_.on_new_window(request);
}

bool WebView::report_load_failed(const LoadFailure& failure) {
  // Cut short by a newer navigation or a changed decision: nothing to show.
  if (failure.kind == LoadFailure::Kind::Cancelled) return false;
  // Only loads from the web: a failing page of the program's own never leads to another one.
  const auto scheme = url_scheme(failure.url);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return false;
  show_error_page_impl(error_page_address(failure, app_.config().language));
  if (hooks_.on_load_failed) hooks_.on_load_failed(*this, failure);
  return true;
}

void WebView::report_first_frame(bool drawn) {
  if (!hooks_.on_first_frame || first_frame_reported_.exchange(true)) return;
  hooks_.on_first_frame(*this, drawn);
}

}  // namespace shell
