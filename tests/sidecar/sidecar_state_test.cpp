// The shared child handle and SidecarState: exit texts, stopping from any
// thread, no double reaping, and no server surviving a stop during a start.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "sidecar/child_process.hpp"
#include "sidecar/sidecar_state.hpp"
#include "test_support.hpp"

namespace kelnir::sidecar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Returns null after a failed expectation when the start fails, so callers assert on the result
// before using it.
SharedChild start_shell(const std::string& script) {
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", script};
  auto child = start_shared_child(spec);
  EXPECT_TRUE(child.has_value());
  return child ? *child : nullptr;
}

// Hands an already started child to the state. The factory just returns it, and the test fails if
// the state refuses it.
void store(SidecarState& state, SharedChild child) {
  ASSERT_TRUE(state.start_and_store_child([&]() -> shell::Result<SharedChild> { return child; }));
}

// Signal 0 only checks that the pid exists. A zombie still exists, so ESRCH means the process has
// ended and been reaped.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(ExitStatusText, WritesTheCodeUnsigned) {
  struct Case {
    std::uint32_t code;
    const char* text;
  };
  for (const auto& c : {Case{0, "ExitStatus(ExitStatus(0))"}, Case{1, "ExitStatus(ExitStatus(1))"},
                        Case{3221225477u, "ExitStatus(ExitStatus(3221225477))"}}) {
    EXPECT_EQ(exit_status_text(ExitStatus{c.code}), c.text);
  }
}

TEST(ChildProcess, ReportsExitCodeAndSignalDeath) {
  auto exited = start_shell("exit 7");
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->wait(10s).value(), ExitStatus{7});
  // Asked again after the reaping, the same status comes back.
  EXPECT_EQ(exited->try_wait().value(), std::optional<ExitStatus>(ExitStatus{7}));
  EXPECT_TRUE(exited->kill()) << "a kill after the end counts as done";

  auto sleeper = start_shell("exec sleep 30");
  ASSERT_TRUE(sleeper);
  EXPECT_EQ(sleeper->try_wait().value(), std::nullopt);
  ASSERT_TRUE(sleeper->kill());
  // A death by signal is reported as 128 plus the signal number: SIGKILL is 9, which gives 137.
  EXPECT_EQ(sleeper->wait(10s).value(), ExitStatus{128 + SIGKILL});

  // A wait has a deadline: a running process is still running after it.
  auto runner = start_shell("exec sleep 30");
  ASSERT_TRUE(runner);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(runner->wait(200ms).value(), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 200ms);
  ASSERT_TRUE(runner->kill());
  EXPECT_EQ(runner->wait(10s).value(), ExitStatus{128 + SIGKILL});
}

// Six deadline waits and a busy try_wait loop race on one child. All six must see exit 3, so
// whichever call reaps the child shares its status with the rest.
TEST(ChildProcess, ManyWaitersReapOnceAndAgree) {
  auto child = start_shell("sleep 0.2; exit 3");
  ASSERT_TRUE(child);
  std::vector<std::future<shell::Result<std::optional<ExitStatus>>>> waiters;
  for (int i = 0; i < 6; ++i) waiters.push_back(std::async(std::launch::async, [child] { return child->wait(10s); }));
  std::atomic<bool> polling{true};
  std::thread poller([&] {
    while (polling) (void)child->try_wait();
  });
  for (auto& w : waiters) {
    auto status = w.get();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, ExitStatus{3});
  }
  polling = false;
  poller.join();
}

TEST(ChildProcess, StartFailureNamesTheSystemError) {
  ProcessSpec spec;
  spec.program = "/nonexistent/kelnir-node";
  auto child = start_shared_child(spec);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().step, StartError::Step::start);
  EXPECT_NE(child.error().message.find("No such file or directory"), std::string::npos) << child.error().message;
}

TEST(ChildProcess, GetsItsOutputFilesAndNoOtherInheritedDescriptor) {
  test::TempDir tmp;
  int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // F_DUPFD gives a copy at 100 or above without close-on-exec, a descriptor the child must not
  // see.
  int stray = ::fcntl(null_fd, F_DUPFD, 100);  // no close-on-exec
  ::close(null_fd);
  ASSERT_GE(stray, 100);
  test::UniqueFdForTest out(tmp / "out.txt");
  ProcessSpec spec;
  spec.program = "sh";  // found on PATH
  spec.args = {"-c", "ls /proc/self/fd; echo \"cwd=$(pwd) var=$KELNIR_SPAWN_TEST\""};
  spec.env = {{"KELNIR_SPAWN_TEST", "set"}};
  spec.working_dir = tmp.path();
  spec.stdout_fd = out.get();
  auto child = start_shared_child(spec);
  ::close(stray);
  ASSERT_TRUE(child);
  ASSERT_EQ((*child)->wait(10s).value(), ExitStatus{0});
  std::string listing = test::read_file(tmp / "out.txt");
  std::vector<std::string> fds;
  std::istringstream lines(listing);
  // The descriptor listing ends where the echo line starting "cwd=" begins.
  for (std::string line; std::getline(lines, line) && !line.starts_with("cwd=");) fds.push_back(line);
  // 0-2 and the descriptor ls itself opens to read the folder.
  EXPECT_THAT(fds, ::testing::Not(::testing::Contains(std::to_string(stray))));
  EXPECT_LE(fds.size(), 4u) << listing;
  EXPECT_NE(listing.find("cwd=" + fs::canonical(tmp.path()).string() + " var=set"), std::string::npos) << listing;
}

