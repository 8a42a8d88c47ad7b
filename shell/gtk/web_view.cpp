// The web view of the GTK backend: engine profile, built-in start page, document-start
// scripts, page hooks, downloads and script evaluation.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "base/log.h"
#include "shell/gtk/internal.h"
#include "shell/gtk/sandbox.h"

namespace shell::gtk {

struct DownloadState {
  ShellWebView* view;
  std::string url;
  std::string destination;
  bool failed = false;
};

namespace {

void free_download_state(gpointer p) {
  std::unique_ptr<DownloadState>(static_cast<DownloadState*>(p));
}

std::string download_url(WebKitDownload* d) {
  WebKitURIRequest* req = webkit_download_get_request(d);
  const char* u = req ? webkit_uri_request_get_uri(req) : nullptr;
  return u ? u : "";
}

// Spell checking in text fields, in the languages of the user's locale. The engine's checker
// keeps only the languages it has a dictionary for; the others are skipped.
void enable_spell_checking(WebKitWebContext* context) {
  std::vector<std::string> names;
  for (const gchar* const* n = g_get_language_names(); n && *n; ++n) names.emplace_back(*n);
  const std::vector<std::string> languages = spelling_languages(names);
  if (languages.empty()) return;
  std::vector<const gchar*> list;
  list.reserve(languages.size() + 1);
  for (const auto& l : languages) list.push_back(l.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, list.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

}  // namespace

ShellWebView::ShellWebView(GtkShellApp& app, const WindowSpec& spec)
    : WebView(app, spec.label, spec.hooks),
      app_(app),
      first_page_(spec.first_page),
      user_agent_(spec.user_agent),
      data_folder_(spec.data_folder),
      scripts_(spec.scripts) {}

ShellWebView::~ShellWebView() {
  g_cancellable_cancel(first_frame_wait_.get());
  if (data_manager_) g_signal_handlers_disconnect_by_data(cookie_manager(), this);
  if (context_) g_signal_handlers_disconnect_by_data(context_.get(), this);
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
}

Status ShellWebView::create() {
  const char* cache_base = g_get_user_cache_dir();
  GChars cache(
      g_build_filename(cache_base ? cache_base : ".", app_.config().identifier.c_str(), nullptr));
  if (!data_folder_.empty()) {
    g_mkdir_with_parents(data_folder_.c_str(), 0700);
    data_manager_.reset(webkit_website_data_manager_new(
        "base-data-directory", data_folder_.c_str(), "base-cache-directory", cache.get(), nullptr));
  } else {
    data_manager_.reset(webkit_website_data_manager_new_ephemeral());
  }
  context_.reset(webkit_web_context_new_with_website_data_manager(data_manager_.get()));
  // Before any web process of the context starts: the remote pages' code runs confined.
  confine_web_processes(context_.get());
  // One site in one view: the memory caches and back-forward page cache of a many-tab browser
  // only hold memory here, while the disk cache (kept by this model) still spares the network.
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  if (!data_folder_.empty()) {
    // Without this the engine keeps cookies in memory only and a restart signs the user out.
    GChars db(g_build_filename(data_folder_.c_str(), "cookies.sqlite", nullptr));
    webkit_cookie_manager_set_persistent_storage(cookie_manager(), db.get(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  enable_spell_checking(context_.get());
  // Lets the session's poll skip the engine round trip while no cookie changed.
  g_signal_connect(cookie_manager(), "changed", G_CALLBACK(on_cookies_changed), this);
  webkit_web_context_register_uri_scheme(context_.get(), kStartPageScheme, on_scheme_request, this,
                                         nullptr);
  // The built-in pages are local: a page from the network can neither navigate to them nor
  // frame them.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_local(security, kStartPageScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kStartPageScheme);
  download_handler_ =
      g_signal_connect(context_.get(), "download-started", G_CALLBACK(on_download_started), this);

  content_.reset(webkit_user_content_manager_new());
  for (const auto& s : scripts_) {
    const OwnedBy<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new(
        s.source.c_str(),
        s.all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content_.get(), script.get());
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                       "user-content-manager", content_.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  if (!user_agent_.empty()) webkit_settings_set_user_agent(settings, user_agent_.c_str());
  // Otherwise a window.open outside a user gesture is dropped silently and the new-window hook
  // never hears of it.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);

  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(on_uri_changed), this);
  return {};
}

WebKitCookieManager* ShellWebView::cookie_manager() const {
  return webkit_website_data_manager_get_cookie_manager(data_manager_.get());
}

void ShellWebView::on_cookies_changed(WebKitCookieManager*, gpointer self) {
  static_cast<ShellWebView*>(self)->cookie_generation_.fetch_add(1);
}

Status ShellWebView::load(const std::string& url) {
  if (!view_) return err("the web view is gone");
  webkit_web_view_load_uri(view_, url.c_str());
  return {};
}

// ---------------------------------------------------------------- built-in start page

void ShellWebView::on_scheme_request(WebKitURISchemeRequest* req, gpointer data) {
  auto* self = static_cast<ShellWebView*>(data);
  const char* path = webkit_uri_scheme_request_get_path(req);
  std::string_view page = page_asset_for(self->app_.config(), path ? path : "/");
  if (page.empty()) {
    ErrorSlot error;
    g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
    webkit_uri_scheme_request_finish_error(req, error.get());
    return;
  }
  GBytesPtr bytes(g_bytes_new(page.data(), page.size()));
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GRef<WebKitURISchemeResponse> resp(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(page.size())));
  webkit_uri_scheme_response_set_content_type(resp.get(), "text/html; charset=utf-8");
  webkit_uri_scheme_response_set_status(resp.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(req, resp.get());
}

// ---------------------------------------------------------------- page hooks

std::string ShellWebView::engine_uri() const {
  const char* u = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return u ? u : "";
}

void ShellWebView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<ShellWebView*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    self->load_failed_ = false;
    self->report_page_load(self->engine_uri(), PageLoadEvent::Started);
  } else if (event == WEBKIT_LOAD_FINISHED) {
    // A failed load was reported as finished already, from load-failed.
    if (!self->load_failed_) self->report_page_load(self->engine_uri(), PageLoadEvent::Finished);
    self->load_failed_ = false;
    self->await_first_frame();
  }
}

// The engine reports no paint, but a page's animation frames follow its drawing: the second
// frame callback runs only once the frame that laid out the loaded page has been drawn. A page
// the display does not draw (its window hidden, minimised or covered) runs no frames at all; the
// engine then marks it hidden, and the answer is false at once rather than never.
constexpr const char* kSecondFrame =
    "const hidden = () => document.visibilityState === 'hidden';"
    "if (hidden()) return false;"
    "return await new Promise(r => {"
    "  requestAnimationFrame(() => requestAnimationFrame(() => r(true)));"
    "  document.addEventListener('visibilitychange', () => { if (hidden()) r(false); });"
    "});";

void ShellWebView::await_first_frame() {
  if (first_frame_asked_ || !view_ || !wants_first_frame()) return;
  first_frame_asked_ = true;
  // Looked at once the loop has nothing more urgent: a show already posted (the start-up show)
  // maps the window first, so a window about to appear is not taken for a hidden one.
  struct Look {
    ShellWebView* self;
    GRef<GCancellable> gone;
  };
  auto look = std::make_unique<Look>(
      Look{this, GRef<GCancellable>(G_CANCELLABLE(g_object_ref(first_frame_wait_.get())))});
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) -> gboolean {
        auto* l = static_cast<Look*>(data);
        if (!g_cancellable_is_cancelled(l->gone.get())) l->self->look_for_first_frame();
        return G_SOURCE_REMOVE;
      },
      look.release(), [](gpointer data) { std::unique_ptr<Look> owned(static_cast<Look*>(data)); });
}

void ShellWebView::look_for_first_frame() {
  if (!view_) return;
  // An unmapped view (its window hidden) draws nothing, whatever the page believes.
  if (!gtk_widget_get_mapped(GTK_WIDGET(view_))) {
    report_first_frame(false);
    return;
  }
  webkit_web_view_call_async_javascript_function(view_, kSecondFrame, -1, nullptr, nullptr, nullptr,
                                                 first_frame_wait_.get(), on_first_frame, this);
}

void ShellWebView::on_first_frame(GObject* source, GAsyncResult* res, gpointer data) {
  ErrorSlot error;
  const GRef<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(source), res, error.out()));
  const bool drawn =
      value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get());
  // Cancelled: the shell view is gone.
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  // Otherwise the first document went away before its frames ran (a new load replaced it):
  // reported all the same, as nothing will be drawn of it any more.
  static_cast<ShellWebView*>(data)->report_first_frame(drawn);
}

