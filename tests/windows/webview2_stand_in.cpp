// A recording stand-in of the web engine's loader DLL for the Windows tests. It hands out
// working environment, controller, web view, settings, profile and cookie-manager objects built
// on the SDK's own interfaces (stubs written from its header by webview2_stubs.py answer
// E_NOTIMPL for what the backend never calls), records each call it gets, answers the
// asynchronous ones through the thread's message loop as the engine does, and raises the
// engine's events when the test asks (webview2_stand_in.h).
#define ZELVIO_STAND_IN_BUILD
#include "webview2_stand_in.h"

#include <objbase.h>
#include <shlwapi.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "webview2_stubs.h"

namespace {

// Counts the Object instances that exist right now: the constructor adds one and the destructor
// takes one away. A test that has let go of everything can compare it with zero to find a
// reference still held.
std::atomic<long> g_live{0};
// Guards g_log and g_log_copy. Each function that touches either string takes it first, and none
// of them calls another while holding it, which matters because std::mutex is not recursive.
std::mutex g_log_mutex;
std::string g_log;
// The snapshot whose characters stand_in_log hands out. Appending to g_log may move its buffer, so
// a pointer into g_log itself could dangle at the next record; this copy changes only when
// stand_in_log is called again.
std::string g_log_copy;
// Cookie names for which AddOrUpdateCookie fails. Names are only ever added, so a rejection stays
// in force for as long as the DLL is loaded.
std::set<std::wstring> g_rejected;
// Whether Navigate goes on by itself as the engine's does (starting, source changed, completed),
// or waits for the test to raise each event.
bool g_auto_navigate = true;

std::string utf8(const wchar_t* w) {
  if (!w) return "(null)";
  // A length of -1 makes the call count the terminator too, so L"ab" gives 3 and the string below
  // gets 2 characters. A failed conversion gives 0 and ends as an empty string.
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
  // Skipped when n is 1, which is an empty input. The full n bytes are written: the last is a zero
  // that lands on the terminator std::string already keeps behind its characters.
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// Appends one line to the log. Callers put the method name first and its arguments after it, and
// tests match this text, so the wording of a line is part of the contract with them.
void record(const std::string& line) {
  std::lock_guard lock(g_log_mutex);
  g_log += line;
  g_log += '\n';
}

// Answers a string the COM way: the copy comes from the task allocator and belongs to the caller,
// who frees it with CoTaskMemFree. An empty text still allocates a lone terminator, so success
// never leaves a null pointer.
HRESULT co_copy(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  // Counts the terminator as well: L"abc" takes 4 wide characters, 8 bytes on Windows.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*out) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

// ---------------------------------------------------------------- the loop

// Answers are delivered as the engine delivers them: later, from the thread's message loop.
constexpr UINT kRunQueued = WM_APP + 0x2a;
// Made by the first call to later and owned by the thread that made it, so that thread's message
// loop runs the answers. Neither the window handle nor the queue has a lock, so later must be
// called on that same thread.
HWND g_queue_window = nullptr;
std::deque<std::function<void()>> g_queue;

// Runs queued answers in the order they were given. One message drains the whole queue, including
// what the answers themselves add, so the messages posted for those entries arrive to an empty
// queue and do nothing.
LRESULT CALLBACK queue_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunQueued) {
    while (!g_queue.empty()) {
      // The function leaves the queue before it runs. It may call later, or pump messages and come
      // back into this procedure, and neither may find the same answer at the front again.
      auto fn = std::move(g_queue.front());
      g_queue.pop_front();
      fn();
    }
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Puts off `fn` until the thread next dispatches messages. Nothing runs inside this call, so a
// backend method has returned before its completion handler is invoked, and a test has to pump
// messages to see any answer.
void later(std::function<void()> fn) {
  if (!g_queue_window) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = queue_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ZelvioStandInEngineQueue";
    RegisterClassW(&wc);
    // A message-only window: it is never shown and gets no broadcasts, but posted messages reach
    // it through the ordinary loop.
    g_queue_window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     wc.hInstance, nullptr);
  }
  // Queued before the message is posted, so the message can never be handled ahead of its entry.
  g_queue.push_back(std::move(fn));
  PostMessageW(g_queue_window, kRunQueued, 0, 0);
}

// ---------------------------------------------------------------- objects

template <class T>
class Ref {
 public:
  Ref() = default;
  // With `add` true the Ref takes a reference of its own, as for a pointer received from the
  // backend. With false it adopts one that already exists, as make does with a new object.
  explicit Ref(T* p, bool add = true) : p_(p) {
    if (p_ && add) p_->AddRef();
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  // Takes the new reference before dropping the old: the copy adds to the count of `o`, the swap
  // moves the former pointer into the copy, and the copy's destructor releases it. Assigning a Ref
  // to itself therefore never lets the count reach zero.
  Ref& operator=(const Ref& o) {
    Ref copy(o);
    std::swap(p_, copy.p_);
    return *this;
  }
  ~Ref() { reset(); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands a reference to an out-parameter.
  HRESULT give(T** out) const {
    if (!out) return E_POINTER;
    *out = p_;
    if (p_) p_->AddRef();
    return S_OK;
  }

 private:
  T* p_ = nullptr;
};

// Hands a reference to `r` to an out-parameter of interface `I`.
template <class I, class T>
HRESULT give_as(const Ref<T>& r, I** out) {
  // The caller receives a reference of its own, so it outlives `r`, even when `r` is a temporary
  // as in CreateCookie. An empty Ref gives a null pointer and still S_OK.
  if (!out) return E_POINTER;
  *out = static_cast<I*>(r.get());
  if (*out) (*out)->AddRef();
  return S_OK;
}

// IUnknown for a stub chain: the interfaces of the chain, one count, the live tally.
template <class Stub>
class Object : public Stub {
 public:
  Object() { ++g_live; }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() { --g_live; }
  // Answers IUnknown and each interface listed in the stub's kIids with the same pointer, adding a
  // reference for the caller. Any other identifier gives null and E_NOINTERFACE, which is how a
  // host learns that an interface version is not offered.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *out = static_cast<Stub*>(this);
      this->AddRef();
      return S_OK;
    }
    for (const IID* iid : Stub::kIids) {
      if (IsEqualIID(riid, *iid)) {
        *out = static_cast<Stub*>(this);
        this->AddRef();
        return S_OK;
      }
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    // The temporary owner deletes the object at the end of this statement. The result was copied
    // to `left` beforehand, so no member is read after the deletion, and the virtual destructor
    // makes sure the derived class is destroyed too.
    if (left == 0) std::unique_ptr<Object> last(this);
    return left;
  }

 private:
  // Starts at one, the creator's reference. make adopts that one; counting it again would keep
  // every object alive for good.
  std::atomic<ULONG> refs_{1};
};

// A new object with one reference, owned by the Ref answered.
template <class T, class... A>
Ref<T> make(A&&... args) {
  // Adopts the initial reference instead of adding a second one, so the object dies with the last
  // Ref unless someone else has called AddRef.
  return Ref<T>(std::make_unique<T>(std::forward<A>(args)...).release(), false);
}

// Handlers the backend registered for one event, by token.
template <class H>
class Event {
 public:
  // Keeps the handler under a new token and takes a reference to it. Tokens run 1, 2, 3 and so on
  // for each event and are not reused after a removal, so an old token cannot hit a later handler.
  // A null argument is refused without a log line.
  HRESULT add(H* handler, EventRegistrationToken* token, const char* name) {
    if (!handler || !token) return E_POINTER;
    token->value = next_++;
    handlers_.emplace(token->value, Ref<H>(handler));
    record(std::string("add_") + name);
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token, const char* name) {
    // An unknown token, such as one removed before or dropped by clear, fails and leaves no log
    // line, so a remove_ line in the log stands for a real removal.
    if (handlers_.erase(token.value) == 0) return E_INVALIDARG;
    record(std::string("remove_") + name);
    return S_OK;
  }
  // Calls the handlers synchronously in the order they were added, since the map is sorted by
  // rising token. The copy holds references, so a handler removed during the round stays alive and
  // is still called in this round. What the handlers return is ignored.
  template <class... A>
  void raise(A... args) {
    auto copy = handlers_;  // a handler may remove itself
    for (auto& [token, h] : copy) h->Invoke(args...);
  }
  // Drops the handlers without logging, so a log tells explicit removals by the backend from
  // handlers lost when the controller closed.
  void clear() { handlers_.clear(); }

