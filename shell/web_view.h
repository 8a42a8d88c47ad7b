// The web view: its hooks, its events and the calls the modules make on a page (shell/web_view.cpp
// holds its front).
#pragma once

#include "shell/cookies.h"

namespace shell {

enum class PageLoadEvent { Started, Finished };

enum class NavigationDecision { Allow, Cancel };

struct DownloadEvent {
  // Progress comes between Started and Finished, as data arrives (often: per received chunk).
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::string url;
  // Started: the proposed destination (the hook may replace it). Progress, Finished: where the
  // file goes.
  std::optional<std::string> destination;
  bool success = false;  // Finished only
  // Progress only: the share received, 0..1; absent while the size is unknown.
  std::optional<double> fraction;
};

// A navigation the engine is about to make, or a new window a page asks for.
struct NavigationRequest {
  std::string url;
  // The navigation loads a document into the main frame. The desktop engine names the frame
  // only once the response is in: it asks first, as the navigation starts, with main_frame
  // false, and asks again with main_frame true (and no gesture) when the main frame's response
  // arrives; Cancel then stops that load. Frames of the page only ever ask with false.
  bool main_frame = true;
  // Only the fragment changes: the document stays (no load, no response).
  bool same_document = false;
  // A click or a key of the user started it (not a script on its own).
  bool user_gesture = false;
  // Whether main_frame tells the frame. The desktop engine names no frame for a new-window
  // request (only whether the user started it): there main_frame is false and this false.
  bool frame_known = true;

  bool operator==(const NavigationRequest&) const = default;
};

// A load of the top document that failed. The front (WebView::report_load_failed) shows the
// program's own error page in its place (shell::error_page_address) for a load from the web,
// except for a load cut short by a newer navigation or a changed decision (Cancelled), which
// shows nothing.
struct LoadFailure {
  enum class Kind { Cancelled, Unreachable, NotSecure };
  Kind kind = Kind::Unreachable;
  std::string url;     // the address that failed
  std::string reason;  // why, in plain words for the user
};

struct WebViewHooks {
  std::function<void(WebView&, const std::string& url, PageLoadEvent)> on_page_load;
  std::function<NavigationDecision(const NavigationRequest&)> on_navigation;
  // New-window requests are always refused; the hook only sees the request.
  std::function<void(const NavigationRequest&)> on_new_window;
  std::function<void(WebView&, DownloadEvent&)> on_download;
  // After a failed top-document load has been replaced by the error page (not for Cancelled).
  std::function<void(WebView&, const LoadFailure&)> on_load_failed;
  // Once per view, after its first load has finished: `drawn` true once a frame of it has been
  // drawn (a navigation that starts before then leaves the window empty until the next document
  // commits); false as soon as no frame can come (its window hidden or minimised, or the page
  // hidden: the display draws nothing for it), or when the backend cannot tell (the first
  // document went away first). Whoever waits for the first frame never waits for one that
  // cannot come.
  std::function<void(WebView&, bool drawn)> on_first_frame;
};

struct UserScript {
  std::string source;
  bool all_frames = true;  // false: top frame only
};

// What the web view's public calls do once, for every backend (shell/web_view.cpp): the calls
// that wait on the engine are refused on the event-loop thread, carried there from a worker and
// waited for with one bounded waiter that the loop's end answers at once (kLoopStopped); the
// address of a navigation is admitted; the zoom is checked and clamped; a cookie written
// SameSite=None is made Secure. Only then does the backend's *_impl hook run, on the event-loop
// thread, with platform calls alone. The other way round, a backend reads the engine's facts of
// an event and hands them to the front's report_* calls, which hold the WebViewHooks and apply
// the rules of the hooks once: their order, a download's destination, the error page in place
// of a failed load, the one first-frame report of a view.
//
// The answer an asynchronous hook hands back once the engine has answered (event-loop thread;
// later calls are ignored).
template <class T>
using EngineReply = std::function<void(Result<T>)>;

// The zoom levels a web view takes; a level outside is clamped to them.
inline constexpr double kMinZoomLevel = 0.25;
inline constexpr double kMaxZoomLevel = 5.0;

// Whether `url` is the program's own error page (any query): what a view shows when its page
// could not be loaded.
bool is_error_page_address(std::string_view url);

class WebView {
 public:
  virtual ~WebView() = default;
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // The label of its window. Any thread.
  std::string label() const { return label_; }
  // Loads an address: one with a scheme, never a script address ("javascript:"). Worker threads
  // only (waits for the event loop with a bound).
  Status navigate(const std::string& url);
  // Runs a script in the top document; result and errors are not reported. Any thread (from a
  // worker it is queued to the loop and not waited for).
  Status evaluate_script(const std::string& js);
  // Runs a script and answers its result as JSON text. Worker threads only.
  Result<std::string> evaluate_script_result(const std::string& js);
  // The current address of the top document. Any thread.
  std::string url() { return url_impl(); }
  // Cookies of the web view's profile. Worker threads only.
  Result<std::vector<Cookie>> cookies();
  Status delete_cookie(const Cookie& c);
  Status clear_browsing_data();
  // Writes the cookies into the profile one after another, in list order (a later cookie of
  // the same name, domain and path replaces an earlier one), and answers one outcome per
  // cookie. A SameSite=None cookie is stored Secure. Worker threads only: the writes are made
  // on the event loop, never nesting it, and the caller waits for them at most `bound` (or, while
  // the loop does not take the list up at all, kLoopWaitBound).
  CookieWriteAnswer set_cookies(const std::vector<CookieWrite>& cookies,
                                std::chrono::milliseconds bound);
  // The page's zoom level (1.0 = 100 %), clamped to kMinZoomLevel..kMaxZoomLevel; a level that
  // is not a finite number is refused. Any thread.
  Status set_zoom(double level);
  // A counter of the changes the engine has reported to the profile's cookies, whoever made them
  // (a page, a response, the calls above). It only grows: a reader that saw the same value
  // before may skip asking for the cookies, since nothing changed in between. A change may be
  // reported a moment after the call that made it returns. Any thread.
  std::uint64_t cookie_generation() const { return cookie_generation_impl(); }

