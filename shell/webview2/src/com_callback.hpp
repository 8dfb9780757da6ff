#pragma once
// COM objects for WebView2's completion and event handlers, made from a C++
// function. The engine calls them from its own code: an exception never
// leaves Invoke, it becomes E_FAIL and a log line.
#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <exception>
#include <functional>
#include <utility>

#include "shell/boundary_guard.hpp"

namespace shell::webview2 {

using Microsoft::WRL::ComPtr;

template <class Interface, class Method = decltype(&Interface::Invoke)>
class Callback;

// COM interfaces have no virtual destructor by design: the object deletes
// itself in Release, as its own final class.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

template <class Interface, class... Args>
class Callback<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final : public Interface {
 public:
  using Function = std::function<HRESULT(Args...)>;

  // `iid`: the handler interface's IID (the SDK's IID_<Interface>).
  static ComPtr<Interface> make(const IID& iid, Function function) {
    ComPtr<Interface> handler;
    handler.Attach(new Callback(iid, std::move(function)));  // takes the first reference
    return handler;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    return guard_boundary("WebView2 handler", E_FAIL, [&] { return function_ ? function_(args...) : S_OK; });
  }

 private:
  Callback(const IID& iid, Function function) : iid_(iid), function_(std::move(function)) {}
  virtual ~Callback() = default;

  IID iid_;
  std::atomic<ULONG> references_{1};
  Function function_;
};
#pragma GCC diagnostic pop

// Shorthand: callback<ICoreWebView2XHandler>(IID_ICoreWebView2XHandler, fn).
template <class Interface, class F>
ComPtr<Interface> callback(const IID& iid, F&& function) {
  return Callback<Interface>::make(iid, std::forward<F>(function));
}

// A text the engine allocated with CoTaskMemAlloc, freed when it goes.
class CoTaskText {
 public:
  CoTaskText() = default;
  CoTaskText(const CoTaskText&) = delete;
  CoTaskText& operator=(const CoTaskText&) = delete;
  ~CoTaskText() { CoTaskMemFree(text_); }
  LPWSTR* out() {
    CoTaskMemFree(text_);
    text_ = nullptr;
    return &text_;
  }
  const wchar_t* get() const { return text_ ? text_ : L""; }

 private:
  LPWSTR text_ = nullptr;
};

}  // namespace shell::webview2