 private:
  std::map<__int64, Ref<H>> handlers_;
  __int64 next_ = 1;
};

// A cookie that the backend fills in after CreateCookie. Each setter logs the cookie's name with
// the new value, so a test can check the attributes even if the cookie never reaches the store.
class Cookie final : public Object<stand_in::Stub_ICoreWebView2Cookie> {
 public:
  Cookie(std::wstring name, std::wstring value, std::wstring domain, std::wstring path)
      : name_(std::move(name)),
        value_(std::move(value)),
        domain_(std::move(domain)),
        path_(std::move(path)) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* v) override { return co_copy(name_, v); }
  HRESULT STDMETHODCALLTYPE get_Value(LPWSTR* v) override { return co_copy(value_, v); }
  HRESULT STDMETHODCALLTYPE get_Domain(LPWSTR* v) override { return co_copy(domain_, v); }
  HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* v) override { return co_copy(path_, v); }
  HRESULT STDMETHODCALLTYPE get_Expires(double* v) override { return *v = expires_, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Expires(double v) override {
    // The fraction is cut off for the log only: 12.9 is logged as 12 while get_Expires still
    // answers 12.9.
    record("put_Expires " + utf8(name_.c_str()) + " " + std::to_string(static_cast<long long>(v)));
    expires_ = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsHttpOnly(BOOL* v) override { return *v = http_only_, S_OK; }
  HRESULT STDMETHODCALLTYPE put_IsHttpOnly(BOOL v) override {
    record("put_IsHttpOnly " + utf8(name_.c_str()) + " " + std::to_string(v));
    http_only_ = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsSecure(BOOL* v) override { return *v = secure_, S_OK; }
  HRESULT STDMETHODCALLTYPE put_IsSecure(BOOL v) override {
    record("put_IsSecure " + utf8(name_.c_str()) + " " + std::to_string(v));
    secure_ = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND* v) override {
    return *v = same_site_, S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND v) override {
    record("put_SameSite " + utf8(name_.c_str()) + " " + std::to_string(static_cast<int>(v)));
    same_site_ = v;
    return S_OK;
  }
  // Derived, not stored: a negative expiry means a session cookie. The initial -1 makes a new
  // cookie one until put_Expires gets zero or more.
  HRESULT STDMETHODCALLTYPE get_IsSession(BOOL* v) override { return *v = expires_ < 0, S_OK; }
  const std::wstring& name() const { return name_; }
  // Name, domain and path identify a cookie. The value and the flags are left out, so adding one
  // with a new value replaces the old entry rather than standing beside it.
  bool same_as(const Cookie& o) const {
    return name_ == o.name_ && domain_ == o.domain_ && path_ == o.path_;
  }

 private:
  std::wstring name_, value_, domain_, path_;
  double expires_ = -1;
  BOOL http_only_ = FALSE;
  BOOL secure_ = FALSE;
  COREWEBVIEW2_COOKIE_SAME_SITE_KIND same_site_ = COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX;
};

// A list fixed at the moment GetCookies was called. It holds references, so cookies later deleted
// from the store stay readable here, though a change to a cookie object shows through both.
class CookieList final : public Object<stand_in::Stub_ICoreWebView2CookieList> {
 public:
  explicit CookieList(std::vector<Ref<Cookie>> cookies) : cookies_(std::move(cookies)) {}
  HRESULT STDMETHODCALLTYPE get_Count(UINT* count) override {
    return *count = static_cast<UINT>(cookies_.size()), S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT i, ICoreWebView2Cookie** out) override {
    if (i >= cookies_.size()) return E_INVALIDARG;
    *out = cookies_[i].get();
    (*out)->AddRef();
    return S_OK;
  }

 private:
  std::vector<Ref<Cookie>> cookies_;
};

// Keeps the cookies of one view in memory. The view and its profile share one instance, which is
// why clearing the browsing data also empties what GetCookies answers.
class CookieManager final : public Object<stand_in::Stub_ICoreWebView2CookieManager> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCookie(LPCWSTR name, LPCWSTR value, LPCWSTR domain, LPCWSTR path,
                                         ICoreWebView2Cookie** out) override {
    record("CreateCookie " + utf8(name) + " " + utf8(domain) + " " + utf8(path));
    if (!out) return E_POINTER;
    return give_as(make<Cookie>(name, value, domain, path), out);
  }
  HRESULT STDMETHODCALLTYPE AddOrUpdateCookie(ICoreWebView2Cookie* cookie) override {
    // The downcast relies on the cookie having come from CreateCookie, the only place here that
    // makes one. An implementation of the interface from elsewhere must not be passed in.
    auto* c = static_cast<Cookie*>(cookie);
    record("AddOrUpdateCookie " + utf8(c->name().c_str()));
    // Checked after the log line, so a test sees the attempt, and before the store is touched, so
    // a rejected cookie does not replace an earlier one of the same identity.
    if (g_rejected.count(c->name())) return E_INVALIDARG;
    for (auto& kept : store_) {
      if (kept->same_as(*c)) {
        // Replaces the entry in place, so the cookie keeps its position in the list. The store
        // holds the caller's own object, not a copy.
        kept = Ref<Cookie>(c);
        return S_OK;
      }
    }
    store_.emplace_back(c);
    return S_OK;
  }
  // The uri is logged but does not filter: the answer is the whole store. The list is made now and
  // delivered later, so cookies added or deleted in between do not alter it.
  HRESULT STDMETHODCALLTYPE GetCookies(LPCWSTR uri,
                                       ICoreWebView2GetCookiesCompletedHandler* handler) override {
    record("GetCookies " + utf8(uri));
    Ref<ICoreWebView2GetCookiesCompletedHandler> h(handler);
    auto list = make<CookieList>(store_);
    later([h, list] { h->Invoke(S_OK, list.get()); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DeleteCookie(ICoreWebView2Cookie* cookie) override {
    auto* c = static_cast<Cookie*>(cookie);
    record("DeleteCookie " + utf8(c->name().c_str()));
    // Matches by identity and not by pointer, so a freshly created cookie with the same name,
    // domain and path deletes the stored one. Deleting a cookie that is not there also succeeds.
    std::erase_if(store_, [c](const Ref<Cookie>& k) { return k->same_as(*c); });
    return S_OK;
  }
  void drop_all() { store_.clear(); }

 private:
  std::vector<Ref<Cookie>> store_;
};

// Logs what the host sets. Only the two settings that have getters here are remembered; the others
// exist solely as log lines.
class Settings final : public Object<stand_in::Stub_ICoreWebView2Settings9> {
 public:
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override {
    // record returns nothing, so the comma operator is what lets one statement log the call and
    // answer S_OK.
    return record("put_IsStatusBarEnabled " + std::to_string(v)), S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override {
    return record("put_IsWebMessageEnabled " + std::to_string(v)), S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) override {
    return record("put_AreHostObjectsAllowed " + std::to_string(v)), S_OK;
  }
  // Both on until the host turns them off, as the engine's are.
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* v) override {
    return *v = dev_tools_, S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override {
    dev_tools_ = v;
    return record("put_AreDevToolsEnabled " + std::to_string(v)), S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* v) override {
    return *v = browser_keys_, S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) override {
    browser_keys_ = v;
    return record("put_AreBrowserAcceleratorKeysEnabled " + std::to_string(v)), S_OK;
  }
  BOOL browser_keys() const { return browser_keys_; }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR v) override {
    return record("put_UserAgent " + utf8(v)), S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsNonClientRegionSupportEnabled(BOOL v) override {
    return record("put_IsNonClientRegionSupportEnabled " + std::to_string(v)), S_OK;
  }

 private:
  BOOL dev_tools_ = TRUE;
  BOOL browser_keys_ = TRUE;
};

// Holds a reference to the view's cookie manager, so a host that keeps the profile after the view
// has gone can still clear the cookies.
class Profile final : public Object<stand_in::Stub_ICoreWebView2Profile2> {
 public:
  explicit Profile(CookieManager* cookies) : cookies_(cookies) {}
  HRESULT STDMETHODCALLTYPE
  put_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME v) override {
    return record("put_PreferredColorScheme " + std::to_string(static_cast<int>(v))), S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  ClearBrowsingDataAll(ICoreWebView2ClearBrowsingDataCompletedHandler* handler) override {
    record("ClearBrowsingDataAll");
    Ref<ICoreWebView2ClearBrowsingDataCompletedHandler> h(handler);
    // The store is emptied at once and only the completion waits for the message loop. A
    // GetCookies issued straight after this call already gets an empty list.
    cookies_->drop_all();
    later([h] { h->Invoke(S_OK); });
    return S_OK;
  }

 private:
  Ref<CookieManager> cookies_;
};

// The arguments of one navigation. A handler's put_Cancel only sets a flag; whoever raised the
// event reads it with cancelled() once all handlers have run, so the last handler to write
// decides.
class NavigationStarting final
    : public Object<stand_in::Stub_ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStarting(std::wstring uri, BOOL user, UINT64 id)
      : uri_(std::move(uri)), user_(user), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override { return co_copy(uri_, v); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return *v = user_, S_OK; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override { return *v = cancel_, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override { return cancel_ = v, S_OK; }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override { return *v = id_, S_OK; }
  BOOL cancelled() const { return cancel_; }

 private:
  std::wstring uri_;
  BOOL user_;
  UINT64 id_;
  BOOL cancel_ = FALSE;
};

// Carries the id its NavigationStarting had, which lets a host match the end of a navigation to
// its start.
class NavigationCompleted final
    : public Object<stand_in::Stub_ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationCompleted(BOOL success, int status, UINT64 id)
      : success_(success), status_(status), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* v) override { return *v = success_, S_OK; }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* v) override {
    return *v = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(status_), S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override { return *v = id_, S_OK; }

 private:
  BOOL success_;
  int status_;
  UINT64 id_;
};

// Stays unhandled unless a handler says otherwise. stand_in_new_window reads the flag after the
// event and reports it to the test.
class NewWindow final : public Object<stand_in::Stub_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindow(std::wstring uri, BOOL user) : uri_(std::move(uri)), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override { return co_copy(uri_, v); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return *v = user_, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override { return handled_ = v, S_OK; }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override { return *v = handled_, S_OK; }
  BOOL handled() const { return handled_; }

 private:
  std::wstring uri_;
  BOOL user_;
  BOOL handled_ = FALSE;
};

class PermissionRequested final
    : public Object<stand_in::Stub_ICoreWebView2PermissionRequestedEventArgs> {
 public:
  PermissionRequested(std::wstring uri, COREWEBVIEW2_PERMISSION_KIND kind)
      : uri_(std::move(uri)), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override { return co_copy(uri_, v); }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* v) override {
    return *v = kind_, S_OK;
  }
  // Fixed: the request always counts as started by the user, and the test has no control to vary
  // it.
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return *v = TRUE, S_OK; }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* v) override {
    return *v = state_, S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE v) override {
    return state_ = v, S_OK;
  }
  COREWEBVIEW2_PERMISSION_STATE state() const { return state_; }

 private:
  std::wstring uri_;
  COREWEBVIEW2_PERMISSION_KIND kind_;
  // The engine's default: it asks the user itself.
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

class LaunchingExternalUriScheme final
    : public Object<stand_in::Stub_ICoreWebView2LaunchingExternalUriSchemeEventArgs> {
 public:
  LaunchingExternalUriScheme(std::wstring uri, BOOL user) : uri_(std::move(uri)), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override { return co_copy(uri_, v); }
  HRESULT STDMETHODCALLTYPE get_InitiatingOrigin(LPWSTR* v) override { return co_copy(L"", v); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return *v = user_, S_OK; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override { return *v = cancel_, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override { return cancel_ = v, S_OK; }
  BOOL cancelled() const { return cancel_; }

 private:
  std::wstring uri_;
  BOOL user_;
  BOOL cancel_ = FALSE;
};

// A transfer with no data behind it. It begins in progress with 0 of 100 bytes and moves on only
// when end is called, so the test decides when and how it finishes.
class Download final : public Object<stand_in::Stub_ICoreWebView2DownloadOperation> {
 public:
  explicit Download(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* h,
                                             EventRegistrationToken* t) override {
    return state_.add(h, t, "StateChanged");
  }
  HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken t) override {
    return state_.remove(t, "StateChanged");
  }
  HRESULT STDMETHODCALLTYPE add_BytesReceivedChanged(
      ICoreWebView2BytesReceivedChangedEventHandler* h, EventRegistrationToken* t) override {
    return bytes_.add(h, t, "BytesReceivedChanged");
  }
  HRESULT STDMETHODCALLTYPE remove_BytesReceivedChanged(EventRegistrationToken t) override {
    return bytes_.remove(t, "BytesReceivedChanged");
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override { return co_copy(uri_, v); }
  HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* v) override { return *v = 100, S_OK; }
  HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* v) override { return *v = received_, S_OK; }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* v) override { return co_copy(path_, v); }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* v) override {
    return *v = state_value_, S_OK;
  }
  // Set once the DownloadStarting handlers have run, since one of them may have replaced the
  // proposed path. Until then get_ResultFilePath on the operation answers an empty string.
  void set_path(std::wstring p) { path_ = std::move(p); }
  // Reports progress before the outcome: handlers of the first event read 100 bytes received while
  // the state is still in progress, and those of the second read the final state. Each value is
  // set before its event because handlers get no data and must ask the operation.
  void end(bool completed) {
    received_ = 100;
    bytes_.raise(static_cast<ICoreWebView2DownloadOperation*>(this), nullptr);
    state_value_ =
        completed ? COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED : COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
    state_.raise(static_cast<ICoreWebView2DownloadOperation*>(this), nullptr);
  }

 private:
  std::wstring uri_;
  std::wstring path_;
  INT64 received_ = 0;
  COREWEBVIEW2_DOWNLOAD_STATE state_value_ = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  Event<ICoreWebView2StateChangedEventHandler> state_;
  Event<ICoreWebView2BytesReceivedChangedEventHandler> bytes_;
};

// Offers the host the proposed path and lets it put another in its place. After the event the
// raiser reads back path() and handled() to learn what the host chose.
class DownloadStarting final
    : public Object<stand_in::Stub_ICoreWebView2DownloadStartingEventArgs> {
 public:
  DownloadStarting(Download* d, std::wstring proposed) : d_(d), path_(std::move(proposed)) {}
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** out) override {
    if (!out) return E_POINTER;
    *out = d_.get();
    d_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* v) override { return co_copy(path_, v); }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR v) override {
    record("put_ResultFilePath " + utf8(v));
    // A null path is kept as an empty one, because a std::wstring cannot be built from a null
    // pointer.
    path_ = v ? v : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override { return handled_ = v, S_OK; }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override { return *v = handled_, S_OK; }
  const std::wstring& path() const { return path_; }
  BOOL handled() const { return handled_; }

 private:
  Ref<Download> d_;
  std::wstring path_;
  BOOL handled_ = FALSE;
};

