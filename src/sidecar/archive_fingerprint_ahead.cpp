/*
 * Keeps at most one fingerprint in flight, in a process-wide slot guarded by a mutex:
 * fingerprint_ahead starts a std::async task and stores its shared future with the path, and
 * fingerprint_taken_ahead copies that future out and waits on it. The file's size and modification
 * time are taken around the read and checked again on use.
 */
#include "sidecar/archive_fingerprint_ahead.hpp"

#include <future>
#include <mutex>
#include <system_error>

#include "sidecar/standalone_bundle.hpp"

namespace kelnir::sidecar {
namespace {

namespace fs = std::filesystem;

// What identifies the archive's content for as long as nobody rewrites it.
struct FileIdentity {
  std::uintmax_t size = 0;
  fs::file_time_type modified;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const fs::path& file) {
  std::error_code ec;
  FileIdentity identity;
  identity.size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  identity.modified = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  return identity;
}

struct Taken {
  std::string fingerprint;
  FileIdentity identity;  // the same before and after the read
};

struct Ahead {
  fs::path archive;
  std::shared_future<std::optional<Taken>> result;
};

std::mutex& ahead_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<Ahead>& ahead_slot() {
  static std::optional<Ahead> slot;
  return slot;
}

std::optional<Taken> take(const fs::path& archive) {
  const auto before = identity_of(archive);
  if (!before) return std::nullopt;
  auto fingerprint = fingerprint_archive(archive);
  // A file that changes while it is read gives nothing rather than a fingerprint of mixed content.
  if (!fingerprint || identity_of(archive) != before) return std::nullopt;
  return Taken{std::move(*fingerprint), *before};
}

}  // namespace

void fingerprint_ahead(const fs::path& archive) {
  std::shared_future<std::optional<Taken>> result;
  try {
    result = std::async(std::launch::async, [archive] { return take(archive); }).share();
  } catch (const std::system_error&) {
    return;  // no thread: the start-up thread takes it as before
  }
  std::scoped_lock lock(ahead_mutex());
  // Replacing an earlier entry drops its future; if no caller still holds a copy, releasing a
  // std::async state waits for its task to end.
  ahead_slot() = Ahead{archive, std::move(result)};
}

std::optional<std::string> fingerprint_taken_ahead(const fs::path& archive) {
  std::shared_future<std::optional<Taken>> result;
  {
    std::scoped_lock lock(ahead_mutex());
    if (!ahead_slot() || ahead_slot()->archive != archive) return std::nullopt;
    // Copied out so the wait below runs without the mutex held.
    result = ahead_slot()->result;
  }
  const auto& taken = result.get();
  if (!taken || identity_of(archive) != taken->identity) return std::nullopt;
  return taken->fingerprint;
}

}  // namespace kelnir::sidecar