gboolean ShellWebView::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                      gpointer data) {
  auto* self = static_cast<ShellWebView*>(data);
  self->finish_failed_load();
  if (!error) return FALSE;
  const char* domain = g_quark_to_string(error->domain);
  return self->show_error_page(describe_load_failure(domain ? domain : "", error->code), uri);
}

gboolean ShellWebView::on_tls_failed(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                     GTlsCertificateFlags, gpointer data) {
  // Never bypassed: the load stays failed and the error page says why.
  auto* self = static_cast<ShellWebView*>(data);
  self->finish_failed_load();
  (void)self->show_error_page(describe_load_failure("g-tls-error-quark", 0), uri);
  return TRUE;
}

void ShellWebView::finish_failed_load() {
  load_failed_ = true;
  report_page_load(engine_uri(), PageLoadEvent::Finished);
}

bool ShellWebView::show_error_page(LoadFailure failure, const char* uri) {
  if (!view_ || !uri) return false;
  failure.url = uri;
  return report_load_failed(failure);
}

void ShellWebView::show_error_page_impl(const std::string& address) {
  webkit_web_view_load_uri(view_, address.c_str());
}

namespace {

// Whether `target` only changes the fragment of the document at `current`: the same address up
// to a "#", which `target` has.
bool same_document(const char* current, const std::string& target) {
  const std::size_t hash = target.find('#');
  if (current == nullptr || hash == std::string::npos) return false;
  const std::string_view now(current);
  return now.substr(0, now.find('#')) == std::string_view(target).substr(0, hash);
}

}  // namespace