class Request final : public Object<stand_in::Stub_ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override { return co_copy(uri_, v); }

 private:
  std::wstring uri_;
};

class Response final : public Object<stand_in::Stub_ICoreWebView2WebResourceResponse> {
 public:
  explicit Response(int status) : status_(status) {}
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* v) override { return *v = status_, S_OK; }

 private:
  int status_;
};

// Pairs a request with the response a handler may supply. The response is held by its interface,
// so one from any implementation is accepted.
class ResourceRequested final
    : public Object<stand_in::Stub_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceRequested(std::wstring uri) : request_(make<Request>(std::move(uri))) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    return give_as(request_, out);
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    response_ = Ref<ICoreWebView2WebResourceResponse>(r);
    return S_OK;
  }
  int status() const {
    // Zero stands for no response, meaning that the host let the request pass. A response made by
    // CreateWebResourceResponse with 403 gives 403.
    int s = 0;
    if (response_) response_->get_StatusCode(&s);
    return s;
  }

 private:
  Ref<Request> request_;
  Ref<ICoreWebView2WebResourceResponse> response_;
};

class Environment;

// The web view: it keeps the registered handlers, the current address and the navigation counter.
// The event members are public so that the test's controls can raise them directly, without going
// through Navigate.
class View final : public Object<stand_in::Stub_ICoreWebView2_18> {
 public:
  View()
      : settings_(make<Settings>()),
        cookies_(make<CookieManager>()),
        profile_(make<Profile>(cookies_.get())) {}
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    return give_as(settings_, out);
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override { return co_copy(source_, v); }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR js, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) override {
    const std::string text = utf8(js);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix. It recognizes scripts wrapped in a guard for the top frame by their exact text,
    // spaces included; a change to that guard in the backend turns the log entry into
    // "all-frames".
    const bool top_only = text.rfind("if (window.top === window) {", 0) == 0;
    // Only the size goes into the log, counted in UTF-8 bytes and not in characters, so a script
    // with non-ASCII text logs more than its length.
    record("AddScriptToExecuteOnDocumentCreated " +
           std::string(top_only ? "top-frame " : "all-frames ") + std::to_string(text.size()));
    Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> handler(h);
    // Ids count up as script-1, script-2 and so on for each view. The lambda captures the string
    // by value because its characters must still exist when the handler runs.
    const std::wstring id = L"script-" + std::to_wstring(++scripts_);
    later([handler, id] { handler->Invoke(S_OK, id.c_str()); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR js,
                                          ICoreWebView2ExecuteScriptCompletedHandler* h) override {
    record("ExecuteScript " + std::to_string(utf8(js).size()));
    // The handler is optional here: a host that does not want the result passes null, and then
    // nothing is queued.
    if (h) {
      Ref<ICoreWebView2ExecuteScriptCompletedHandler> handler(h);
      // The script is never run. The result is the JSON text for null, whatever the script would
      // have produced.
      later([handler] { handler->Invoke(S_OK, L"null"); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    record("AddWebResourceRequestedFilter " + utf8(uri) + " " +
           std::to_string(static_cast<int>(context)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager** out) override {
    record("get_CookieManager");
    return give_as(cookies_, out);
  }
  HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile** out) override {
    return give_as(profile_, out);
  }

// Writes the add and remove methods of one event and the member that holds its handlers. For
// NavigationStarting this gives add_NavigationStarting, remove_NavigationStarting and
// NavigationStarting_, and the stringized name makes the log lines match the interface's method
// names.
#define STAND_IN_EVENT(name, handler)                                                    \
  HRESULT STDMETHODCALLTYPE add_##name(handler* h, EventRegistrationToken* t) override { \
    return name##_.add(h, t, #name);                                                     \
  }                                                                                      \
  HRESULT STDMETHODCALLTYPE remove_##name(EventRegistrationToken t) override {           \
    return name##_.remove(t, #name);                                                     \
  }                                                                                      \
  Event<handler> name##_;
  // An event added to this list also needs a line in close, or its handlers would outlive the
  // controller's closing.
  STAND_IN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  STAND_IN_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  STAND_IN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  STAND_IN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
  STAND_IN_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler)
  STAND_IN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
  STAND_IN_EVENT(WebResourceResponseReceived, ICoreWebView2WebResourceResponseReceivedEventHandler)
  STAND_IN_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler)
  STAND_IN_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
  STAND_IN_EVENT(LaunchingExternalUriScheme, ICoreWebView2LaunchingExternalUriSchemeEventHandler)
#undef STAND_IN_EVENT

  void close() {
    // Releases the backend's handlers. If a handler holds a reference to the view, the two would
    // otherwise keep each other alive and the live count would not return to zero.
    NavigationStarting_.clear();
    FrameNavigationStarting_.clear();
    NavigationCompleted_.clear();
    NewWindowRequested_.clear();
    SourceChanged_.clear();
    WebResourceRequested_.clear();
    WebResourceResponseReceived_.clear();
    DownloadStarting_.clear();
    PermissionRequested_.clear();
    LaunchingExternalUriScheme_.clear();
  }

  // The address last given to Navigate, kept even when the navigation is later cancelled. source_
  // changes only when a navigation goes through.
  std::wstring pending_;
  std::wstring source_;
  // The id of the newest navigation. Navigate and stand_in_navigation_starting both raise it
  // before use, so the first id is 1, and stand_in_navigation_completed reports whatever it holds.
  UINT64 last_navigation_ = 0;
  // The one download in progress, from stand_in_download_starting until stand_in_download_ended.
  // Starting another replaces it.
  Ref<Download> download_;
  Settings& settings() const {
    return *settings_.get();
  }

 private:
  Ref<Settings> settings_;
  // Must stay declared before profile_. Members are initialized in declaration order, and the
  // profile is built from the pointer this one holds.
  Ref<CookieManager> cookies_;
  Ref<Profile> profile_;
  int scripts_ = 0;
};

// Owns the view until Close. After that the object may live on through the host's references, but
// it has no view and its key events have no handlers.
class Controller final : public Object<stand_in::Stub_ICoreWebView2Controller> {
 public:
  Controller();
  ~Controller() override;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    if (!view_) return E_FAIL;  // closed
    return give_as(view_, out);
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override { return *v = visible_, S_OK; }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    record("put_IsVisible " + std::to_string(v));
    visible_ = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    // Logs the size and leaves out the position: a rectangle from (10, 20) to (810, 620) becomes
    // 800x600.
    record("put_Bounds " + std::to_string(r.right - r.left) + "x" +
           std::to_string(r.bottom - r.top));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double z) override {
    // A factor of 1.25 is logged as 125%. The cast drops any fraction of a percent.
    record("put_ZoomFactor " + std::to_string(static_cast<int>(z * 100)) + "%");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    return record("MoveFocus"), S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
      ICoreWebView2AcceleratorKeyPressedEventHandler* h, EventRegistrationToken* t) override {
    return keys_.add(h, t, "AcceleratorKeyPressed");
  }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken t) override {
    return keys_.remove(t, "AcceleratorKeyPressed");
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    record("Close");
    keys_.clear();
    // The view's handlers are cleared before the reference goes, because the view may survive it:
    // a queued Navigate or the host can still hold one. Such a queued navigation then runs but
    // reaches no handler. A second Close finds no view and only logs.
    if (view_) view_->close();
    view_.reset();
    return S_OK;
  }
  View* view() const { return view_.get(); }
  void press(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
    keys_.raise(static_cast<ICoreWebView2Controller*>(this), args);
  }

 private:
  Ref<View> view_;
  BOOL visible_ = FALSE;
  Event<ICoreWebView2AcceleratorKeyPressedEventHandler> keys_;
};

