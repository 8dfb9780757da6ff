// Windows: the lock is a named mutex, the hand-over a named pipe. Both names
// carry the user's SID, the identifier and a hash of the folder; the pipe's
// only access rule lets this user in, it refuses remote clients, and each
// side checks that the process at the other end runs as this user. A
// request is the JSON text after its length (4 bytes, little-endian); the
// answer is "ok\n".
#include "shell/single_instance_lock.hpp"

#include <windows.h>
#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <vector>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "launch_request.hpp"
#include "shell/dedicated_thread.hpp"
#include "shell/log.hpp"
#include "shell/wide_text.hpp"

namespace shell {
namespace {

using Clock = std::chrono::steady_clock;

using namespace detail;  // the hand-over's terms and request
// Connections served at once. One more makes room by dropping the oldest:
// a launch sends its request at once, so a crowd of idle clients of the same
// user never keeps a launch from finding a pipe instance.
constexpr std::size_t kMaxOpenConnections = 32;

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Set while a launch is being delivered, so that a release from inside the
// callback does not wait for the callback itself.
thread_local bool delivering = false;

struct LocalFreer {
  void operator()(void* p) const { ::LocalFree(p); }
};

DWORD remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, 60'000));
}

// The user a process runs as, as a SID in its text form.
std::optional<std::wstring> process_user(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
  UniqueHandle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> buffer(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return std::nullopt;
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return std::nullopt;
  std::unique_ptr<wchar_t, LocalFreer> owned(text);
  return std::wstring(text);
}

const std::wstring& own_user() {
  static const std::wstring user = process_user(::GetCurrentProcess()).value_or(L"unknown-user");
  return user;
}

bool runs_as_this_user(DWORD pid) {
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  auto user = process_user(process.get());
  return user && *user == own_user();
}

// Names may not hold a backslash after their prefix.
std::wstring name_part(const std::string& text) {
  std::wstring out = to_wide(text);
  for (auto& c : out)
    if (c == L'\\' || c == L'/' || c < 0x20) c = L'_';
  return out;
}

std::wstring folder_hash(const std::filesystem::path& folder) {
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (wchar_t c : folder.lexically_normal().wstring()) {
    hash ^= static_cast<std::uint64_t>(c);
    hash *= 1099511628211ull;
  }
  wchar_t text[17];
  ::_snwprintf(text, 17, L"%016llx", static_cast<unsigned long long>(hash));
  return std::wstring(text, 16);
}

// One overlapped read or write on `handle`, finished before `deadline` or
// cancelled. The bytes moved, or nothing on failure or time-out.
std::optional<DWORD> transfer(HANDLE handle, bool write, void* data, DWORD size, Clock::time_point deadline,
                              HANDLE stop = nullptr) {
  UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return std::nullopt;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  DWORD moved = 0;
  const BOOL done = write ? ::WriteFile(handle, data, size, &moved, &overlapped)
                          : ::ReadFile(handle, data, size, &moved, &overlapped);
  if (!done && ::GetLastError() != ERROR_IO_PENDING) return std::nullopt;
  HANDLE waits[2] = {event.get(), stop};
  const DWORD woke = ::WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, remaining_ms(deadline));
  if (woke != WAIT_OBJECT_0) ::CancelIoEx(handle, &overlapped);
  if (!::GetOverlappedResult(handle, &overlapped, &moved, TRUE)) return std::nullopt;
  if (woke != WAIT_OBJECT_0) return std::nullopt;
  return moved;
}

bool transfer_all(HANDLE handle, bool write, void* data, DWORD size, Clock::time_point deadline,
                  HANDLE stop = nullptr) {
  auto* bytes = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    auto moved = transfer(handle, write, bytes, size, deadline, stop);
    if (!moved || *moved == 0) return false;
    bytes += *moved;
    size -= *moved;
  }
  return true;
}

// The pipe may be opened by this user only (and the system, which may do
// anything anyway); "P": no rule inherited from elsewhere.
Result<std::unique_ptr<void, LocalFreer>> pipe_security() {
  const std::wstring sddl = L"D:P(A;;GA;;;" + own_user() + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return fail("Failed to describe the instance pipe's access: " + last_windows_error_text());
  return std::unique_ptr<void, LocalFreer>(descriptor);
}

HANDLE create_pipe(const std::wstring& name, bool first) {
  auto security = pipe_security();
  if (!security) return INVALID_HANDLE_VALUE;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security->get(), FALSE};
  return ::CreateNamedPipeW(name.c_str(),
                            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                            PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, &attributes);
}