gboolean ShellWebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<ShellWebView*>(data);
  NavigationRequest request;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // The engine gives no frame here: every navigation, in the page's frames too, asks before
    // it starts, and only the response below tells the main frame's document.
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* req = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* u = req ? webkit_uri_request_get_uri(req) : nullptr;
    if (!u) return FALSE;
    request.url = u;
    request.main_frame = false;
    request.same_document = same_document(webkit_web_view_get_uri(self->view_), request.url);
    request.user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    WebKitURIRequest* req = webkit_response_policy_decision_get_request(response);
    const char* u = req ? webkit_uri_request_get_uri(req) : nullptr;
    if (!u) return FALSE;
    request.url = u;
    request.main_frame = true;
  } else {
    return FALSE;
  }
  if (self->report_navigation(request) == NavigationDecision::Cancel) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;  // the engine's own choice (for a response: show it, or download it)
}

GtkWidget* ShellWebView::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<ShellWebView*>(data);
  WebKitURIRequest* req = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* u = req ? webkit_uri_request_get_uri(req) : nullptr;
  NavigationRequest request;
  request.url = u ? u : "";
  // The engine tells whether the user started the request, not from which frame.
  request.main_frame = false;
  request.frame_known = false;
  request.user_gesture = action && webkit_navigation_action_is_user_gesture(action) != FALSE;
  self->report_new_window(request);
  return nullptr;  // never a second window
}

void ShellWebView::on_uri_changed(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<ShellWebView*>(data);
  const char* u = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
  std::lock_guard lock(self->url_mutex_);
  self->url_ = u ? u : "";
}

std::string ShellWebView::url_impl() {
  std::lock_guard lock(url_mutex_);
  return url_;
}

// ---------------------------------------------------------------- downloads

namespace {

gboolean on_decide_destination(WebKitDownload* d, gchar* suggested, gpointer data);
void on_download_received(WebKitDownload* d, guint64, gpointer data);
void on_download_failed(WebKitDownload*, GError*, gpointer data);
void on_download_finished(WebKitDownload* d, gpointer data);

// The size the server announced for the body as it arrives, when it is known (a body that was
// re-encoded on the way arrives in another size).
std::optional<guint64> announced_length(WebKitDownload* d) {
  WebKitURIResponse* resp = webkit_download_get_response(d);
  if (!resp) return std::nullopt;
  guint64 announced = webkit_uri_response_get_content_length(resp);
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(resp);
  const char* enc = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  bool plain = !enc || g_ascii_strcasecmp(enc, "identity") == 0;
  if (announced == 0 || !plain) return std::nullopt;
  return announced;
}

}  // namespace