// The controller the backend holds; the stand-in's events go to its view.
Controller* g_controller = nullptr;

// The newest controller becomes the target of the test's controls, even if an earlier one is still
// alive.
Controller::Controller() : view_(make<View>()) {
  g_controller = this;
}

Controller::~Controller() {
  // The pointer holds no reference, so it must be cleared here or it would dangle. The comparison
  // keeps an older controller that dies late from unhooking the one that replaced it.
  if (g_controller == this) g_controller = nullptr;
}

class Environment final : public Object<stand_in::Stub_ICoreWebView2Environment> {
 public:
  // Logs whether the parent was a real window at the time of the call, then answers success in
  // either case.
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) override {
    record(std::string("CreateCoreWebView2Controller ") +
           (IsWindow(parent) ? "window" : "no-window"));
    Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler(h);
    later([handler] {
      // The local Ref holds the only reference during Invoke. The handler must take its own, or
      // the controller is destroyed as the lambda ends and the test's controls find none.
      auto controller = make<Controller>();
      handler->Invoke(S_OK, controller.get());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(
      IStream*, int status, LPCWSTR, LPCWSTR, ICoreWebView2WebResourceResponse** out) override {
    record("CreateWebResourceResponse " + std::to_string(status));
    if (!out) return E_POINTER;
    auto r = make<Response>(status);
    return give_as(r, out);
  }
};

// The view that the test's controls act on. It is null both before a controller exists and after
// Close, and callers must check for it.
View* view() {
  return g_controller ? g_controller->view() : nullptr;
}

// Always a key-down event, with no key-up or system-key variant. A host that acts only on key-down
// thus sees every key the test sends.
class KeyPressed final : public Object<stand_in::Stub_ICoreWebView2AcceleratorKeyPressedEventArgs> {
 public:
  explicit KeyPressed(UINT key) : key_(key) {}
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* v) override {
    return *v = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* v) override { return *v = key_, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override { return handled_ = v, S_OK; }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override { return *v = handled_, S_OK; }
  BOOL handled() const { return handled_; }

 private:
  UINT key_;
  BOOL handled_ = FALSE;
};

class SourceChanged final : public Object<stand_in::Stub_ICoreWebView2SourceChangedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* v) override { return *v = TRUE, S_OK; }
};

