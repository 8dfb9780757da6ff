#include "downloads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/log.hpp"

namespace shell::gtk::detail {
namespace {

constexpr std::string_view kLogTarget = "shell::gtk";
// Beyond this many taken names the download is refused instead of searched on.
constexpr int kMaxNameTries = 10000;

// Kept with each download: the file reserved for it, removed again unless
// the download finishes.
struct DownloadFile {
  std::filesystem::path path;
  bool failed = false;
};

const char* kFileKey = "shell-download-file";

DownloadFile* file_of(WebKitDownload* download) {
  return static_cast<DownloadFile*>(g_object_get_data(G_OBJECT(download), kFileKey));
}

// Creates the first free candidate name exclusively, so no other download
// and no other program can take it between the choice and the write.
std::optional<std::filesystem::path> reserve_name(const std::filesystem::path& folder, std::string_view suggested) {
  for (int n = 0; n < kMaxNameTries; ++n) {
    auto path = folder / download_name(suggested, n);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) {
      log::error(kLogTarget, "Cannot save the download {}: {}", path.string(), std::strerror(errno));
      return std::nullopt;
    }
  }
  log::error(kLogTarget, "Cannot save the download {}: every name is taken", std::string(suggested));
  return std::nullopt;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  const auto& folder_of = *static_cast<DownloadFolder*>(data);
  const auto folder = folder_of();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  auto path = reserve_name(folder, suggested ? suggested : "");
  if (!path) {
    webkit_download_cancel(download);
    return TRUE;
  }
  GError* error = nullptr;
  GCharPtr uri(g_filename_to_uri(path->c_str(), nullptr, &error));
  if (!uri) {
    GErrorPtr owned(error);
    std::filesystem::remove(*path, ec);
    webkit_download_cancel(download);
    return TRUE;
  }
  g_object_set_data_full(G_OBJECT(download), kFileKey, new DownloadFile{*path},
                         +[](gpointer p) { delete static_cast<DownloadFile*>(p); });
  // The empty file is ours: the download may write over it, over nothing else.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri.get());
  log::info(kLogTarget, "Saving a download as {}", path->string());
  return TRUE;
}

void discard(DownloadFile& file, std::string_view why) {
  file.failed = true;
  std::error_code ec;
  std::filesystem::remove(file.path, ec);
  log::warn(kLogTarget, "The download {} did not finish ({}); nothing was kept", file.path.string(), why);
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  if (auto* file = file_of(download)) discard(*file, error && error->message ? error->message : "failed");
}

// The web view also reports a transfer that the server broke off as
// finished; fewer bytes than the response announced is no finished file.
void on_finished(WebKitDownload* download, gpointer) {
  auto* file = file_of(download);
  if (!file || file->failed) return;
  WebKitURIResponse* response = webkit_download_get_response(download);
  const guint64 announced = response ? webkit_uri_response_get_content_length(response) : 0;
  const guint64 received = webkit_download_get_received_data_length(download);
  if (announced > 0 && received < announced)
    discard(*file, "the server sent " + std::to_string(received) + " of " + std::to_string(announced) + " bytes");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

std::string download_name(std::string_view suggested, int n) {
  std::string name(suggested);
  if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
  if (name.empty() || name == "." || name == "..") name = "download";
  if (n == 0) return name;
  // The extension stays at the end; a leading dot (".bashrc") is no extension.
  auto dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) dot = name.size();
  return name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
}

void save_downloads(WebKitWebContext* context, DownloadFolder folder) {
  g_signal_connect_data(context, "download-started", G_CALLBACK(on_download_started), new DownloadFolder(std::move(folder)),
                        +[](gpointer p, GClosure*) { delete static_cast<DownloadFolder*>(p); }, GConnectFlags{});
}

}  // namespace shell::gtk::detail
