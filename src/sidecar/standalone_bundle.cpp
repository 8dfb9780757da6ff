/*
 * Keeps the extracted server bundle in step with the shipped archive. prepare_standalone_bundle_in
 * fingerprints the archive with FNV-1a and builds the expected marker text from the version and
 * that fingerprint. When server.js already exists, it compares that text with the trimmed marker
 * file and checks the required paths. A bundle that matches and is complete is kept as it is.
 * Otherwise the old folder is removed with growing pauses, and the archive is extracted, verified
 * and marked. The marker is always written last, so a bundle that failed to extract or verify
 * never carries a matching marker.
 */
#include "sidecar/standalone_bundle.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <thread>

#include "shell/app.hpp"
#include "shell/log.hpp"
#include "shell/private_files.hpp"
#include "sidecar/archive_extract.hpp"
#include "sidecar/os_util.hpp"
#include "sidecar/text_util.hpp"

namespace kelnir::sidecar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "kelnir_ostrel_lib";

// An unreadable or missing marker yields an empty string. Trimming drops the line feed that
// write_marker appends, so a marker written from expected_marker_text reads back equal to it.
std::string read_marker(const fs::path& marker) {
  auto content = read_utf8_file(marker);
  if (!content) return {};
  return std::string(trim_unicode_white_space(*content));
}

shell::Status write_marker(const fs::path& marker, const std::string& text) {
  if (auto written = shell::write_private_file(marker, text + '\n'); !written)
    return shell::fail("Failed to write standalone version marker: " + written.error());
  return {};
}

// Removes a stale bundle folder, giving other processes that hold files in
// it a growing pause between tries to let go.
shell::Status remove_stale_bundle(const fs::path& bundle_dir, const BundleFileOps& ops) {
  // After each failed try it pauses 500, 1000, 1500, 2000, then 2500 ms, a pause following even
  // the fifth try. That is 7.5 s in all before the failure is returned.
  for (int attempt = 1; attempt <= STALE_BUNDLE_REMOVE_ATTEMPTS; ++attempt) {
    std::error_code ec;
    ops.remove_all(bundle_dir, ec);
    // A folder that is already gone counts as removed.
    if (!ec || ec == std::errc::no_such_file_or_directory) return {};
    shell::log::warn(kTarget, "Failed to remove stale standalone dir {} (attempt {}/{}): {}", display_path(bundle_dir),
                     attempt, STALE_BUNDLE_REMOVE_ATTEMPTS, ec.message());
    auto pause = STALE_BUNDLE_REMOVE_PAUSE * attempt;
    if (ops.pause)
      ops.pause(pause);
    else
      std::this_thread::sleep_for(pause);
  }
  return shell::fail(fmt::format(
      "Could not remove stale standalone dir {}; files are locked. Close any running Kelnir processes and try again.",
      display_path(bundle_dir)));
}

// A failed extraction takes what it wrote with it: a partial file of a
// bundle that filled the disk would otherwise hold that space until the next
// start.
shell::Status discard_partial_bundle(const fs::path& bundle_dir, shell::Status failure) {
  std::error_code ec;
  // A removal error is only logged, and the extraction's own failure is what the caller sees.
  fs::remove_all(bundle_dir, ec);
  if (ec)
    shell::log::warn(kTarget, "Failed to remove partial standalone dir {}: {}", display_path(bundle_dir), ec.message());
  return failure;
}

shell::Status extract_bundle(const fs::path& archive, const fs::path& bundle_dir, std::string_view version,
                             std::string_view fingerprint, const std::string& expected_marker) {
  shell::log::info(kTarget, "Extracting standalone bundle from {} to {}", display_path(archive),
                   display_path(bundle_dir));
  if (auto created = shell::create_private_folders(bundle_dir); !created)
    return shell::fail("Failed to create standalone dir: " + created.error());

  auto started = std::chrono::steady_clock::now();
  // The callback gets the running file count and logs only every 500th, e.g. at 500 and 1000.
  auto count = extract_archive(archive, bundle_dir, [](std::uint32_t n) {
    if (n % EXTRACT_PROGRESS_EVERY == 0) shell::log::info(kTarget, "Extracted {} files so far...", n);
  });
  if (!count) return discard_partial_bundle(bundle_dir, shell::fail(count.error()));
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  shell::log::info(kTarget, "Extracted {} files in {:.1f}s", *count, took.count());

  // Verification runs before the marker is written, so a bundle with required paths missing is
  // discarded instead of being marked current.
  if (auto verified = verify_standalone_bundle(bundle_dir); !verified)
    return discard_partial_bundle(bundle_dir, std::move(verified));
  // A marker that cannot be written leaves the files in place. The next call reads a marker that
  // does not match, then removes the folder and extracts again.
  if (auto written = write_marker(bundle_dir / STANDALONE_MARKER, expected_marker); !written) return written;
  shell::log::info(kTarget, "Standalone bundle extracted successfully for v{} ({})", version, fingerprint);
  return {};
}

}  // namespace

