/*
 * Helpers for the release tests that run the packaging script, build tar bundles, hash files, name
 * platform-specific paths and watch processes. run_package builds a bash command line around the
 * script, using the updater fixtures' secret key, and logs its output to a file. installer_name
 * and bundled_node_path both take the architecture from uname, so they match the machine the tests
 * run on. path_without_node builds a folder of symlinks that can stand in for PATH.
 */
#include "release_support.hpp"

#include <sodium.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <thread>

#include "../updater/test_support.hpp"
#include "support/poll_until.hpp"

namespace kelnir::release_testing {

namespace t = kelnir::updater::testing;
namespace fs = std::filesystem;

int run_package(const PackageRequest& request, const fs::path& log) {
  std::vector<std::string> argv{
      "bash",         KELNIR_PACKAGE_SCRIPT,
      "--build-dir",  request.build_dir.string(),
      "--secret-key", t::fixtures().secret_key.string(),
      "--url-base",   request.url_base,
      "--out",        request.out.string(),
      "--node",       request.node.empty() ? std::string(KELNIR_BUNDLED_NODE) : request.node.string()};
  // The bundle option is passed only when set; otherwise the caller's extra options decide, such
  // as --demo.
  if (!request.bundle.empty()) argv.insert(argv.end(), {"--bundle", request.bundle.string()});
  argv.insert(argv.end(), request.extra.begin(), request.extra.end());
  // This is prepended last, so `env -C DIR` comes before bash and the script runs inside DIR.
  if (!request.cwd.empty()) argv.insert(argv.begin(), {"env", "-C", request.cwd.string()});
  return t::run_program(argv, log);
}

void make_bundle(const fs::path& archive, const std::string& server_js) {
  // The staging tree sits beside the archive, e.g. out/app.tgz is staged in out/app.tgz.tree.
  const fs::path tree = archive.string() + ".tree";
  fs::create_directories(tree / "node_modules/next");
  fs::create_directories(tree / ".next/static/chunks");
  fs::create_directories(tree / ".next/static/media");
  t::write_file(tree / "server.js", server_js);
  t::write_file(tree / "node_modules/next/package.json", "{\"name\":\"next\"}");
  fs::create_directories(archive.parent_path());
  // Because of -C, the archive holds paths relative to the tree root, not the staging folder's own
  // path.
  t::run_program({"tar", "-czf", archive.string(), "-C", tree.string(), "."}, archive.string() + ".log");
  fs::remove_all(tree);
  fs::remove(archive.string() + ".log");
}

std::string sha256_hex(const fs::path& file) {
  const std::string bytes = t::read_file(file);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string hex;
  for (unsigned char byte : digest) {
    constexpr const char* kDigits = "0123456789abcdef";
    // The high nibble is written first, e.g. byte 0xa3 gives "a3".
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xf];
  }
  return hex;
}

std::string installer_name(const std::string& version) {
  utsname machine{};
  ::uname(&machine);
  // For example, 1.0.38 on x86_64 gives kelnir-ostrel-1.0.38-linux-x86_64-installer.
  return "kelnir-ostrel-" + version + "-linux-" + machine.machine + "-installer";
}

std::string path_without_node(const fs::path& dir) {
  fs::create_directories(dir);
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const fs::path folder = rest.substr(0, colon);
    // The last segment has no colon, so rest becomes empty and the loop ends.
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    std::error_code ec;
    // The error code keeps missing or unreadable folders, and empty segments, from throwing; they
    // simply yield no entries.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename();
      if (name == "node" || name == "nodejs") continue;
      std::error_code exists;  // the first folder of PATH wins, as in a search
      fs::create_symlink(entry.path(), dir / name, exists);
    }
  }
  return dir.string();
}

std::string bundled_node_path() {
  utsname machine{};
  ::uname(&machine);
  return std::string("binaries/node-") + machine.machine + "-unknown-linux-gnu";
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // The condition is checked every 50 ms until it holds or the limit passes.
  return test_support::poll_until(done, limit, std::chrono::milliseconds(50));
}

bool process_running(pid_t pid) {
  const std::string status = t::read_file(fs::path("/proc") / std::to_string(pid) / "status");
  // An empty read counts as not running, and a "Z" state line marks a zombie.
  return !status.empty() && status.find("State:\tZ") == std::string::npos;
}

}  // namespace kelnir::release_testing
