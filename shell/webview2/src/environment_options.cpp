/*
 * Builds the options object for environment creation from two hand-written COM classes; each keeps
 * an atomic reference count that starts at 1 and deletes itself when it reaches 0.
 * EnvironmentOptions holds the text options and a list of scheme registrations, and
 * SchemeRegistration holds one scheme's name, flags and allowed origins. Every string or array
 * they hand out is a CoTaskMemAlloc copy that the caller frees. make_environment_options creates
 * both objects, marks the app-content scheme as secure with an authority, and returns options that
 * hold the only lasting reference to that registration.
 */
#include "environment_options.hpp"

#include <atomic>
#include <cwchar>
#include <string>
#include <vector>

#include "shell/assets.hpp"
#include "shell/wide_text.hpp"

namespace shell::webview2 {
namespace {

using Microsoft::WRL::ComPtr;

// The copy includes the terminator, so "ab" takes 3 wide characters; a failed allocation returns
// null, and callers report that as E_OUTOFMEMORY.
LPWSTR co_text(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy) std::wmemcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// COM interfaces have no virtual destructor by design: each object deletes
// itself in Release, as its own final class.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration {
 public:
  // The count starts at 1, so the creator owns the first reference and must take it with Attach,
  // not with a second AddRef.
  explicit SchemeRegistration(std::wstring name) : name_(std::move(name)) {}

  // Only IUnknown and the registration interface are answered; any other IID gets null and
  // E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2CustomSchemeRegistration)) {
      *out = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // The object deletes itself when the count drops to 0; the value returned is the count after the
  // decrement.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
    if (!name) return E_POINTER;
    *name = co_text(name_);
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = secure_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override {
    secure_ = value;
    return S_OK;
  }
  // The out values are cleared first, so an empty list or a failed allocation leaves the caller
  // with count 0 and no array.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (!count || !origins) return E_POINTER;
    *count = 0;
    *origins = nullptr;
    if (origins_.empty()) return S_OK;
    auto* list = static_cast<LPWSTR*>(CoTaskMemAlloc(origins_.size() * sizeof(LPWSTR)));
    if (!list) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < origins_.size(); ++i) list[i] = co_text(origins_[i]);
    *count = static_cast<UINT32>(origins_.size());
    *origins = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override {
    origins_.clear();
    // Replaces the whole list; a null entry is stored as an empty string.
    for (UINT32 i = 0; i < count; ++i) origins_.emplace_back(origins[i] ? origins[i] : L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = authority_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override {
    authority_ = value;
    return S_OK;
  }

 private:
  // A private destructor means only Release can delete the object.
  virtual ~SchemeRegistration() = default;
  std::atomic<ULONG> references_{1};
  std::wstring name_;
  BOOL secure_ = FALSE;
  BOOL authority_ = FALSE;
  std::vector<std::wstring> origins_;
};

// One object, one reference count, two interfaces: the base options and the fourth version, which
// carries the scheme registrations.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions, public ICoreWebView2EnvironmentOptions4 {
 public:
  // The target browser version comes from a build-time macro; the other texts start empty.
  EnvironmentOptions() : target_version_(KELNIR_WEBVIEW2_TARGET_VERSION) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    // Each IID is answered with the pointer cast to that interface's own base, because the two
    // bases sit at different addresses in the object.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions4)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return get(arguments_, value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override { return put(arguments_, value); }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return get(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return put(language_, value); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return get(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return put(target_version_, value);
  }
  // Single sign-on is always reported off, and setting it has no effect.
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

  HRESULT STDMETHODCALLTYPE
  GetCustomSchemeRegistrations(UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
    if (!count || !registrations) return E_POINTER;
    *count = 0;
    *registrations = nullptr;
    if (schemes_.empty()) return S_OK;
    auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (!list) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < schemes_.size(); ++i) {
      // Each entry handed out gets its own reference; the caller releases each one and frees the
      // array.
      list[i] = schemes_[i].Get();
      list[i]->AddRef();  // the caller releases each
    }
    *count = static_cast<UINT32>(schemes_.size());
    *registrations = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  SetCustomSchemeRegistrations(UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) override {
    schemes_.clear();
    // Replaces the list; each ComPtr takes its own reference to the caller's registration.
    for (UINT32 i = 0; i < count; ++i) schemes_.emplace_back(registrations[i]);
    return S_OK;
  }

 private:
  virtual ~EnvironmentOptions() = default;
  static HRESULT get(const std::wstring& text, LPWSTR* value) {
    if (!value) return E_POINTER;
    *value = co_text(text);
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  // A null value clears the text.
  static HRESULT put(std::wstring& text, LPCWSTR value) {
    text = value ? value : L"";
    return S_OK;
  }

  std::atomic<ULONG> references_{1};
  std::wstring arguments_, language_, target_version_;
  std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes_;
};

#pragma GCC diagnostic pop

}  // namespace

ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options() {
  ComPtr<ICoreWebView2EnvironmentOptions> options;
  // Attach takes over the starting reference without adding one, so `options` holds the only
  // reference.
  options.Attach(static_cast<ICoreWebView2EnvironmentOptions*>(new EnvironmentOptions()));
  ComPtr<ICoreWebView2CustomSchemeRegistration> app_content;
  app_content.Attach(new SchemeRegistration(to_wide(kAppContentScheme)));
  app_content->put_TreatAsSecure(TRUE);
  app_content->put_HasAuthorityComponent(TRUE);
  ComPtr<ICoreWebView2EnvironmentOptions4> schemes;
  if (SUCCEEDED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions4,
                                        reinterpret_cast<void**>(schemes.ReleaseAndGetAddressOf())))) {
    ICoreWebView2CustomSchemeRegistration* list[] = {app_content.Get()};
    // The options take their own reference here, so releasing `app_content` on return leaves the
    // registration alive inside the options.
    schemes->SetCustomSchemeRegistrations(1, list);
  }
  return options;
}

}  // namespace shell::webview2