// Returns before any event is raised; the events follow from the message loop in the order
// starting, source changed, completed. With automatic navigation off it only logs and keeps the
// address, and the test raises the events itself.
HRESULT View::Navigate(LPCWSTR uri) {
  record("Navigate " + utf8(uri));
  pending_ = uri ? uri : L"";
  if (!g_auto_navigate) return S_OK;
  // Keeps the view alive until the queued function has run, even if the host closes the controller
  // in the meantime. The address is copied too, so a second Navigate does not change where the
  // first one goes.
  Ref<View> self(this);
  const std::wstring target = pending_;
  later([self, target] {
    const UINT64 id = ++self->last_navigation_;
    auto starting = make<NavigationStarting>(target, FALSE, id);
    self->NavigationStarting_.raise(static_cast<ICoreWebView2*>(self.get()), starting.get());
    // A cancelled navigation ends here: the source stays as it was and neither of the later events
    // is raised.
    if (starting->cancelled()) return;
    // Set before SourceChanged is raised, because its arguments carry no address and a handler has
    // to ask get_Source for the new one.
    self->source_ = target;
    auto changed = make<SourceChanged>();
    self->SourceChanged_.raise(static_cast<ICoreWebView2*>(self.get()), changed.get());
    auto completed = make<NavigationCompleted>(TRUE, 0, id);
    self->NavigationCompleted_.raise(static_cast<ICoreWebView2*>(self.get()), completed.get());
  });
  return S_OK;
}

}  // namespace

