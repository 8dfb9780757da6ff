// Single instance on Windows under Wine: a later process hands its command
// line and working folder over the named pipe and ends; a client that sends
// nothing, too much or nonsense delays and disturbs nobody; the pipe lets
// only this user in.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>

#include "shell/single_instance_lock.hpp"
#include "shell/wide_text.hpp"

namespace shell {
namespace {

using namespace std::chrono_literals;

// Hands launch requests from the listener's callback to the test thread. add stores under the
// mutex and wakes waiters, and wait_for blocks until enough requests have arrived.
struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<LaunchRequest> requests;

  // Notifies while still holding the lock, so a waiter cannot miss the change between checking the
  // count and going to sleep.
  void add(LaunchRequest r) {
    std::lock_guard lock(mutex);
    requests.push_back(std::move(r));
    changed.notify_all();
  }
  // Returns false if fewer than count requests arrive in time (30 s by default). ASSERT_TRUE turns
  // that into a failure instead of a hang.
  bool wait_for(std::size_t count, std::chrono::milliseconds wait = 30s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, wait, [&] { return requests.size() >= count; });
  }
};

// The probe must sit next to the test executable. GetModuleFileNameW returns the length without
// the terminating zero, so the string is built from exactly n characters.
std::filesystem::path probe() {
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(std::wstring(path, n)).parent_path() / L"instance_probe.exe";
}

// Runs the probe in `cwd` and answers its exit code.
DWORD run_probe(const std::filesystem::path& folder, const std::string& identifier,
                const std::vector<std::wstring>& extra, const std::filesystem::path& cwd) {
  // Quotes every part so that a folder with spaces or non-ASCII letters, and a link with spaces,
  // each stay one argument for the probe.
  std::wstring line = quoted_windows_argument(probe().wstring()) + L" " + quoted_windows_argument(folder.wstring()) +
                      L" " + quoted_windows_argument(to_wide(identifier));
  for (const auto& e : extra) line += L" " + quoted_windows_argument(e);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, cwd.c_str(), &startup, &process))
    return 1000;
  ::WaitForSingleObject(process.hProcess, 60'000);
  // 1000 for a failed start, and 1001 left in place if the exit code cannot be read, both stay
  // apart from the probe's own codes 0 to 3.
  DWORD code = 1001;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return code;
}

class SingleInstanceWin : public ::testing::Test {
 protected:
  // Each test gets a fresh identifier and a folder with a non-ASCII name, and takes the lock
  // itself first with an empty request, so every probe launch meets a running instance.
  void SetUp() override {
    std::random_device random;
    identifier_ = "kelnir-test-" + std::to_string(random());
    folder_ = std::filesystem::temp_directory_path() / to_wide("Instance Ünï " + std::to_string(random()));
    std::filesystem::create_directories(folder_);
    auto got = SingleInstanceLock::acquire(folder_, identifier_, {});
    ASSERT_TRUE(got.has_value()) << got.error();
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstanceLock>>(*got));
    lock_ = std::move(std::get<std::unique_ptr<SingleInstanceLock>>(*got));
  }
  void TearDown() override {
    // Resets the lock before the folder is removed. Members are destroyed in reverse order, so
    // received_ would otherwise go before lock_ while a listener callback could still be adding to
    // it.
    lock_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string identifier_;
  std::filesystem::path folder_;
  std::unique_ptr<SingleInstanceLock> lock_;
  Received received_;
};

TEST_F(SingleInstanceWin, LaterProcessHandsItsLinkOverAndEnds) {
  // Starts listening before any probe runs, so the handed-over request has a receiver.
  lock_->listen([this](LaunchRequest r) { received_.add(std::move(r)); });
  const std::wstring link = L"kelnir://open/a b?c=\u00fc";
  ASSERT_EQ(run_probe(folder_, identifier_, {link}, folder_), 0u);
  ASSERT_TRUE(received_.wait_for(1));
  const auto& r = received_.requests[0];
  // The request carries the probe's whole argv: program, folder, identifier and link, each passed
  // on as UTF-8.
  ASSERT_EQ(r.args.size(), 4u);
  EXPECT_EQ(to_wide(r.args[0]), probe().wstring());
  EXPECT_EQ(to_wide(r.args[1]), folder_.wstring());
  EXPECT_EQ(r.args[2], identifier_);
  EXPECT_EQ(to_wide(r.args[3]), link);
  // cwd is the probe's working folder as set by CreateProcessW, not the listener's.
  EXPECT_EQ(std::filesystem::path(to_wide(r.cwd)), folder_);

  // Another folder or identifier is another instance; after a release the
  // next launch becomes the instance itself.
  EXPECT_EQ(run_probe(folder_ / L"other", identifier_, {}, folder_), 3u);
  // Same folder, different identifier: still another instance, so the probe keeps the lock itself
  // (3).
  EXPECT_EQ(run_probe(folder_, identifier_ + "-other", {}, folder_), 3u);
  lock_->release();
  // Once this process has released the lock, the next probe becomes the instance itself.
  EXPECT_EQ(run_probe(folder_, identifier_, {}, folder_), 3u);
  // Neither separate instance, nor the probe after the release, reached the listener.
  EXPECT_EQ(received_.requests.size(), 1u);
}

