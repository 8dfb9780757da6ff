#pragma once
// Where the web view's downloads go: the user's download folder, each under
// a name no file there has yet, so a download never overwrites or removes a
// file; a download that does not finish leaves nothing behind.
#include <windows.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell::webview2 {

// The folder downloads go to, asked at each download.
using DownloadFolder = std::function<Result<std::filesystem::path>()>;

// The downloads of one web view, from its first to the program's end.
class Downloads : public std::enable_shared_from_this<Downloads> {
 public:
  explicit Downloads(DownloadFolder folder) : folder_(std::move(folder)) {}
  // Takes over every download `webview` starts.
  Status attach(ICoreWebView2* webview);
  // The web view goes: the downloads still running are cancelled and what
  // they wrote removed.
  void abandon();

 private:
  struct Running {
    Microsoft::WRL::ComPtr<ICoreWebView2DownloadOperation> operation;
    std::filesystem::path path;
  };
  HRESULT starting(ICoreWebView2DownloadStartingEventArgs* args);
  void state_changed(ICoreWebView2DownloadOperation* operation);

  DownloadFolder folder_;
  std::vector<Running> running_;
};

}  // namespace shell::webview2