void ShellWebView::on_download_started(WebKitWebContext*, WebKitDownload* d, gpointer data) {
  auto* self = static_cast<ShellWebView*>(data);
  auto state = std::make_unique<DownloadState>(DownloadState{self, download_url(d), "", false});
  DownloadState* raw = state.get();
  g_object_set_data_full(G_OBJECT(d), "zelvio-download", state.release(), free_download_state);
  g_signal_connect(d, "decide-destination", G_CALLBACK(on_decide_destination), raw);
  g_signal_connect(d, "received-data", G_CALLBACK(on_download_received), raw);
  g_signal_connect(d, "failed", G_CALLBACK(on_download_failed), raw);
  g_signal_connect(d, "finished", G_CALLBACK(on_download_finished), raw);
}

void ShellWebView::download_started(DownloadState& st, WebKitDownload* d, const char* suggested) {
  (void)d;
  st.destination = report_download_started(st.url, suggested ? suggested : "");
}

void ShellWebView::download_progress(DownloadState& st, WebKitDownload* d) {
  if (st.destination.empty() || st.failed) return;
  std::optional<double> fraction;
  if (auto announced = announced_length(d)) {
    fraction = std::min(1.0, static_cast<double>(webkit_download_get_received_data_length(d)) /
                                 static_cast<double>(*announced));
  }
  report_download_progress(st.url, st.destination, fraction);
}

void ShellWebView::download_finished(DownloadState& st, WebKitDownload* d) {
  bool success = !st.failed;
  if (success) {
    // A transfer the server cut short is still reported as finished: compare what arrived with
    // what was announced (only meaningful when the body was not re-encoded on the way).
    if (auto announced = announced_length(d);
        announced && webkit_download_get_received_data_length(d) != *announced)
      success = false;
  }
  report_download_finished(st.url, st.destination, success);
}

namespace {

gboolean on_decide_destination(WebKitDownload* d, gchar* suggested, gpointer data) {
  auto* st = static_cast<DownloadState*>(data);
  st->view->download_started(*st, d, suggested);
  ErrorSlot error;
  GChars uri(g_filename_to_uri(st->destination.c_str(), nullptr, error.out()));
  if (!uri) {
    log_line("[shell] download destination: " + error.text());
    webkit_download_cancel(d);
    return TRUE;
  }
  webkit_download_set_destination(d, uri.get());
  return TRUE;
}

void on_download_received(WebKitDownload* d, guint64, gpointer data) {
  auto* st = static_cast<DownloadState*>(data);
  st->view->download_progress(*st, d);
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) {
  static_cast<DownloadState*>(data)->failed = true;
}

void on_download_finished(WebKitDownload* d, gpointer data) {
  auto* st = static_cast<DownloadState*>(data);
  st->view->download_finished(*st, d);
}

}  // namespace

// ---------------------------------------------------------------- navigation and scripts

Status ShellWebView::navigate_impl(const std::string& url) {
  return load(url);
}

Status ShellWebView::set_zoom_impl(double level) {
  if (!view_) return err("the web view is gone");
  webkit_web_view_set_zoom_level(view_, level);
  return {};
}

Status ShellWebView::evaluate_script_impl(const std::string& js) {
  if (!view_) return err("the web view is gone");
  webkit_web_view_evaluate_javascript(view_, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
  return {};
}

namespace {

void on_evaluated(GObject* source, GAsyncResult* res, gpointer data) {
  auto reply = take<std::string>(data);
  ErrorSlot error;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, error.out());
  if (!value) {
    reply(err(error.text()));
    return;
  }
  GRef<JSCValue> v(value);
  GChars json(jsc_value_to_json(value, 0));
  // undefined has no JSON form; it reads as null.
  reply(std::string(json ? json.get() : "null"));
}

}  // namespace

void ShellWebView::evaluate_script_result_impl(const std::string& js,
                                               EngineReply<std::string> reply) {
  if (!view_) return reply(err("the web view is gone"));
  webkit_web_view_evaluate_javascript(view_, js.c_str(), -1, nullptr, nullptr, nullptr,
                                      on_evaluated, hold<std::string>(std::move(reply)));
}

}  // namespace shell::gtk
