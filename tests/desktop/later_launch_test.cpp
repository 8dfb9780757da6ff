// A later launch of the executable needs only the identifier to find the
// running instance: it hands over without loading the program module, so it
// ends at once however costly (or broken) the definition is, and loads
// nothing but the C library for it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "shell/single_instance_lock.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kIdentifier = "example.kelnir.ostrel";

class LaterLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "later-launch-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(runtime());
    fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path runtime() const { return root_ / "runtime"; }

  // Runs the program without a display; its exit code, or nothing when it
  // did not end within 20 s. `linker_log`: where the dynamic linker writes
  // what it loads (as <linker_log>.<pid>).
  std::optional<int> run_program(const char* link, const fs::path& linker_log = {}) {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (!linker_log.empty()) {
        ::setenv("LD_DEBUG", "libs", 1);
        ::setenv("LD_DEBUG_OUTPUT", linker_log.c_str(), 1);
      }
      ::setenv("HOME", root_.c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", runtime().c_str(), 1);
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      ::execl(KELNIR_BROKEN_PROGRAM, KELNIR_BROKEN_PROGRAM, link, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
  }

  fs::path root_;
};

TEST_F(LaterLaunch, HandsOverWithoutBuildingTheDefinition) {
  auto acquired = shell::SingleInstanceLock::acquire(runtime(), kIdentifier, {});
  ASSERT_TRUE(acquired) << acquired.error();
  auto& lock = std::get<std::unique_ptr<shell::SingleInstanceLock>>(*acquired);
  std::mutex mutex;
  std::vector<shell::LaunchRequest> received;
  lock->listen([&](shell::LaunchRequest request) {
    std::scoped_lock guard(mutex);
    received.push_back(std::move(request));
  });

  EXPECT_EQ(run_program("kelnir://open/session?id=3", root_ / "ld"), 0);
  std::string loaded;
  for (const auto& entry : fs::directory_iterator(root_)) {
    if (!entry.path().filename().string().starts_with("ld.")) continue;
    std::ifstream in(entry.path());
    loaded.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(loaded.find("libc.so"), std::string::npos) << "no linker log";
  // The module, the window system and, outside sanitizer builds (whose
  // runtime brings it), the C++ runtime stay unloaded.
  std::vector<std::string> unloaded{"kelnir-ostrel-gtk.so", "libgtk", "libwebkit", "libfmt"};
#if !defined(__SANITIZE_ADDRESS__)
  unloaded.push_back("libstdc++");
#endif
  for (const auto& name : unloaded) EXPECT_EQ(loaded.find(name), std::string::npos) << name << " loaded:\n" << loaded;
  {
    std::scoped_lock guard(mutex);
    ASSERT_EQ(received.size(), 1u);
    ASSERT_EQ(received[0].args.size(), 2u);
    EXPECT_EQ(received[0].args[1], "kelnir://open/session?id=3");
  }

  // With nobody holding the lock the launch is the instance: it loads the
  // module and builds the definition, which fails here.
  lock->release();
  EXPECT_EQ(run_program("kelnir://open/session?id=4"), 101);
}

}  // namespace