// ---------------------------------------------------------------- the loader's entry points

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  record("GetAvailableCoreWebView2BrowserVersionString");
  // Succeeds with a made-up version, so a host that checks for an installed engine finds one. The
  // caller frees the string.
  return co_copy(L"0.0.0.0 stand-in", version);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* h) {
  // A null browser folder is logged as "(installed)", which shows that the host asked for the
  // engine already on the machine rather than one in a folder of its own.
  record(std::string("CreateCoreWebView2EnvironmentWithOptions ") +
         (browser_folder ? utf8(browser_folder) : "(installed)") + " " + utf8(data_folder));
  if (options) {
    // Reads the custom schemes back out of the host's options and logs them, so a test can check
    // the registration. Options without this interface are passed over without a log line.
    ICoreWebView2EnvironmentOptions4* o4 = nullptr;
    if (SUCCEEDED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions4,
                                          reinterpret_cast<void**>(&o4)))) {
      UINT32 count = 0;
      ICoreWebView2CustomSchemeRegistration** list = nullptr;
      // The array comes in task memory and holds a reference for each entry, so the loop releases
      // every registration and the array itself is freed after it.
      if (SUCCEEDED(o4->GetCustomSchemeRegistrations(&count, &list))) {
        for (UINT32 i = 0; i < count; ++i) {
          LPWSTR name = nullptr;
          BOOL secure = FALSE;
          BOOL authority = FALSE;
          UINT32 origins = 0;
          LPWSTR* origin_list = nullptr;
          list[i]->get_SchemeName(&name);
          list[i]->get_TreatAsSecure(&secure);
          list[i]->get_HasAuthorityComponent(&authority);
          list[i]->GetAllowedOrigins(&origins, &origin_list);
          record("custom scheme " + utf8(name) + " secure " + std::to_string(secure) +
                 " authority " + std::to_string(authority) + " origins " + std::to_string(origins));
          CoTaskMemFree(name);
          CoTaskMemFree(origin_list);
          list[i]->Release();
        }
        CoTaskMemFree(list);
      }
      o4->Release();
    }
  }
  // Checked after the logging, so a call without a handler still leaves its lines in the log.
  if (!h) return E_POINTER;
  Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> handler(h);
  // As with the controller, the handler must take its own reference to the environment, since the
  // local one ends with this function.
  later([handler] {
    auto env = make<Environment>();
    handler->Invoke(S_OK, env.get());
  });
  return S_OK;
}