 protected:
  WebView(App& app, std::string label, WebViewHooks hooks)
      : app_(app), label_(std::move(label)), hooks_(std::move(hooks)) {}

  // --- the engine's events, as the backend reads them: on the event-loop thread, with the
  // platform's facts; the front runs the hooks.
  // A load of the top document started or finished (a failed one finishes too, before
  // report_load_failed): the view's on_page_load hook, then the application's page-load hooks
  // in registration order.
  void report_page_load(const std::string& url, PageLoadEvent kind);
  // The engine asks whether a navigation may go on: the on_navigation hook's answer (Allow
  // without one).
  NavigationDecision report_navigation(const NavigationRequest& request);
  // A page asks for a new window. The backend always refuses it; the hook only sees it.
  void report_new_window(const NavigationRequest& request);
  // The engine asks where a download goes: the file name the engine suggests is cut to a plain
  // last part, joined to the Downloads folder (the home folder's "Downloads" when the desktop
  // names none), offered to the on_download hook as the Started event (which may replace it),
  // made absolute, its folder created, and moved to a free name (the engine deletes a file it
  // finds there). Answers the path to hand to the engine.
  std::string report_download_started(const std::string& url, const std::string& suggested);
  // Data of a download arrived: `fraction` the share received (absent while the size is
  // unknown); an empty destination is reported as none.
  void report_download_progress(const std::string& url, const std::string& destination,
                                std::optional<double> fraction);
  // A download ended, written whole or not (`success`); an empty destination is reported as
  // none.
  void report_download_finished(const std::string& url, const std::string& destination,
                                bool success);
  // A load of the top document failed (`failure.url` the address that failed). A Cancelled one
  // and one of an address that is not http or https show nothing; otherwise
  // show_error_page_impl loads error_page_address(failure) in the user's language, and then the
  // on_load_failed hook runs. Answers whether the error page was shown.
  bool report_load_failed(const LoadFailure& failure);
  // The view's first frame was drawn (or cannot come): the on_first_frame hook, once per view.
  void report_first_frame(bool drawn);
  // Whether a first-frame report is still wanted (a hook to hear it, none made yet): the
  // backend asks the engine only then.
  bool wants_first_frame() const { return hooks_.on_first_frame && !first_frame_reported_; }

 private:
  // Loads the program's error page at `address` in place of a failed load (event-loop thread).
  virtual void show_error_page_impl(const std::string& address) = 0;
  // The backend's hooks, on the event-loop thread (url_impl and cookie_generation_impl on any
  // thread). An EngineReply is called once, when the engine has answered.
  virtual Status navigate_impl(const std::string& url) = 0;
  virtual Status evaluate_script_impl(const std::string& js) = 0;
  virtual void evaluate_script_result_impl(const std::string& js,
                                           EngineReply<std::string> reply) = 0;
  virtual std::string url_impl() = 0;
  virtual void cookies_impl(EngineReply<std::vector<Cookie>> reply) = 0;
  virtual void delete_cookie_impl(const Cookie& c, EngineReply<void> reply) = 0;
  virtual void clear_browsing_data_impl(EngineReply<void> reply) = 0;
  // Writes the list (already made Secure where SameSite=None) one cookie after another and
  // answers one outcome per cookie. An error answered at once means nothing was handed over;
  // an error replied means the engine's cookie store could not be reached (nothing written).
  virtual Status set_cookies_impl(std::vector<CookieWrite> cookies,
                                  EngineReply<std::vector<CookieWriteOutcome>> reply) = 0;
  virtual Status set_zoom_impl(double level) = 0;
  virtual std::uint64_t cookie_generation_impl() const = 0;

  // Carries `start` to the event loop and waits for the reply it is handed (worker threads).
  template <class T>
  Result<T> engine_call(const char* op, std::function<void(EngineReply<T>)> start,
                        std::chrono::milliseconds bound);

  App& app_;
  const std::string label_;
  const WebViewHooks hooks_;
  std::atomic<bool> first_frame_reported_{false};
};

}  // namespace shell
