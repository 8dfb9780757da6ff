/*
 * Loads the WebView2 loader DLL at run time, looks up its two exports, and creates one shared
 * environment when first asked. environment() queues each `ready` callback; only the first call
 * starts creation, and finish() answers every queued callback once the completion handler or a
 * failed start reports. Later calls get the stored environment or stored failure at once. renew()
 * drops an environment whose process ended, so the next call creates a new one in the saved user
 * data folder.
 */
#include "engine.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "com_callback.hpp"
#include "environment_options.hpp"
#include "shell/wide_text.hpp"

namespace shell::webview2 {

std::string hresult_text(HRESULT result) {
  // The cast to unsigned long prints a failure code as eight hex digits with no minus sign, e.g.
  // E_POINTER as "(0x80004003)".
  return fmt::format("{} (0x{:08X})", std::system_category().message(static_cast<int>(result)),
                     static_cast<unsigned long>(result));
}

Result<std::shared_ptr<Engine>> Engine::load(const std::filesystem::path& loader) {
  std::shared_ptr<Engine> engine(new Engine());
  engine->module_ = LoadLibraryW(loader.c_str());
  if (!engine->module_)
    return fail(fmt::format("Failed to load {}: {}", to_utf8(loader.wstring()), last_windows_error_text()));
  // The cast through void* turns GetProcAddress's generic pointer into the typed function pointer.
  engine->create_ = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(engine->module_, "CreateCoreWebView2EnvironmentWithOptions")));
  engine->version_ = reinterpret_cast<RuntimeVersion>(
      reinterpret_cast<void*>(GetProcAddress(engine->module_, "GetAvailableCoreWebView2BrowserVersionString")));
  // A DLL that lacks either export is rejected; dropping `engine` on this path frees the module in
  // the destructor.
  if (!engine->create_ || !engine->version_)
    return fail(fmt::format("{} is no WebView2 loader", to_utf8(loader.wstring())));
  return engine;
}

Engine::~Engine() {
  environment_.Reset();
  if (module_) FreeLibrary(module_);
}

Result<std::string> Engine::runtime_version() const {
  CoTaskText version;
  const HRESULT result = version_(nullptr, version.out());
  if (FAILED(result)) return fail("No WebView2 runtime is installed: " + hresult_text(result));
  const std::wstring text = version.get();
  // A call that succeeds but gives an empty version also means no runtime.
  if (text.empty()) return fail("No WebView2 runtime is installed");
  return to_utf8(text);
}

void Engine::environment(const std::filesystem::path& user_data, EnvironmentReady ready) {
  if (environment_) {
    ready(environment_);
    return;
  }
  if (failure_) {
    ready(fail(*failure_));
    return;
  }
  waiting_.push_back(std::move(ready));
  // A creation is already under way: this callback waits for its answer.
  if (creating_) return;
  creating_ = true;
  user_data_ = user_data;
  // The handler captures `this`, so the Engine must outlive the creation.
  auto done = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [this](HRESULT result, ICoreWebView2Environment* created) -> HRESULT {
        // A success without an environment is treated as an E_POINTER failure.
        if (FAILED(result) || !created)
          finish(fail("Failed to start WebView2: " + hresult_text(FAILED(result) ? result : E_POINTER)));
        else
          finish(ComPtr<ICoreWebView2Environment>(created));
        return S_OK;
      });
  const auto options = make_environment_options();
  const HRESULT started = create_(nullptr, user_data.c_str(), options.Get(), done.Get());
  // A start that fails at once answers the queued callbacks, this one included, and stores the
  // failure for later calls.
  if (FAILED(started)) finish(fail("Failed to start WebView2: " + hresult_text(started)));
}

void Engine::renew(ICoreWebView2Environment* ended, EnvironmentReady ready) {
  // Only the environment still in use is dropped; if another window already renewed, `ready` gets
  // that newer one.
  if (environment_ && environment_.Get() == ended) environment_.Reset();
  environment(user_data_, std::move(ready));
}

void Engine::finish(Result<ComPtr<ICoreWebView2Environment>> result) {
  // A second answer, such as the handler reporting after a failed start was already finished, is
  // ignored.
  if (!creating_) return;  // the engine answered twice
  creating_ = false;
  if (result)
    environment_ = *result;
  else
    failure_ = result.error();
  // waiting_ is emptied before any callback runs, so a callback that calls environment() again is
  // answered directly from the stored result.
  for (auto& ready : std::exchange(waiting_, {})) {
    if (result)
      ready(environment_);
    else
      ready(fail(*failure_));
  }
}

}  // namespace shell::webview2
