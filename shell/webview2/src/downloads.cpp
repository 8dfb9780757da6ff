#include "downloads.hpp"

#include <algorithm>
#include <system_error>

#include "com_callback.hpp"
#include "engine.hpp"
#include "shell/download_name.hpp"
#include "shell/log.hpp"
#include "shell/wide_text.hpp"

namespace shell::webview2 {
namespace {

using Microsoft::WRL::ComPtr;

constexpr std::string_view kLogTarget = "shell::webview2";
// Beyond this many taken names the download is refused instead of searched on.
constexpr int kMaxNameTries = 10000;

// Creates the first free candidate name exclusively, so no other download
// and no other program can take it between the choice and the write.
Result<std::filesystem::path> reserve_name(const std::filesystem::path& folder, std::string_view suggested) {
  for (int n = 0; n < kMaxNameTries; ++n) {
    auto path = folder / to_wide(download_name(suggested, n));
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return path;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
      return fail("Cannot save the download " + to_utf8(path.wstring()) + ": " + last_windows_error_text());
  }
  return fail("Cannot save the download " + std::string(suggested) + ": every name is taken");
}

// The engine writes into "<name>.crdownload" beside the destination and
// renames it when the download is complete; both go.
void remove_files(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  std::filesystem::remove(path.wstring() + L".crdownload", ec);
}

void discard(const std::filesystem::path& path, std::string_view why) {
  remove_files(path);
  log::warn(kLogTarget, "The download {} did not finish ({}); nothing was kept", to_utf8(path.wstring()), why);
}

}  // namespace

Status Downloads::attach(ICoreWebView2* webview) {
  ComPtr<ICoreWebView2_4> with_downloads;
  if (FAILED(webview->QueryInterface(IID_ICoreWebView2_4, reinterpret_cast<void**>(with_downloads.GetAddressOf()))) ||
      !with_downloads)
    return fail("this WebView2 runtime cannot hand over downloads");
  EventRegistrationToken token{};
  const HRESULT result = with_downloads->add_DownloadStarting(
      callback<ICoreWebView2DownloadStartingEventHandler>(
          IID_ICoreWebView2DownloadStartingEventHandler,
          [weak = weak_from_this()](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
            auto self = weak.lock();
            return self && args ? self->starting(args) : S_OK;
          })
          .Get(),
      &token);
  if (FAILED(result)) return fail("Failed to take over downloads: " + hresult_text(result));
  return {};
}

HRESULT Downloads::starting(ICoreWebView2DownloadStartingEventArgs* args) {
  // The engine's own download list stays hidden, as on Linux.
  args->put_Handled(TRUE);
  CoTaskText suggested;
  const std::string suggested_path = SUCCEEDED(args->get_ResultFilePath(suggested.out())) && suggested.get()
                                         ? to_utf8(suggested.get())
                                         : std::string();
  ComPtr<ICoreWebView2DownloadOperation> operation;
  auto folder = folder_();
  if (folder) {
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
  }
  auto path = folder ? reserve_name(*folder, suggested_path) : Result<std::filesystem::path>(fail(folder.error()));
  if (!path || FAILED(args->get_DownloadOperation(&operation)) || !operation) {
    log::error(kLogTarget, "{}", path ? std::string("A download came without its operation") : path.error().text());
    if (path) remove_files(*path);
    args->put_Cancel(TRUE);
    return S_OK;
  }
  // The empty file is ours: the download may write over it, over nothing else.
  args->put_ResultFilePath(path->c_str());
  EventRegistrationToken token{};
  operation->add_StateChanged(
      callback<ICoreWebView2StateChangedEventHandler>(
          IID_ICoreWebView2StateChangedEventHandler,
          [weak = weak_from_this()](ICoreWebView2DownloadOperation* changed, IUnknown*) -> HRESULT {
            if (auto self = weak.lock(); self && changed) self->state_changed(changed);
            return S_OK;
          })
          .Get(),
      &token);
  running_.push_back({operation, *path});
  log::info(kLogTarget, "Saving a download as {}", to_utf8(path->wstring()));
  return S_OK;
}

void Downloads::state_changed(ICoreWebView2DownloadOperation* operation) {
  COREWEBVIEW2_DOWNLOAD_STATE state{};
  if (FAILED(operation->get_State(&state)) || state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return;
  auto it = std::ranges::find_if(running_, [operation](const Running& r) { return r.operation.Get() == operation; });
  if (it == running_.end()) return;
  const auto path = it->path;
  running_.erase(it);
  if (state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED) {
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason{};
    operation->get_InterruptReason(&reason);
    discard(path, "interrupted, reason " + std::to_string(static_cast<int>(reason)));
    return;
  }
  // A transfer the server broke off may still be reported as complete;
  // fewer bytes than the response announced is no finished file.
  INT64 received = 0, announced = 0;
  operation->get_BytesReceived(&received);
  operation->get_TotalBytesToReceive(&announced);
  if (announced > 0 && received < announced)
    discard(path, "the server sent " + std::to_string(received) + " of " + std::to_string(announced) + " bytes");
}

void Downloads::abandon() {
  for (auto& running : std::exchange(running_, {})) {
    running.operation->Cancel();
    discard(running.path, "the program ended");
  }
}

}  // namespace shell::webview2