TEST_F(SingleInstanceWin, BadClientsDelayAndDisturbNobody) {
  lock_->listen([this](LaunchRequest r) { received_.add(std::move(r)); });
  // The listener makes the next pipe instance once it has handed the last
  // one to its connection: wait for it as a client does.
  const auto open_pipe = [this] {
    // A client retries for up to 10 s, because a free pipe instance appears only after the
    // listener has handed the previous one to its connection.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      HANDLE h = ::CreateFileW(lock_->socket_path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                               nullptr);
      if (h != INVALID_HANDLE_VALUE || std::chrono::steady_clock::now() > deadline) return h;
      // WaitNamedPipeW returns false at once when no instance exists yet. The short sleep then
      // keeps the loop from spinning.
      if (!::WaitNamedPipeW(lock_->socket_path().c_str(), 500)) ::Sleep(20);
    }
  };
  // One says nothing at all, one announces more than 1 MiB, one sends
  // nonsense of the announced length.
  HANDLE silent = open_pipe();
  ASSERT_NE(silent, INVALID_HANDLE_VALUE);
  HANDLE huge = open_pipe();
  ASSERT_NE(huge, INVALID_HANDLE_VALUE);
  const unsigned char too_long[4] = {0x01, 0x00, 0x20, 0x00};
  DWORD written = 0;
  ::WriteFile(huge, too_long, 4, &written, nullptr);
  HANDLE nonsense = open_pipe();
  ASSERT_NE(nonsense, INVALID_HANDLE_VALUE);
  const char message[] = "\x05\x00\x00\x00{nope";
  ::WriteFile(nonsense, message, 9, &written, nullptr);

  // Measures how long the good launch takes while the three bad clients still hold their
  // connections.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run_probe(folder_, identifier_, {L"kelnir://later"}, folder_), 0u);
  // Under 4 s shows that the silent client's deadline did not hold up the next connection.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << "the later launch waited for the silent client";
  ASSERT_TRUE(received_.wait_for(1));
  EXPECT_EQ(received_.requests.back().args.back(), "kelnir://later");

  // The silent client is dropped at its deadline: its read ends.
  char byte = 0;
  DWORD read = 0;
  // The read fails because the listener has closed its end of the silent client's connection.
  EXPECT_FALSE(::ReadFile(silent, &byte, 1, &read, nullptr));
  for (HANDLE h : {silent, huge, nonsense}) ::CloseHandle(h);
  // Only the probe's request arrived; the oversized and malformed messages produced none.
  EXPECT_EQ(received_.requests.size(), 1u);
}

TEST_F(SingleInstanceWin, PipeLetsOnlyThisUserIn) {
  HANDLE pipe = ::CreateFileW(lock_->socket_path().c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);
  // Exactly one access-control entry, of the allowing kind, for the current user; any other user
  // or group would show up as an extra entry.
  EXPECT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(::GetAce(dacl, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  wchar_t* sid = nullptr;
  ASSERT_TRUE(::ConvertSidToStringSidW(&allowed->SidStart, &sid));
  HANDLE token = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  // A 256-byte buffer for TOKEN_USER is more than enough for a user SID. GetTokenInformation fails
  // if it is too small.
  std::vector<std::uint8_t> user(256);
  DWORD size = 0;
  ASSERT_TRUE(::GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size));
  // The string form of the SID is printed only on a mismatch, to name who was let in.
  EXPECT_TRUE(::EqualSid(&allowed->SidStart, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid)) << sid;
  ::LocalFree(sid);
  ::LocalFree(descriptor);
  ::CloseHandle(token);
  ::CloseHandle(pipe);
}

}  // namespace
}  // namespace shell
