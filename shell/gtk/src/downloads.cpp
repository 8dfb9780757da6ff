#include "downloads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "shell/boundary_guard.hpp"
#include "shell/download_name.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/log.hpp"
#include "user_data.hpp"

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
const char* kSaverKey = "shell-download-saver";

// What a context's downloads share: where they go and which still run (each
// holds a reference while it runs).
struct Saver {
  DownloadFolder folder;
  std::set<WebKitDownload*> running;

  ~Saver() {
    for (auto* download : running) {
      g_signal_handlers_disconnect_by_data(download, this);
      g_object_unref(download);
    }
  }
  void started(WebKitDownload* download) {
    if (running.insert(download).second) g_object_ref(download);
  }
  void ended(WebKitDownload* download) {
    if (running.erase(download) > 0) g_object_unref(download);
  }
};

Saver* saver_of(WebKitWebContext* context) {
  return static_cast<Saver*>(g_object_get_data(G_OBJECT(context), kSaverKey));
}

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
  auto& saver = *static_cast<Saver*>(data);
  const auto folder = saver.folder();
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
  detail::set_owned_data(download, kFileKey, std::make_unique<DownloadFile>(*path));
  // The empty file is ours: the download may write over it, over nothing else.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri.get());
  saver.started(download);
  log::info(kLogTarget, "Saving a download as {}", path->string());
  return TRUE;
}

// The web view writes into "<name>.wkdownload" beside the destination and
// renames it when the download is complete; both go.
void remove_files(const DownloadFile& file) {
  std::error_code ec;
  std::filesystem::remove(file.path, ec);
  std::filesystem::remove(file.path.string() + ".wkdownload", ec);
}

void discard(DownloadFile& file, std::string_view why) {
  if (file.failed) return;
  file.failed = true;
  remove_files(file);
  log::warn(kLogTarget, "The download {} did not finish ({}); nothing was kept", file.path.string(), why);
}

void on_failed(WebKitDownload* download, GError* error, gpointer data) {
  if (auto* file = file_of(download)) discard(*file, error && error->message ? error->message : "failed");
  static_cast<Saver*>(data)->ended(download);
}

// The web view also reports a transfer that the server broke off as
// finished; fewer bytes than the response announced is no finished file.
void on_finished(WebKitDownload* download, gpointer data) {
  static_cast<Saver*>(data)->ended(download);
  auto* file = file_of(download);
  if (!file || file->failed) return;
  WebKitURIResponse* response = webkit_download_get_response(download);
  const guint64 announced = response ? webkit_uri_response_get_content_length(response) : 0;
  const guint64 received = webkit_download_get_received_data_length(download);
  if (announced > 0 && received < announced)
    discard(*file, "the server sent " + std::to_string(received) + " of " + std::to_string(announced) + " bytes");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(shell::guarded<on_decide_destination>), data);
  g_signal_connect(download, "failed", G_CALLBACK(shell::guarded<on_failed>), data);
  g_signal_connect(download, "finished", G_CALLBACK(shell::guarded<on_finished>), data);
}

}  // namespace

void save_downloads(WebKitWebContext* context, DownloadFolder folder) {
  // The context owns the saver; a download still running when it goes is
  // cut off from it (a finished one sends nothing more).
  auto* saver = detail::set_owned_data(context, kSaverKey, std::make_unique<Saver>(std::move(folder)));
  g_signal_connect(context, "download-started", G_CALLBACK(shell::guarded<on_download_started>), saver);
}

void abandon_downloads(WebKitWebContext* context) {
  auto* saver = context ? saver_of(context) : nullptr;
  if (!saver) return;
  // Cancelling ends a download's entry in the set: work on a copy.
  const std::vector<WebKitDownload*> running(saver->running.begin(), saver->running.end());
  for (auto* download : running) {
    g_object_ref(download);
    if (auto* file = file_of(download)) discard(*file, "the program ended");
    webkit_download_cancel(download);
    saver->ended(download);
    g_object_unref(download);
  }
}

}  // namespace shell::gtk::detail