// One attempt to hand our launch to the listening instance.
Status hand_over(const std::wstring& pipe_name, const LaunchRequest& mine) {
  // Identification only: a server cannot act as us with our connection.
  UniqueHandle pipe(::CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (pipe.get() == INVALID_HANDLE_VALUE) {
    pipe.release();
    const DWORD error = ::GetLastError();
    if (error == ERROR_PIPE_BUSY) ::WaitNamedPipeW(pipe_name.c_str(), 200);
    return fail(windows_error_text(error));
  }
  ULONG server = 0;
  if (!::GetNamedPipeServerProcessId(pipe.get(), &server) || !runs_as_this_user(server))
    return fail("the instance pipe belongs to another user");
  const std::string request = encode_launch_request(mine);
  std::string message(4, '\0');
  const auto length = static_cast<std::uint32_t>(request.size());
  for (int i = 0; i < 4; ++i) message[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  message += request;
  const auto deadline = Clock::now() + kConnectionDeadline;
  if (!transfer_all(pipe.get(), true, message.data(), static_cast<DWORD>(message.size()), deadline))
    return fail("the running instance closed the connection");
  char reply[kConfirmation.size()];
  if (!transfer_all(pipe.get(), false, reply, sizeof reply, deadline) ||
      std::string_view(reply, sizeof reply) != kConfirmation)
    return fail("the running instance did not confirm the hand-over");
  return {};
}

// Serves one connected client within its deadline. `drop` (set when the
// listener stops or needs the room) ends the wait for the request; once the
// request is taken only `stop` ends the wait to confirm it, so a launch that
// was delivered is also told so.
void serve(UniqueHandle pipe, HANDLE drop, HANDLE stop, std::mutex& delivery,
           const std::function<void(LaunchRequest)>& on_request) {
  const auto deadline = Clock::now() + kConnectionDeadline;
  ULONG client = 0;
  if (!::GetNamedPipeClientProcessId(pipe.get(), &client) || !runs_as_this_user(client)) {
    log::warn(kLogTarget, "refused a launch request from another user");
    return;
  }
  std::uint8_t header[4];
  if (!transfer_all(pipe.get(), false, header, 4, deadline, drop)) {
    log::warn(kLogTarget, "dropped a launch request that did not arrive in time");
    return;
  }
  const std::uint32_t length =
      header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<std::uint32_t>(header[3]) << 24);
  if (length > kMaxRequestBytes) {
    log::warn(kLogTarget, "ignored an oversized launch request");
    return;
  }
  std::string text(length, '\0');
  if (!transfer_all(pipe.get(), false, text.data(), length, deadline, drop)) {
    log::warn(kLogTarget, "dropped a launch request that did not arrive in time");
    return;
  }
  auto request = decode_launch_request(text);
  if (!request) {
    log::warn(kLogTarget, "ignored a malformed launch request");
    return;
  }
  {
    std::lock_guard lock(delivery);  // one launch at a time, as on POSIX
    delivering = true;
    on_request(std::move(*request));
    delivering = false;
  }
  // Confirmed once taken: the later launch ends as soon as it reads this.
  std::string ok(kConfirmation);
  transfer_all(pipe.get(), true, ok.data(), static_cast<DWORD>(ok.size()), deadline, stop);
  // Closing before the client has read would drop the answer: wait for its
  // end of the pipe to close.
  char rest;
  transfer(pipe.get(), false, &rest, 1, deadline, stop);
}

}  // namespace

std::vector<std::string> own_command_line() {
  int count = 0;
  wchar_t** parts = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (!parts) return args;
  for (int i = 0; i < count; ++i) args.push_back(to_utf8(parts[i]));
  ::LocalFree(parts);
  return args;
}

LaunchRequest own_launch_request() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return LaunchRequest{own_command_line(), ec ? std::string() : to_utf8(cwd.wstring())};
}

// Only names are made from it on Windows: nothing is created there.
Result<std::filesystem::path> instance_folder(const std::string& identifier) {
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) return fail("Failed to find the temporary folder: " + ec.message());
  return temp / to_wide(identifier);
}

struct SingleInstanceLock::Listener {
  UniqueHandle stop;
  DedicatedThread thread;
};

SingleInstanceLock::SingleInstanceLock(void* mutex, void* first_pipe, std::filesystem::path pipe_name)
    : mutex_(mutex), first_pipe_(first_pipe), socket_path_(std::move(pipe_name)) {}

SingleInstanceLock::~SingleInstanceLock() { release(); }

Result<std::variant<std::unique_ptr<SingleInstanceLock>, SingleInstanceLock::HandedOver>> SingleInstanceLock::acquire(
    const std::filesystem::path& folder, const std::string& identifier, const LaunchRequest& mine) {
  const std::wstring name = name_part(identifier) + L"-" + own_user() + L"-" + folder_hash(folder);
  const std::wstring mutex_name = L"Local\\" + name;
  const std::wstring pipe_name = L"\\\\.\\pipe\\" + name;

  const std::size_t request_size = encode_launch_request(mine).size();
  std::string last_error = "no answer";
  const auto deadline = Clock::now() + kHandOverPatience;
  do {
    UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, mutex_name.c_str()));
    if (!mutex) return fail("Failed to create the instance lock: " + last_windows_error_text());
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      // We are the instance. The first pipe instance claims the name, so no
      // other process can have made a pipe of it beforehand.
      HANDLE pipe = create_pipe(pipe_name, true);
      if (pipe == INVALID_HANDLE_VALUE) return fail("Failed to create the instance pipe: " + last_windows_error_text());
      return std::unique_ptr<SingleInstanceLock>(new SingleInstanceLock(mutex.release(), pipe, pipe_name));
    }
    // Someone else holds it; it may still be setting up its pipe, or be
    // ending (then the mutex goes with its last handle: ours is dropped
    // before the next attempt).
    mutex.reset();
    if (request_size > kMaxRequestBytes) {
      char text[256];
      instance_claim_too_long_text(request_size, text, sizeof text);
      return fail(text);
    }
    auto sent = hand_over(pipe_name, mine);
    if (sent) return HandedOver{};
    last_error = sent.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (Clock::now() < deadline);
  return fail("Failed to reach the running instance: " + last_error);
}

