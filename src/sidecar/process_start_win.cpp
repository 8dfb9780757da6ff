// Windows form of the process start: CreateProcessW without a console window
// (CREATE_NO_WINDOW), standard output and error on the given files, and the
// process placed in one job object that this program holds until it ends.
// The job is made with KILL_ON_JOB_CLOSE and never closed by hand: when the
// program ends, however it ends, the system closes it and ends every server
// in it, as a crash or a forced end on Linux does through the death signal.
// The process starts suspended and runs only once it is in the job, so
// nothing it starts escapes.
#include "sidecar/child_process.hpp"

#include <windows.h>

#include <io.h>

#include <algorithm>
#include <cwchar>
#include <optional>
#include <utility>
#include <vector>

#include "shell/unique_handle.hpp"
#include "shell/wide_text.hpp"

namespace kelnir::sidecar {
namespace {

using OwnedHandle = shell::UniqueHandle;

// The job every server joins; nullptr with the error when it cannot exist.
shell::Result<HANDLE> program_job() {
  static const shell::Result<HANDLE> job = []() -> shell::Result<HANDLE> {
    HANDLE created = CreateJobObjectW(nullptr, nullptr);
    if (created == nullptr) return shell::fail(shell::last_windows_error_text());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      const DWORD error = GetLastError();
      CloseHandle(created);
      return shell::fail(shell::windows_error_text(error));
    }
    return created;  // deliberately never closed: see above
  }();
  return job;
}

// An inheritable copy of the file behind a C runtime descriptor, or of the
// null device for -1.
shell::Result<OwnedHandle> inheritable_stream(int fd, DWORD access) {
  HANDLE source = nullptr;
  OwnedHandle null_device;
  if (fd < 0) {
    null_device = OwnedHandle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!null_device) return shell::fail(shell::last_windows_error_text());
    source = null_device.get();
  } else {
    source = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (source == INVALID_HANDLE_VALUE) return shell::fail(shell::windows_error_text(ERROR_INVALID_HANDLE));
  }
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return shell::fail(shell::last_windows_error_text());
  return OwnedHandle(copy);
}

std::wstring name_of(const std::wstring& entry) { return entry.substr(0, entry.find(L'=', 1)); }

// This process's environment with `overrides` set on top (names compare
// without case, as Windows does), sorted as CreateProcessW expects, as one
// double-NUL-ended block.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::wstring> entries;
  if (wchar_t* current = GetEnvironmentStringsW()) {
    for (const wchar_t* p = current; *p != L'\0'; p += std::wcslen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsW(current);
  }
  for (const auto& [key, value] : overrides) {
    const std::wstring name = shell::to_wide(key);
    std::erase_if(entries,
                  [&](const std::wstring& entry) { return _wcsicmp(name_of(entry).c_str(), name.c_str()) == 0; });
    entries.push_back(name + L"=" + shell::to_wide(value));
  }
  std::ranges::stable_sort(entries, [](const std::wstring& a, const std::wstring& b) {
    return _wcsicmp(name_of(a).c_str(), name_of(b).c_str()) < 0;
  });
  std::wstring block;
  for (const auto& entry : entries) block += entry + L'\0';
  block += L'\0';
  return block;
}

class AttributeList {
 public:
  explicit AttributeList(std::vector<HANDLE> inherited) : inherited_(std::move(inherited)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return;
    }
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited_.data(),
                                   inherited_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  ~AttributeList() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> inherited_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

shell::Result<StartedProcess> start_process_keeping_handle(const ProcessSpec& spec) {
  auto job = program_job();
  if (!job) return shell::fail(job.error());

  auto input = inheritable_stream(-1, GENERIC_READ);
  if (!input) return shell::fail(input.error());
  auto output = inheritable_stream(spec.stdout_fd, GENERIC_WRITE);
  if (!output) return shell::fail(output.error());
  auto error = inheritable_stream(spec.stderr_fd, GENERIC_WRITE);
  if (!error) return shell::fail(error.error());
  // Only these three reach the child, whatever else is inheritable.
  AttributeList attributes({input->get(), output->get(), error->get()});
  if (attributes.get() == nullptr) return shell::fail(shell::last_windows_error_text());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input->get();
  startup.StartupInfo.hStdOutput = output->get();
  startup.StartupInfo.hStdError = error->get();
  startup.lpAttributeList = attributes.get();

  const std::wstring program = shell::to_wide(spec.program);
  std::wstring line = shell::quoted_windows_argument(program);
  for (const auto& argument : spec.args) line += L" " + shell::quoted_windows_argument(shell::to_wide(argument));
  std::wstring environment = environment_block(spec.env);
  // A bare name is searched the way CreateProcessW searches (".exe" added).
  const bool bare = program.find_first_of(L"\\/") == std::wstring::npos;
  const std::wstring folder = spec.working_dir ? spec.working_dir->wstring() : std::wstring();

  PROCESS_INFORMATION process{};
  if (!CreateProcessW(bare ? nullptr : program.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                      environment.data(), folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &process))
    return shell::fail(shell::last_windows_error_text());
  OwnedHandle process_handle(process.hProcess);
  OwnedHandle thread(process.hThread);
  if (!AssignProcessToJobObject(*job, process_handle.get())) {
    const DWORD failure = GetLastError();
    TerminateProcess(process_handle.get(), 1);
    return shell::fail(shell::windows_error_text(failure));
  }
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const DWORD failure = GetLastError();
    TerminateProcess(process_handle.get(), 1);
    return shell::fail(shell::windows_error_text(failure));
  }
  return StartedProcess{static_cast<pid_t>(process.dwProcessId), process_handle.release()};
}

std::optional<bool> runs_in_program_job(pid_t pid) {
  auto job = program_job();
  if (!job) return std::nullopt;
  // Room for the ids of every server the program may run, and more.
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[255];
  } ids{};
  if (!QueryInformationJobObject(*job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr)) return std::nullopt;
  if (ids.list.NumberOfProcessIdsInList < ids.list.NumberOfAssignedProcesses) return std::nullopt;  // list cut short
  for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i)
    if (ids.list.ProcessIdList[i] == static_cast<ULONG_PTR>(pid)) return true;
  return false;
}

void end_every_started_process() {
  if (auto job = program_job()) TerminateJobObject(*job, 1);
}

shell::Result<pid_t> start_process(const ProcessSpec& spec) {
  auto started = start_process_keeping_handle(spec);
  if (!started) return shell::fail(started.error());
  CloseHandle(started->handle);
  return started->pid;
}

}  // namespace kelnir::sidecar