// ---------------------------------------------------------------- the test's controls

const char* stand_in_log() {
  // The pointer answered stays valid until the next call of this function. Clearing the log does
  // not affect it, because only g_log is emptied.
  std::lock_guard lock(g_log_mutex);
  g_log_copy = g_log;
  return g_log_copy.c_str();
}

void stand_in_clear_log() {
  std::lock_guard lock(g_log_mutex);
  g_log.clear();
}

long stand_in_live_objects() {
  // Objects held by answers still waiting in the queue count as well, so a test should pump the
  // message loop before it expects zero.
  return g_live.load();
}

void stand_in_auto_navigate(int on) {
  // Read when Navigate is called and not when the queued events run, so switching it off does not
  // stop a navigation already under way.
  g_auto_navigate = on != 0;
}

void stand_in_reject_cookie(const wchar_t* name) {
  g_rejected.insert(name ? name : L"");
}

namespace {

// Whether the engine loads `uri` itself: the web's schemes, its own pages, files and the scheme
// the host registered; any other scheme is one the system hands to another program.
bool engine_loads(const std::wstring& uri) {
  const std::size_t colon = uri.find(L':');
  // A text without a colon names no scheme and counts as loadable, which covers the empty string
  // that stands in for a null address.
  if (colon == std::wstring::npos) return true;
  std::wstring scheme = uri.substr(0, colon);
  for (auto& c : scheme) c = static_cast<wchar_t>(towlower(c));
  for (const wchar_t* s : {L"http", L"https", L"about", L"data", L"blob", L"file", L"zelvio"})
    if (scheme == s) return true;
  return false;
}

// The engine's LaunchingExternalUriScheme for `uri`, then the launch itself unless a handler
// cancelled it: 1 when cancelled.
int launch_external(View* v, const std::wstring& uri, BOOL user) {
  auto args = make<LaunchingExternalUriScheme>(uri, user);
  v->LaunchingExternalUriScheme_.raise(static_cast<ICoreWebView2*>(v), args.get());
  if (args->cancelled()) return 1;
  // Nothing is started on the machine. This log line is the launch, so a test checks for its
  // presence or absence.
  record("launched by the system " + utf8(uri.c_str()));
  return 0;
}

}  // namespace

