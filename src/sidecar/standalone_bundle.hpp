#pragma once
// Keeps the extracted server bundle (`standalone` in the application-data
// folder) in step with the shipped archive `standalone.tar.gz`, identified
// by the program version and a 64-bit FNV-1a fingerprint of the archive.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "shell/result.hpp"

namespace shell {
class AppHandle;
}

namespace kelnir::sidecar {

inline constexpr std::string_view STANDALONE_ARCHIVE = "standalone.tar.gz";
inline constexpr std::string_view STANDALONE_DIR = "standalone";
inline constexpr std::string_view STANDALONE_MARKER = ".kelnir-desktop-version";
inline constexpr std::size_t FINGERPRINT_CHUNK_BYTES = 65536;
inline constexpr int STALE_BUNDLE_REMOVE_ATTEMPTS = 5;
inline constexpr std::chrono::milliseconds STALE_BUNDLE_REMOVE_PAUSE{500};  // times the try number
inline constexpr std::uint32_t EXTRACT_PROGRESS_EVERY = 500;

inline constexpr std::uint64_t FNV1A_OFFSET_BASIS = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t FNV1A_PRIME = 0x100000001b3ULL;

// Folds `bytes` into an FNV-1a 64 value.
std::uint64_t fnv1a_update(std::uint64_t value, const unsigned char* bytes, std::size_t size);

// The archive's fingerprint as 16 lowercase hex digits.
shell::Result<std::string> fingerprint_archive(const std::filesystem::path& archive);

// "version=<v>\narchive_fnv1a=<fingerprint>" (no final line feed).
std::string expected_marker_text(std::string_view version, std::string_view fingerprint);

// Success, or "Required standalone path missing: {}" for the first missing
// of server.js, node_modules/next, .next/static/chunks, .next/static/media.
shell::Status verify_standalone_bundle(const std::filesystem::path& bundle_dir);

// The removal and the pause between tries, replaceable so a folder that
// cannot be removed can be shown without waiting 7.5 seconds.
struct BundleFileOps {
  std::function<void(const std::filesystem::path&, std::error_code&)> remove_all =
      [](const std::filesystem::path& p, std::error_code& ec) { std::filesystem::remove_all(p, ec); };
  std::function<void(std::chrono::milliseconds)> pause;  // empty: sleep on this thread
};

// Leaves `bundle_dir` complete with a current marker, extracting the archive
// from `resource_dir` when the marker or the folder demands it.
shell::Status prepare_standalone_bundle_in(const shell::Result<std::filesystem::path>& resource_dir,
                                           const std::filesystem::path& bundle_dir, std::string_view version,
                                           const BundleFileOps& ops = {});

// The same with the resource folder from the application's path resolver.
shell::Status prepare_standalone_bundle(const shell::AppHandle& app, const std::filesystem::path& bundle_dir,
                                        std::string_view version);

}  // namespace kelnir::sidecar
