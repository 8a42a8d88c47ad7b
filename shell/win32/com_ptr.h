// The owner of a COM interface pointer, for the whole Windows backend (the desktop's own
// interfaces and the web engine's).
#pragma once

#include <objbase.h>
#include <windows.h>

#include <cstddef>
#include <utility>

namespace shell::win32 {

// An interface pointer with one reference of its own, released when it goes.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  // Takes a reference of its own to `p`.
  static ComPtr retain(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }
  // Takes over the reference the caller holds (what an out-parameter was given).
  static ComPtr adopt(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() { reset(); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For an out-parameter: drops what is held and gives the slot.
  T** put() {
    reset();
    return &p_;
  }
  // Another interface of the same object, or nothing (the HRESULT in `hr` when asked).
  template <class U>
  ComPtr<U> query(const IID& iid, HRESULT* hr = nullptr) const {
    ComPtr<U> out;
    const HRESULT r = p_ ? p_->QueryInterface(iid, reinterpret_cast<void**>(out.put())) : E_POINTER;
    if (hr) *hr = r;
    return out;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace shell::win32