// For each byte it XORs the byte in, then multiplies by the prime, wrapping modulo 2^64. Chained
// calls over consecutive chunks give the same value as one call over the whole data.
std::uint64_t fnv1a_update(std::uint64_t value, const unsigned char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    value ^= bytes[i];
    value *= FNV1A_PRIME;
  }
  return value;
}

shell::Result<std::string> fingerprint_archive(const fs::path& archive) {
  UniqueFd fd(open_for_reading(archive));
  if (!fd) return shell::fail("Failed to open archive for fingerprinting: " + os_error_text(errno));
  // The archive is read in 64 KiB chunks, so it is never held in memory whole.
  auto buffer = std::make_unique<unsigned char[]>(FINGERPRINT_CHUNK_BYTES);
  std::uint64_t value = FNV1A_OFFSET_BASIS;
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer.get(), FINGERPRINT_CHUNK_BYTES);
    if (got < 0) {
      // A read interrupted by a signal is retried.
      if (errno == EINTR) continue;
      return shell::fail("Failed to read archive for fingerprinting: " + os_error_text(errno));
    }
    if (got == 0) break;
    value = fnv1a_update(value, buffer.get(), static_cast<std::size_t>(got));
  }
  // The value is zero-padded to 16 hex digits, e.g. 0xab becomes "00000000000000ab".
  return fmt::format("{:016x}", value);
}

std::string expected_marker_text(std::string_view version, std::string_view fingerprint) {
  return fmt::format("version={}\narchive_fnv1a={}", version, fingerprint);
}

shell::Status verify_standalone_bundle(const fs::path& bundle_dir) {
  const std::array<fs::path, 4> required{
      fs::path("server.js"),
      fs::path("node_modules") / "next",
      fs::path(".next") / "static" / "chunks",
      fs::path(".next") / "static" / "media",
  };
  // The paths are checked in array order, and only the first missing one is reported.
  for (const auto& relative : required) {
    fs::path full = bundle_dir / relative;
    if (!path_exists(full)) return shell::fail("Required standalone path missing: " + display_path(full));
  }
  return {};
}

shell::Status prepare_standalone_bundle_in(const shell::Result<fs::path>& resource_dir, const fs::path& bundle_dir,
                                           std::string_view version, const BundleFileOps& ops) {
  if (!resource_dir) return shell::fail("Failed to get resource dir: " + resource_dir.error());
  fs::path archive = *resource_dir / STANDALONE_ARCHIVE;
  if (!path_exists(archive))
    return shell::fail(
        fmt::format("standalone.tar.gz not found at: {}. Is the archive bundled?", display_path(archive)));

  auto fingerprint = fingerprint_archive(archive);
  if (!fingerprint) return shell::fail(fingerprint.error());
  std::string expected = expected_marker_text(version, *fingerprint);

  // Without server.js, extraction goes straight into the folder without removing it first.
  if (path_exists(bundle_dir / "server.js")) {
    std::string found = read_marker(bundle_dir / STANDALONE_MARKER);
    // An empty `found` never equals `expected`, which always begins with "version=".
    if (found == expected) {
      auto verified = verify_standalone_bundle(bundle_dir);
      if (verified) {
        shell::log::info(kTarget, "Standalone already extracted for v{} ({}) at: {}", version, *fingerprint,
                         display_path(bundle_dir));
        return {};
      }
      shell::log::warn(kTarget, "Standalone marker matched but extracted bundle is incomplete: {}; re-extracting",
                       verified.error());
    }
    shell::log::info(kTarget, "Standalone marker mismatch (extracted='{}', expected='{}'); re-extracting", found,
                     expected);
    // If the stale folder cannot be removed, the call fails without extracting.
    if (auto removed = remove_stale_bundle(bundle_dir, ops); !removed) return removed;
  }
  return extract_bundle(archive, bundle_dir, version, *fingerprint, expected);
}

shell::Status prepare_standalone_bundle(const shell::AppHandle& app, const fs::path& bundle_dir,
                                        std::string_view version) {
  // The start runs on the runtime's blocking pool: its back-off ends with
  // the runtime, so a program that ends meanwhile never waits it out.
  BundleFileOps ops;
  ops.pause = [runtime = &app.runtime()](std::chrono::milliseconds pause) { runtime->wait_for_shut_down(pause); };
  return prepare_standalone_bundle_in(app.path().resource_dir(), bundle_dir, version, ops);
}

}  // namespace kelnir::sidecar
