// Owning handles for the GLib/GIO objects the status-area item and notifications use.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

namespace shell::gtk::sni {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GVariantUnref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GNodeInfoUnref {
  void operator()(GDBusNodeInfo* n) const {
    if (n) g_dbus_node_info_unref(n);
  }
};
using GNodeInfoPtr = std::unique_ptr<GDBusNodeInfo, GNodeInfoUnref>;

// Collects a GError from a C call: `call(..., err.out())`, then `err` holds it.
class ErrorSlot {
 public:
  GError** out() { return &raw_; }
  ~ErrorSlot() {
    if (raw_) g_error_free(raw_);
  }
  explicit operator bool() const { return raw_ != nullptr; }
  std::string text() const { return raw_ && raw_->message ? raw_->message : "unknown error"; }
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;

 private:
  GError* raw_ = nullptr;
};

}  // namespace shell::gtk::sni
