// A later launch of the executable needs only the identifier to find the
// running instance: it hands over without building the definition, so it
// ends at once however costly (or broken) that definition is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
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
  // did not end within 20 s.
  std::optional<int> run_program(const char* link) {
    pid_t pid = ::fork();
    if (pid == 0) {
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

  EXPECT_EQ(run_program("kelnir://open/session?id=3"), 0);
  {
    std::scoped_lock guard(mutex);
    ASSERT_EQ(received.size(), 1u);
    ASSERT_EQ(received[0].args.size(), 2u);
    EXPECT_EQ(received[0].args[1], "kelnir://open/session?id=3");
  }

  // With nobody holding the lock the launch is the instance: it builds the
  // definition, which fails here.
  lock->release();
  EXPECT_EQ(run_program("kelnir://open/session?id=4"), 101);
}

}  // namespace