namespace {

struct Connection {
  DedicatedThread thread;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  UniqueHandle drop{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  bool dropped = false;
};

// Accepts later launches, each served on a thread of its own within its
// deadline, so one slow or silent client delays nobody else.
void accept_loop(const std::wstring& pipe_name, UniqueHandle first, HANDLE stop,
                 const std::function<void(LaunchRequest)>& on_request) {
  std::mutex delivery;
  std::list<Connection> open;
  UniqueHandle connected_event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle next = std::move(first);
  while (connected_event) {
    for (auto it = open.begin(); it != open.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = open.erase(it);
      } else {
        ++it;
      }
    }
    const auto served = std::count_if(open.begin(), open.end(), [](const Connection& c) { return !c.dropped; });
    if (static_cast<std::size_t>(served) >= kMaxOpenConnections) {
      auto oldest = std::find_if(open.begin(), open.end(), [](const Connection& c) { return !c.dropped; });
      log::warn(kLogTarget, "dropped the oldest unfinished launch request to serve a new one");
      ::SetEvent(oldest->drop.get());
      oldest->dropped = true;
    }
    if (!next) {
      HANDLE created = create_pipe(pipe_name, false);
      if (created == INVALID_HANDLE_VALUE) {
        if (::WaitForSingleObject(stop, 100) == WAIT_OBJECT_0) break;
        continue;
      }
      next.reset(created);
    }
    ::ResetEvent(connected_event.get());
    OVERLAPPED overlapped{};
    overlapped.hEvent = connected_event.get();
    bool connected = ::ConnectNamedPipe(next.get(), &overlapped) != 0;
    const DWORD error = ::GetLastError();
    if (!connected && error == ERROR_PIPE_CONNECTED) connected = true;
    if (!connected && error == ERROR_IO_PENDING) {
      HANDLE waits[2] = {connected_event.get(), stop};
      const DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      if (woke != WAIT_OBJECT_0) ::CancelIoEx(next.get(), &overlapped);
      DWORD ignored = 0;
      connected = ::GetOverlappedResult(next.get(), &overlapped, &ignored, TRUE) && woke == WAIT_OBJECT_0;
      if (woke != WAIT_OBJECT_0) break;
    }
    if (!connected) {
      next.reset();
      continue;
    }
    Connection connection;
    if (!connection.drop) {
      next.reset();  // no event to end its wait with: not served
      continue;
    }
    auto thread =
        DedicatedThread::start({"instance-launch", 0}, [pipe = std::move(next), drop = connection.drop.get(), stop,
                                                        &delivery, &on_request, done = connection.done]() mutable {
          serve(std::move(pipe), drop, stop, delivery, on_request);
          done->store(true);
        });
    if (!thread) {
      log::error(kLogTarget, "cannot serve a launch request: {}", thread.error());  // its pipe went with the body
      continue;
    }
    connection.thread = std::move(*thread);
    open.push_back(std::move(connection));
  }
  for (auto& connection : open) {
    ::SetEvent(connection.drop.get());
    connection.thread.join();
  }
}

}  // namespace

void SingleInstanceLock::listen(std::function<void(LaunchRequest)> on_request) {
  if (listener_ || !first_pipe_) return;
  auto listener = std::make_unique<Listener>();
  listener->stop.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!listener->stop) {
    log::error(kLogTarget, "cannot start listening: {}", last_windows_error_text());
    return;
  }
  UniqueHandle first(std::exchange(first_pipe_, nullptr));
  auto thread = DedicatedThread::start(
      {"instance-listener", 0},
      [name = socket_path_.wstring(), first = std::move(first), stop = listener->stop.get(),
       on_request = std::move(on_request)]() mutable { accept_loop(name, std::move(first), stop, on_request); });
  if (!thread) {
    log::error(kLogTarget, "cannot start listening: {}", thread.error());
    return;
  }
  listener->thread = std::move(*thread);
  listener_ = std::move(listener);
}

void SingleInstanceLock::release() {
  if (listener_) {
    ::SetEvent(listener_->stop.get());
    if (listener_->thread.joinable()) {
      if (delivering) {
        // Called from a launch's own callback: the loop ends by itself once
        // the callback returns, and its stop event must outlive it.
        listener_->thread.detach();
        listener_->stop.release();
      } else {
        listener_->thread.join();
      }
    }
    listener_.reset();
  }
  if (first_pipe_) ::CloseHandle(std::exchange(first_pipe_, nullptr));
  if (mutex_) ::CloseHandle(std::exchange(mutex_, nullptr));
}

}  // namespace shell
