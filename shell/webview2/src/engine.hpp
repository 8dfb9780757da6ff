#pragma once
// The WebView2 engine as the loader DLL offers it: the loader is loaded at
// run time, so a missing runtime or loader is an answer the program can
// show, never a failure to start. One environment (one browser process and
// one user data folder) serves every window.
#include <windows.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace shell::webview2 {

using Microsoft::WRL::ComPtr;
using EnvironmentReady = std::function<void(Result<ComPtr<ICoreWebView2Environment>>)>;

class Engine {
 public:
  // Loads `loader` (WebView2Loader.dll or a stand-in with its exports).
  static Result<std::shared_ptr<Engine>> load(const std::filesystem::path& loader);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  // The version of the installed WebView2 runtime; fails when none is.
  Result<std::string> runtime_version() const;

  // Main thread: `ready` runs once, on the main thread, with the environment
  // whose user data lie in `user_data`, or with why there is none. Every
  // caller gets the one environment the first call created.
  void environment(const std::filesystem::path& user_data, EnvironmentReady ready);
  // Main thread: the engine's main process behind `ended` is gone. The next
  // call creates a new environment in the same user data folder; `ready`
  // gets it (or the one another window's call already created).
  void renew(ICoreWebView2Environment* ended, EnvironmentReady ready);

 private:
  using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  using RuntimeVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
  Engine() = default;
  void finish(Result<ComPtr<ICoreWebView2Environment>> result);

  HMODULE module_ = nullptr;
  CreateEnvironment create_ = nullptr;
  RuntimeVersion version_ = nullptr;
  ComPtr<ICoreWebView2Environment> environment_;
  std::filesystem::path user_data_;
  std::optional<std::string> failure_;
  bool creating_ = false;
  std::vector<EnvironmentReady> waiting_;
};

// The text of an HRESULT, as the system words it.
std::string hresult_text(HRESULT result);

}  // namespace shell::webview2
