// Small owners for what COM hands out (task-allocator strings; interface pointers are held by
// ComPtr, shell/win32/com_ptr.h), the text of an HRESULT, the one base of the COM objects the
// program makes itself, and the one callback object every engine event and completion is
// delivered to.
#pragma once

#include <objbase.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "shell/win32/com_ptr.h"

namespace shell::win32::webview2 {

// A string the engine allocated with the task allocator, freed with CoTaskMemFree.
class CoString {
 public:
  CoString() = default;
  CoString(const CoString&) = delete;
  CoString& operator=(const CoString&) = delete;
  ~CoString() { CoTaskMemFree(p_); }
  LPWSTR* put() {
    CoTaskMemFree(p_);
    p_ = nullptr;
    return &p_;
  }
  const wchar_t* get() const { return p_; }
  std::wstring wide() const { return p_ ? std::wstring(p_) : std::wstring(); }
  // UTF-8; text that is not valid UTF-16 gives an empty string.
  std::string utf8() const;

 private:
  LPWSTR p_ = nullptr;
};

// A module loaded by LoadLibraryW, freed when it goes.
class Module {
 public:
  explicit Module(HMODULE m = nullptr) : m_(m) {}
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  Module(Module&& other) noexcept : m_(std::exchange(other.m_, nullptr)) {}
  Module& operator=(Module&& other) noexcept {
    std::swap(m_, other.m_);
    return *this;
  }
  ~Module() {
    if (m_) FreeLibrary(m_);
  }
  HMODULE get() const { return m_; }

 private:
  HMODULE m_ = nullptr;
};

// The system's words for an HRESULT, with its code: "Class not registered (0x80040154)".
std::string hresult_text(HRESULT hr);

// UTF-8 of wide text; invalid text gives an empty string.
std::string narrow(const wchar_t* text);

namespace detail {
template <class>
using IidOf = const IID&;
}  // namespace detail

// The IUnknown of an object the program hands to the engine, implementing the interfaces `I...`
// (each given its identifier, in the same order; IUnknown answers the first). Its references are
// counted across threads like any COM object's; it frees itself with the last. Made with one
// reference, which the maker adopts (ComPtr::adopt).
template <class... I>
class ComObject : public I... {
 public:
  explicit ComObject(detail::IidOf<I>... iids) : iids_{&iids...} {}
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  virtual ~ComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = IsEqualIID(riid, IID_IUnknown) ? static_cast<void*>(static_cast<First*>(this))
                                          : find(riid, std::index_sequence_for<I...>{});
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) std::unique_ptr<ComObject> last(this);
    return left;
  }

 private:
  using First = std::tuple_element_t<0, std::tuple<I...>>;

  // The first of the interfaces whose identifier is `riid`, as a pointer of that interface;
  // null when none is.
  template <std::size_t... N>
  void* find(REFIID riid, std::index_sequence<N...>) {
    void* found = nullptr;
    (void)((IsEqualIID(riid, *iids_[N]) && (found = static_cast<I*>(this))) || ...);
    return found;
  }

  const std::array<const IID*, sizeof...(I)> iids_;
  std::atomic<ULONG> refs_{1};
};

namespace detail {

template <class M>
struct InvokeOf;
template <class C, class... A>
struct InvokeOf<HRESULT (STDMETHODCALLTYPE C::*)(A...)> {
  using Fn = std::function<HRESULT(A...)>;
};

template <class I, class Fn>
class Handler;

// One engine handler interface (a single Invoke besides IUnknown) over a function.
template <class I, class... A>
class Handler<I, std::function<HRESULT(A...)>> final : public ComObject<I> {
 public:
  Handler(const IID& iid, std::function<HRESULT(A...)> fn)
      : ComObject<I>(iid), fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE Invoke(A... args) override {
    return fn_ ? fn_(std::forward<A>(args)...) : S_OK;
  }

 private:
  std::function<HRESULT(A...)> fn_;
};

}  // namespace detail

// A handler object of interface `I` (its identifier `iid`) that calls `fn` with Invoke's
// arguments.
template <class I, class F>
ComPtr<I> make_handler(const IID& iid, F&& fn) {
  using Fn = typename detail::InvokeOf<decltype(&I::Invoke)>::Fn;
  using H = detail::Handler<I, Fn>;
  return ComPtr<I>::adopt(std::make_unique<H>(iid, Fn(std::forward<F>(fn))).release());
}

}  // namespace shell::win32::webview2
