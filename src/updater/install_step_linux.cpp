// POSIX systems only; Windows uses windows_installer.cpp.
#if !defined(_WIN32)
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "updater/install_step.hpp"

#include "shell/unique_fd.hpp"

extern char** environ;

namespace kelnir::updater {
namespace {

std::string os_error_text(int code) {
  std::string text = std::strerror(code);
  return fmt::format("{} (os error {})", text, code);
}

shell::Status write_all(int fd, const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return shell::fail(os_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Copies the package file block by block: it is never held whole.
shell::Status copy_into(int target, const std::filesystem::path& package) {
  shell::UniqueFd source(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) return shell::fail(os_error_text(errno));
  std::vector<char> block(1 << 16);
  for (;;) {
    const ssize_t n = ::read(source.get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return shell::fail(os_error_text(errno));
    if (n == 0) return {};
    if (auto ok = write_all(target, block.data(), static_cast<std::size_t>(n)); !ok) return ok;
  }
}

class ExecutableInstallStep final : public InstallStep {
 public:
  ExecutableInstallStep(std::function<void()> after_launch, std::function<void(int)> end_process)
      : after_launch_(std::move(after_launch)), end_process_(std::move(end_process)) {}

  shell::Status install(const std::filesystem::path& package, const InstallRequest& request) override {
    std::error_code ec;
    auto temp = std::filesystem::temp_directory_path(ec);
    if (ec) return shell::fail(ec.message());
    std::string folder_template =
        (temp / fmt::format("{}-{}-updater-XXXXXX", request.product_name, request.version)).string();
    if (::mkdtemp(folder_template.data()) == nullptr) return shell::fail(os_error_text(errno));
    // Until the installer runs, a failure takes the folder away again.
    struct FolderCleanup {
      std::filesystem::path folder;
      bool keep = false;
      ~FolderCleanup() {
        std::error_code ignored;
        if (!keep) std::filesystem::remove_all(folder, ignored);
      }
    } cleanup{folder_template};
    const auto installer =
        std::filesystem::path(folder_template) / fmt::format("{}-{}-installer", request.product_name, request.version);

    {
      shell::UniqueFd fd(::open(installer.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
      if (fd.get() < 0) return shell::fail(os_error_text(errno));
      if (auto ok = copy_into(fd.get(), package); !ok) return ok;
      if (const int error = fd.close_checked(); error != 0) return shell::fail(os_error_text(error));
    }

    std::vector<std::string> args{installer.string(), "--update", "--args"};
    args.insert(args.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The installer gets its own session and none of our descriptors beyond
    // the standard three (the single-instance lock among them), so the
    // program it starts again is not mistaken for a second launch.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, installer.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // A failed start leaves the program as it was, its local server running.
    if (spawned != 0) return shell::fail(os_error_text(spawned));
    cleanup.keep = true;

    // Only a started installer ends the program, so only now does the local
    // server stop.
    if (after_launch_) after_launch_();
    end_process_(0);
    return {};
  }

 private:
  std::function<void()> after_launch_;
  std::function<void(int)> end_process_;
};

}  // namespace

std::shared_ptr<InstallStep> make_executable_install_step(std::function<void()> after_launch,
                                                          std::function<void(int)> end_process) {
  return std::make_shared<ExecutableInstallStep>(std::move(after_launch), std::move(end_process));
}

}  // namespace kelnir::updater

#endif  // !_WIN32
