#pragma once
// The Windows window back end: Win32 windows, each with one WebView2 web
// view.
//
//   shell::AppBuilder builder;
//   builder.backend(shell::webview2::make_webview2_backend({}));
//
// The WebView2 loader is loaded at run time (WebView2Loader.dll beside the
// executable unless the options name another file), so a machine without
// the runtime gets an answer it can show. The web view keeps its data in
// "<local application data>/<identifier>/EBWebView". The page bridge is
// described in src/page_bridge.hpp.
#include <filesystem>
#include <memory>
#include <optional>

#include "shell/backend.hpp"

namespace shell::webview2 {

struct Options {
  // The loader DLL; empty: WebView2Loader.dll in the executable's folder.
  std::filesystem::path loader;
  // The web view's data folder; empty: the local application-data folder's
  // "<identifier>/EBWebView".
  std::filesystem::path user_data;
  // Where downloads go; empty: the user's download folder.
  std::filesystem::path downloads;
};

std::unique_ptr<Backend> make_webview2_backend(Options options);

// The installed WebView2 runtime's version as the loader reports it; fails
// (with a text naming what is missing) when the loader or the runtime is.
Result<std::string> webview2_runtime_version(const std::filesystem::path& loader = {});

// The web view's data folder below the local application-data folder.
std::filesystem::path webview_data_folder(const std::filesystem::path& local_data_dir);

}  // namespace shell::webview2
