// Owning holders for what GLib, GObject and GIO hand out: each frees what it holds with the
// matching GLib call, so no path of the backend frees by hand.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>

namespace shell::gtk {

// A text allocated by GLib (g_free).
struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GChars = std::unique_ptr<char, GFreeDeleter>;

struct GVariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

struct GBytesDeleter {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

struct GKeyFileDeleter {
  void operator()(GKeyFile* k) const { g_key_file_unref(k); }
};
using GKeyFilePtr = std::unique_ptr<GKeyFile, GKeyFileDeleter>;

struct GDBusNodeInfoDeleter {
  void operator()(GDBusNodeInfo* n) const { g_dbus_node_info_unref(n); }
};
using GDBusNodeInfoPtr = std::unique_ptr<GDBusNodeInfo, GDBusNodeInfoDeleter>;

struct GDateTimeDeleter {
  void operator()(GDateTime* t) const { g_date_time_unref(t); }
};
using GDateTimePtr = std::unique_ptr<GDateTime, GDateTimeDeleter>;

struct GMainContextDeleter {
  void operator()(GMainContext* c) const { g_main_context_unref(c); }
};
using GMainContextPtr = std::unique_ptr<GMainContext, GMainContextDeleter>;

// A source attached for as long as it is held: dropping it detaches it from its context (also
// when its callback already removed it) and frees it.
struct GSourceDeleter {
  void operator()(GSource* s) const {
    g_source_destroy(s);
    g_source_unref(s);
  }
};
using GSourcePtr = std::unique_ptr<GSource, GSourceDeleter>;

// What another library built on GLib hands out with its own free function: a SoupCookie
// (soup_cookie_free), a WebKitUserScript (webkit_user_script_unref).
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
template <class T, auto Free>
using OwnedBy = std::unique_ptr<T, FreeWith<Free>>;

// A GList and its elements of type T, each freed with `FreeElement` (g_free for texts).
template <class T, auto FreeElement>
struct GListDeleter {
  void operator()(GList* l) const {
    g_list_free_full(l, [](gpointer element) { FreeElement(static_cast<T*>(element)); });
  }
};
template <class T, auto FreeElement>
using GListPtr = std::unique_ptr<GList, GListDeleter<T, FreeElement>>;

// Takes ownership of one reference of a GObject.
template <class T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* p) : p_(p) {}
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~GRef() { reset(); }
  void reset(T* p = nullptr) {
    if (p_) g_object_unref(p_);
    p_ = p;
  }
  T* get() const { return p_; }
  // Gives up the reference without dropping it (a callback drops it later).
  T* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

inline std::string error_text(const GError* e) {
  return e && e->message ? e->message : "unknown error";
}

// The one holder of a GError: collects it from a C call (`call(..., error.out())`, then `error`
// holds it) or from g_set_error, and frees it when it goes.
class ErrorSlot {
 public:
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() { clear(); }
  // For the call's GError** argument; an error held from an earlier call is dropped first.
  GError** out() {
    clear();
    return &raw_;
  }
  explicit operator bool() const { return raw_ != nullptr; }
  GError* get() const { return raw_; }
  std::string text() const { return error_text(raw_); }

 private:
  void clear() {
    if (raw_) g_error_free(std::exchange(raw_, nullptr));
  }
  GError* raw_ = nullptr;
};

}  // namespace shell::gtk