TEST(SidecarState, EmptyStateStopsAtOnceAndAnswersNothing) {
  SidecarState state;
  EXPECT_EQ(get_sidecar_port(state), 0);
  EXPECT_EQ(sidecar_exit_status(state), std::nullopt);
  stop_sidecar(state);
  stop_sidecar(state);
  EXPECT_EQ(sidecar_exit_status(state), std::nullopt);
  EXPECT_EQ(get_sidecar_port(state), 0);
}

TEST(SidecarState, EndedServerGivesTheSameTextUntilStopped) {
  SidecarState state;
  store(state, start_shell("exit 1"));
  state.set_port(4321);
  std::optional<std::string> status;
  // Polls for up to 2 s (200 × 10 ms) until the state notices the exit.
  for (int i = 0; i < 200 && !status; ++i) {
    status = sidecar_exit_status(state);
    if (!status) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(status, "ExitStatus(ExitStatus(1))");
  EXPECT_EQ(sidecar_exit_status(state), "ExitStatus(ExitStatus(1))");
  stop_sidecar(state);
  EXPECT_EQ(sidecar_exit_status(state), std::nullopt);
  EXPECT_EQ(get_sidecar_port(state), 4321) << "a stop leaves the last port";
}

TEST(SidecarState, StopWhileOtherThreadsCheckForExit) {
  SidecarState state;
  auto child = start_shell("exec sleep 30");
  ASSERT_TRUE(child);
  const pid_t pid = child->id();
  store(state, child);
  // Dropped so that the state holds the only reference to the child.
  child.reset();

  std::atomic<bool> stop_returned{false};
  std::atomic<int> texts_after_stop{0};
  std::vector<std::thread> checkers;
  for (int i = 0; i < 4; ++i) {
    checkers.emplace_back([&] {
      for (int n = 0; n < 2000; ++n) {
        // stop_returned is read before the check, so a text is counted only when the whole check
        // began after the stop had returned.
        bool after = stop_returned.load();
        auto text = sidecar_exit_status(state);
        if (after && text) ++texts_after_stop;
        (void)get_sidecar_port(state);
      }
    });
  }
  std::this_thread::sleep_for(20ms);
  stop_sidecar(state);
  stop_returned = true;
  EXPECT_TRUE(process_gone(pid)) << "stop returns only after the process has ended and been reaped";
  for (auto& t : checkers) t.join();
  EXPECT_EQ(texts_after_stop.load(), 0) << "a check that begins after the stop finds no server";
}

TEST(SidecarState, StopDuringStartStopsTheServerThatArrives) {
  SidecarState state;
  // entered signals that the factory is running and release lets it go on. The stop is thus issued
  // while the start is in progress and must wait for it, then end the child that arrives.
  std::promise<void> entered;
  std::promise<void> release;
  pid_t started_pid = 0;
  std::thread starter([&] {
    (void)state.start_and_store_child([&]() -> shell::Result<SharedChild> {
      entered.set_value();
      release.get_future().wait();
      auto child = start_shell("exec sleep 30");
      started_pid = child->id();
      return child;
    });
  });
  entered.get_future().wait();
  auto stopper = std::async(std::launch::async, [&] { stop_sidecar(state); });
  EXPECT_EQ(stopper.wait_for(100ms), std::future_status::timeout) << "the stop waits for the start in progress";
  release.set_value();
  stopper.get();
  starter.join();
  EXPECT_TRUE(process_gone(started_pid));
  EXPECT_EQ(sidecar_exit_status(state), std::nullopt);
}

TEST(SidecarState, NoStartAfterAStop) {
  SidecarState state;
  // A stop comes first; after it, start_and_store_child fails without calling its factory.
  stop_sidecar(state);
  bool ran = false;
  auto stored = state.start_and_store_child([&]() -> shell::Result<SharedChild> {
    ran = true;
    return shell::fail("unreachable");
  });
  EXPECT_FALSE(stored);
  EXPECT_FALSE(ran) << "nothing is started once the program is on its way out";
}

TEST(SidecarState, DestroyingTheStateStopsTheServer) {
  pid_t pid = 0;
  {
    SidecarState state;
    auto child = start_shell("exec sleep 30");
    pid = child->id();
    store(state, child);
  }
  // The state's destructor alone ended the child stored inside the block.
  EXPECT_TRUE(process_gone(pid));
}

}  // namespace
}  // namespace kelnir::sidecar