// Raises the event at once, inside this call, unlike Navigate. Answers -1 without a view, 1 when a
// handler cancelled either the navigation or the external launch, and 0 otherwise. It raises
// neither SourceChanged nor NavigationCompleted; the test asks for completion separately.
int stand_in_navigation_starting(const wchar_t* uri, int user_initiated, int frame) {
  View* v = view();
  if (!v) return -1;
  // Counted even if the navigation is cancelled, as the id has to be in the arguments before any
  // handler decides.
  const UINT64 id = ++v->last_navigation_;
  const std::wstring target = uri ? uri : L"";
  const BOOL user = user_initiated ? TRUE : FALSE;
  auto args = make<NavigationStarting>(target, user, id);
  if (frame) {
    v->FrameNavigationStarting_.raise(static_cast<ICoreWebView2*>(v), args.get());
  } else {
    v->NavigationStarting_.raise(static_cast<ICoreWebView2*>(v), args.get());
  }
  if (args->cancelled()) return 1;
  // A scheme of another program: the engine asks the host once more, then the system launches
  // it; the document stays.
  if (!engine_loads(target)) return launch_external(v, target, user);
  // The address belongs to the top document, so a frame's navigation leaves it alone.
  if (!frame) v->source_ = target;
  return 0;
}

// Raises only the launch event, without a NavigationStarting before it and without checking the
// scheme, so even an https address can be tried here. Answers as launch_external does, or -1
// without a view.
int stand_in_launching_external_uri_scheme(const wchar_t* uri, int user_initiated) {
  View* v = view();
  if (!v) return -1;
  return launch_external(v, uri ? uri : L"", user_initiated ? TRUE : FALSE);
}

int stand_in_permission_requested(const wchar_t* uri, int kind) {
  View* v = view();
  if (!v) return -1;
  auto args =
      make<PermissionRequested>(uri ? uri : L"", static_cast<COREWEBVIEW2_PERMISSION_KIND>(kind));
  v->PermissionRequested_.raise(static_cast<ICoreWebView2*>(v), args.get());
  // The state as the handlers left it, as the enum's number. If none of them set it, this is the
  // default state.
  return static_cast<int>(args->state());
}

int stand_in_browser_keys_enabled() {
  View* v = view();
  if (!v) return -1;
  return v->settings().browser_keys() ? 1 : 0;
}

// Ends the most recently started navigation by using its id. The status is passed on as given, so
// the test has to keep it consistent with `success`.
void stand_in_navigation_completed(int success, int status) {
  View* v = view();
  if (!v) return;
  auto args = make<NavigationCompleted>(success ? TRUE : FALSE, status, v->last_navigation_);
  v->NavigationCompleted_.raise(static_cast<ICoreWebView2*>(v), args.get());
}

int stand_in_accelerator_key(unsigned virtual_key) {
  // Key events belong to the controller and not to the view, so this asks for the controller
  // itself. After Close the call still works but answers 0, because the handlers are gone.
  if (!g_controller) return -1;
  auto args = make<KeyPressed>(virtual_key);
  g_controller->press(args.get());
  return args->handled() ? 1 : 0;
}

// Answers 1 if a handler marked the request as handled, 0 if not, and -1 without a view. No window
// is opened in any case.
int stand_in_new_window(const wchar_t* uri, int user_initiated) {
  View* v = view();
  if (!v) return -1;
  auto args = make<NewWindow>(uri ? uri : L"", user_initiated ? TRUE : FALSE);
  v->NewWindowRequested_.raise(static_cast<ICoreWebView2*>(v), args.get());
  return args->handled() ? 1 : 0;
}

const wchar_t* stand_in_download_starting(const wchar_t* uri, const wchar_t* proposed,
                                          int* handled) {
  // Static so that the returned pointer outlives the call. It stays valid until the next download
  // is started.
  static std::wstring given;
  View* v = view();
  // Without a view the answer is an empty path and `handled` is not written, so the caller should
  // initialize it.
  if (!v) return L"";
  // Held by the view because the download outlasts this call: the host may add handlers to it now,
  // and stand_in_download_ended raises them later.
  v->download_ = make<Download>(uri ? uri : L"");
  auto args = make<DownloadStarting>(v->download_.get(), proposed ? proposed : L"");
  v->DownloadStarting_.raise(static_cast<ICoreWebView2*>(v), args.get());
  // Read after the event, so it is the host's path if a handler set one and the proposed path
  // otherwise. The operation then gets the same path, so both objects agree.
  given = args->path();
  v->download_->set_path(given);
  if (handled) *handled = args->handled() ? 1 : 0;
  return given.c_str();
}

void stand_in_download_ended(int completed) {
  View* v = view();
  if (!v || !v->download_) return;
  // Both events are raised while the view still holds the download. Dropping it afterwards means a
  // second call does nothing, and the object goes away unless the host kept a reference.
  v->download_->end(completed != 0);
  v->download_.reset();
}

// Answers the status of the response a handler supplied, 0 when none did, and -1 without a view.
// The filters given to AddWebResourceRequestedFilter are only logged, so the event is raised for
// any address.
int stand_in_resource_requested(const wchar_t* uri) {
  View* v = view();
  if (!v) return -1;
  auto args = make<ResourceRequested>(uri ? uri : L"");
  v->WebResourceRequested_.raise(static_cast<ICoreWebView2*>(v), args.get());
  return args->status();
}
