// Manual benchmark of the server bundle's extraction against two floors,
// GNU tar (`tar -xzf ARCHIVE -C DIR`) and libarchive's bsdtar (`bsdtar -xzf
// ARCHIVE -C DIR`, package libarchive-tools), each started directly (fork
// and exec, no shell). Each round runs all of them, the order rotating, into
// a fresh folder; the figures are medians (p25–p75) of each and of the
// per-round ratios. Measured:
//   extract_archive, the extraction alone;
//   prepare_standalone_bundle_in, the whole cold start (fingerprint,
//   extraction, check of the required paths, marker).
// No sync between runs: on a shared machine it waits for everyone's writes;
// the alternating order gives both contenders the same share of writeback.
// Bundles: a synthetic one (200 MiB, 20,000 files by default, made first by
// make_synthetic_bundle.py) and the demo bundle beside the program when it
// was built.
// Run: kelnir_sidecar_bench [--rounds N] [--files N] [--megabytes N] [WORK_DIR]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <string>
#include <vector>

#include "../common/bench_support.hpp"
#include "shell/log.hpp"
#include "sidecar/archive_extract.hpp"
#include "sidecar/standalone_bundle.hpp"

namespace fs = std::filesystem;
using kelnir::sidecar::extract_archive;
using kelnir::sidecar::prepare_standalone_bundle_in;

namespace {

double seconds_of(const std::function<void()>& body) {
  auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `argv` directly and waits for it; exits on a failure.
void run(const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  bench::reap_all();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    std::exit(1);
  }
}

void fresh(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
}

void compare(const std::string& name, const fs::path& archive, const fs::path& work, int rounds) {
  const fs::path tar_dir = work / "tar-target";
  const fs::path ours_dir = work / "extract-target";
  const fs::path bundle = work / "standalone";
  const fs::path resources = archive.parent_path();
  std::size_t entries = 0;

  auto tar = [&] {
    fresh(tar_dir);
    return seconds_of([&] { run({"tar", "-xzf", archive.string(), "-C", tar_dir.string()}); });
  };
  auto extract = [&] {
    fresh(ours_dir);
    return seconds_of([&] {
      auto count = extract_archive(archive, ours_dir, {});
      if (!count) {
        std::fprintf(stderr, "%s\n", count.error().text().c_str());
        std::exit(1);
      }
      entries = *count;
    });
  };
  auto prepare = [&] {
    fs::remove_all(bundle);
    return seconds_of([&] {
      if (auto r = prepare_standalone_bundle_in(resources, bundle, "1.0.37"); !r) {
        std::fprintf(stderr, "%s\n", r.error().text().c_str());
        std::exit(1);
      }
    });
  };

  auto bsdtar = [&] {
    fresh(tar_dir);
    return seconds_of([&] { run({"bsdtar", "-xzf", archive.string(), "-C", tar_dir.string()}); });
  };

  // Every contender in each round, the order rotating from round to round.
  struct Contender {
    std::function<double()> run;
    std::vector<double> seconds;
  };
  std::vector<Contender> contenders = {{extract, {}}, {tar, {}}, {bsdtar, {}}, {prepare, {}}, {tar, {}}, {bsdtar, {}}};
  (void)tar();  // the archive into the page cache
  for (int i = 0; i < rounds; ++i)
    for (std::size_t k = 0; k < contenders.size(); ++k) {
      auto& c = contenders[(k + static_cast<std::size_t>(i)) % contenders.size()];
      c.seconds.push_back(c.run());
    }
  std::printf("%s: %s, %.1f MB, %zu entries; %d interleaved rounds; floors: GNU tar -xzf and bsdtar -xzf\n",
              name.c_str(), archive.c_str(), static_cast<double>(fs::file_size(archive)) / 1e6, entries, rounds);
  bench::print_pair("extraction", "s", "extract_archive", contenders[0].seconds, "tar", contenders[1].seconds);
  bench::print_pair("extraction", "s", "extract_archive", contenders[0].seconds, "bsdtar", contenders[2].seconds);
  bench::print_pair("cold start", "s", "prepare_standalone", contenders[3].seconds, "tar", contenders[4].seconds);
  bench::print_pair("cold start", "s", "prepare_standalone", contenders[3].seconds, "bsdtar", contenders[5].seconds);
  fs::remove_all(tar_dir);
  fs::remove_all(ours_dir);
  fs::remove_all(bundle);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 10, files = 20000, megabytes = 200;
  fs::path work = fs::temp_directory_path() / "kelnir-sidecar-bench";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--files" && i + 1 < argc)
      files = std::atoi(argv[++i]);
    else if (arg == "--megabytes" && i + 1 < argc)
      megabytes = std::atoi(argv[++i]);
    else
      work = arg;
  }
  bench::become_subreaper();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  shell::log::set_sink([](const shell::log::Record&) {});

  const fs::path synthetic = work / fmt::format("synthetic-{}-{}", files, megabytes);
  const fs::path archive = synthetic / "resources" / "standalone.tar.gz";
  if (!fs::exists(archive)) {
    fs::create_directories(archive.parent_path());
    run({"python3", KELNIR_BUNDLE_SCRIPT, archive.parent_path().string(), "--files", std::to_string(files),
         "--megabytes", std::to_string(megabytes)});
    fs::remove_all(archive.parent_path() / "bundle");
  }
  std::printf("load: %s", [] {
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    static char text[128] = "?\n";
    if (f != nullptr) {
      if (std::fgets(text, sizeof text, f) == nullptr) std::strcpy(text, "?\n");
      std::fclose(f);
    }
    return text;
  }());
  if (fs::exists(KELNIR_DEMO_ARCHIVE)) {
    const fs::path demo = work / "demo";
    fs::create_directories(demo / "resources");
    fs::copy_file(KELNIR_DEMO_ARCHIVE, demo / "resources" / "standalone.tar.gz", fs::copy_options::overwrite_existing);
    compare("demo bundle", demo / "resources" / "standalone.tar.gz", demo, rounds);
  }
  compare("synthetic bundle", archive, synthetic, rounds);
  return 0;
}
