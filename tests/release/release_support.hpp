#pragma once
// What the release tests share: scripts/package run on a build folder, and
// waiting on processes.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/processes.hpp"

namespace kelnir::release_testing {

struct PackageRequest {
  std::filesystem::path build_dir;  // holds bin/ (and CMakeCache.txt)
  std::filesystem::path out;
  std::string url_base;
  std::vector<std::string> extra;  // further options, e.g. {"--version", "1.0.38"}
  std::filesystem::path cwd;       // where the script runs (default: here)
  std::filesystem::path node;      // the Node.js to ship (default: the pinned one of this build)
  std::filesystem::path bundle;    // --bundle FILE (default: none given; `extra` may say --demo)
};

// Runs scripts/package with the updater tests' throwaway secret key; answers
// its exit code, and its output in `log`.
int run_package(const PackageRequest& request, const std::filesystem::path& log);

// A server bundle shaped as `next build` leaves an app after the README's
// pack steps: server.js (holding `server_js`), node_modules/next,
// .next/static/chunks and .next/static/media, packed as `archive`.
void make_bundle(const std::filesystem::path& archive, const std::string& server_js);

// Lower-case hexadecimal SHA-256 of a file's bytes.
std::string sha256_hex(const std::filesystem::path& file);

// The installer's file name for a version on this machine.
std::string installer_name(const std::string& version);

// Where an installation holds the Node.js it runs, relative to its folder.
std::string bundled_node_path();

// A PATH for `dir`'s programs: every program of the current PATH, linked into
// `dir`, except Node.js, as on a machine without it.
std::string path_without_node(const std::filesystem::path& dir);

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Alive and not a zombie.
bool process_running(pid_t pid);

using test_support::processes_mentioning;

}  // namespace kelnir::release_testing
