// Starting a child process that cannot outlive the program.
//
// The child asks the kernel for SIGKILL when its parent dies
// (PR_SET_PDEATHSIG), so a crash or a `kill -9` of the program takes the
// local server with it; the regular ways out stop it themselves. The kernel
// sends that signal when the *thread* that forked ends, not the process, so
// every child is forked by one thread that is started once and never ends.
// Between fork and exec the child only makes system calls on data prepared
// before the fork. POSIX systems only.
#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>

#include "shell/dedicated_thread.hpp"
#include "shell/posix_spawn.hpp"
#include "sidecar/child_process.hpp"
#include "sidecar/os_util.hpp"

extern char** environ;

namespace kelnir::sidecar {
namespace {

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : overrides) replaced = replaced || key == name;
    if (!replaced) entries.emplace_back(entry);
  }
  for (const auto& [key, value] : overrides) entries.push_back(key + "=" + value);
  return entries;
}

// The one thread that forks; it waits for work for the rest of the process.
class ForkingThread {
 public:
  static ForkingThread& instance() {
    // Never destroyed: the thread must outlive every other user.
    static auto* thread = new ForkingThread();
    return *thread;
  }

  // Runs `work` on the forking thread and waits for it.
  shell::Result<pid_t> run(std::function<shell::Result<pid_t>()> work) {
    if (!thread_) return shell::fail(thread_.error());
    std::packaged_task<shell::Result<pid_t>()> task(std::move(work));
    auto result = task.get_future();
    {
      std::scoped_lock lock(mutex_);
      queue_.emplace_back([&task] { task(); });
    }
    ready_.notify_one();
    return result.get();
  }

 private:
  ForkingThread()
      : thread_(shell::DedicatedThread::start({"process-start", 0}, [this] {
          std::unique_lock lock(mutex_);
          for (;;) {
            ready_.wait(lock, [this] { return !queue_.empty(); });
            auto work = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            work();
            lock.lock();
          }
        })) {}

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  shell::Result<shell::DedicatedThread> thread_;  // last: its body uses the members above
};

// In the forked child: hands the errno of the failed step to the parent.
[[noreturn]] void report_failure(int report, int error) {
  while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// In the forked child: only system calls from here on.
[[noreturn]] void become_child(const ProcessSpec& spec, pid_t parent, char* const* argv, char* const* envp,
                               int report) {
  const auto fail = [report](int error) { report_failure(report, error); };
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  // The parent may have died before the line above took effect.
  if (::getppid() != parent) ::_exit(127);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  const int targets[] = {STDOUT_FILENO, STDERR_FILENO};
  const int sources[] = {spec.stdout_fd, spec.stderr_fd};
  for (int i = 0; i < 2; ++i) {
    int source = sources[i];
    if (source < 0) {
      source = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (source < 0) fail(errno);
    }
    if (source == targets[i]) {
      if (::fcntl(source, F_SETFD, 0) < 0) fail(errno);
    } else if (::dup2(source, targets[i]) < 0) {
      fail(errno);
    }
  }
  // Descriptors the program opened without close-on-exec (sockets of the
  // window system, the single-instance listener) stay out of the child; the
  // report pipe closes itself on exec.
  if (report > STDERR_FILENO + 1) ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(report) - 1, 0);
  ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
  if (spec.working_dir && ::chdir(spec.working_dir->c_str()) != 0) fail(errno);
  // Searches PATH only for names without a slash.
  ::execvpe(spec.program.c_str(), argv, envp);
  report_failure(report, errno);
}

shell::Result<pid_t> fork_child(const ProcessSpec& spec) {
  std::vector<std::string> argv_texts{spec.program};
  argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
  auto argv = shell::null_terminated_pointers(argv_texts);
  auto env_texts = child_environment(spec.env);
  auto envp = shell::null_terminated_pointers(env_texts);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return shell::fail(os_error_text(errno));
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return shell::fail(os_error_text(errno));
  if (pid == 0) become_child(spec, parent, argv.data(), envp.data(), write_end.get());
  write_end.reset();

  // Empty: the exec succeeded and closed the pipe. Otherwise the errno of
  // the step that failed.
  int error = 0;
  ssize_t n = 0;
  while ((n = ::read(read_end.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return pid;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return shell::fail(os_error_text(n == sizeof error ? error : EIO));
}

}  // namespace

shell::Result<pid_t> start_process(const ProcessSpec& spec) {
  return ForkingThread::instance().run([&spec] { return fork_child(spec); });
}

}  // namespace kelnir::sidecar

#endif  // !_WIN32
