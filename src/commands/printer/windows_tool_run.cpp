/*
 * Starts a tool with CreateProcessW, feeding its standard input from NUL and its output and error
 * streams into two pipes, each drained by its own dedicated thread while this thread waits for the
 * process up to the time limit. An attribute list restricts inheritance to exactly those three
 * handles, so other inheritable handles of this process do not reach the tool. After the start the
 * parent drops its own writing ends, so each reader meets end of file once the tool exits or is
 * terminated. Both readers are joined before the exit code is read and the run returned.
 */
#ifdef _WIN32
#include "commands/printer/windows_tool_run.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "commands/printer/os_error.hpp"
#include "commands/printer/windows_handle.hpp"
#include "shell/dedicated_thread.hpp"

namespace kelnir::commands::printer {
namespace {

std::string last_error_text() { return os_error_text(static_cast<int>(GetLastError())); }

// Owns the attribute list that limits inheritance to the three standard handles.
class AttributeList {
 public:
  // The first call is expected to fail and only report the size needed for one attribute; the
  // second initialises the list in that storage. If either step fails, ready_ stays false and the
  // caller reports GetLastError.
  explicit AttributeList(std::array<HANDLE, 3>& handles) : handles_(handles) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    initialised_ = true;
    ready_ = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr) != FALSE;
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  ~AttributeList() {
    if (initialised_) DeleteProcThreadAttributeList(get());
  }
  bool ready() const { return ready_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

 private:
  // Held by reference, so the array must outlive this list; the caller keeps both on its stack.
  std::array<HANDLE, 3>& handles_;
  std::vector<unsigned char> storage_;
  bool initialised_ = false;
  bool ready_ = false;
};

// Reads a pipe until the writer has gone.
void read_all(HANDLE pipe, std::string& target) {
  std::array<char, 16384> buffer{};
  for (;;) {
    DWORD got = 0;
    // A failed read, as when the pipe breaks after the writer closes, and a zero-byte read both
    // end the loop; what was read so far stays in target.
    if (!ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) || got == 0) return;
    target.append(buffer.data(), got);
  }
}

}  // namespace

shell::Result<WindowsToolRun> run_windows_tool(const std::wstring& application, std::wstring command_line,
                                               const std::filesystem::path& working_folder,
                                               std::chrono::milliseconds time_limit) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueHandle out_read, out_write, err_read, err_write;
  // The pipes are created inheritable and their reading ends are then cleared, leaving only the
  // writing ends for the tool.
  if (!CreatePipe(out_read.out(), out_write.out(), &inheritable, 0)) return shell::fail(last_error_text());
  if (!CreatePipe(err_read.out(), err_write.out(), &inheritable, 0)) return shell::fail(last_error_text());
  // The reading ends stay with this process.
  SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
  UniqueHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (input.get() == INVALID_HANDLE_VALUE) return shell::fail(last_error_text());

  std::array<HANDLE, 3> inherited{input.get(), out_write.get(), err_write.get()};
  AttributeList attributes(inherited);
  if (!attributes.ready()) return shell::fail(last_error_text());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = out_write.get();
  startup.StartupInfo.hStdError = err_write.get();
  startup.lpAttributeList = attributes.get();

  PROCESS_INFORMATION process{};
  // Inheritance is on, but the attribute list limits it to the three standard handles;
  // command_line is taken by value because CreateProcessW may write into its buffer.
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                      working_folder.empty() ? nullptr : working_folder.c_str(), &startup.StartupInfo, &process)) {
    const DWORD error = GetLastError();
    // A missing program or folder becomes the fixed text the header documents, instead of the
    // system's message.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return shell::fail("program not found");
    return shell::fail(os_error_text(static_cast<int>(error)));
  }
  // Owned from here on, so every return below closes the process and thread handles.
  UniqueHandle process_handle(process.hProcess);
  UniqueHandle thread_handle(process.hThread);
  // Only the tool holds the writing ends now, so the reads end with it.
  out_write.reset();
  err_write.reset();
  input.reset();

  WindowsToolRun run;
  // Each thread appends to its own field of run, so the two never write the same string.
  auto error_reader =
      shell::DedicatedThread::start({"print-tool-errors", 0}, [&] { read_all(err_read.get(), run.error_output); });
  auto output_reader =
      shell::DedicatedThread::start({"print-tool-output", 0}, [&] { read_all(out_read.get(), run.standard_output); });
  if (!error_reader || !output_reader) {
    // Unread, the tool could block on a full pipe; ending it ends the read that did start.
    TerminateProcess(process_handle.get(), 1);
    WaitForSingleObject(process_handle.get(), INFINITE);
    return shell::fail(!error_reader ? error_reader.error() : output_reader.error());
  }
  // A WAIT_FAILED result is kept in waited and reported only after both readers have been joined,
  // since they still write into run until then.
  const DWORD waited = WaitForSingleObject(process_handle.get(), static_cast<DWORD>(time_limit.count()));
  if (waited == WAIT_TIMEOUT) {
    // Ending the tool closes its ends of the pipes, which ends the reads.
    TerminateProcess(process_handle.get(), 1);
    WaitForSingleObject(process_handle.get(), INFINITE);
    run.timed_out = true;
  }
  // Joining before run is read or returned makes both outputs complete up to the tool's end.
  output_reader->join();
  error_reader->join();
  if (waited == WAIT_FAILED) return shell::fail(last_error_text());
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(process_handle.get(), &exit_code)) return shell::fail(last_error_text());
  run.exit_code = exit_code;
  return run;
}

}  // namespace kelnir::commands::printer
#endif
