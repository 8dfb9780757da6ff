// Test tool standing in for msiexec: writes the command line it was started
// with (UTF-16) to command-line.txt beside itself, whole, then ends.
#include <windows.h>

#include <string>

int wmain() {
  std::wstring exe(32768, L'\0');
  exe.resize(::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
  const std::wstring folder = exe.substr(0, exe.find_last_of(L'\\') + 1);
  const std::wstring partial = folder + L"command-line.partial";
  const std::wstring line = ::GetCommandLineW();
  HANDLE file =
      ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const auto bytes = static_cast<DWORD>(line.size() * sizeof(wchar_t));
  const bool ok = ::WriteFile(file, line.data(), bytes, &written, nullptr) && written == bytes;
  ::CloseHandle(file);
  if (!ok) return 1;
  return ::MoveFileExW(partial.c_str(), (folder + L"command-line.txt").c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
