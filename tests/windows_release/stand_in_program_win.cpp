// Stands in for the installed program in the installer's update test: one
// build per version. Appends "started <version> <command line>" to the file
// KELNIR_TEST_RECORD names, keeps running until the file KELNIR_TEST_HOLD
// names exists (at most a minute; as a program that has launched its update
// is still ending), then appends "ended <version>".
#include <windows.h>

#include <string>

// The packaging step writes the installer kind here, as in the program.
extern "C" __attribute__((used)) volatile const char kelnir_installer_kind_marker[] =
    "KELNIR-INSTALLER-KIND:\0\0\0\0\0\0\0\0";

namespace {

std::wstring variable(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  value.resize(::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
  return value;
}

bool append(const std::wstring& file, const std::wstring& line) {
  HANDLE out = ::CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  const std::wstring text = line + L"\n";
  DWORD written = 0;
  const auto bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  const bool ok = ::WriteFile(out, text.data(), bytes, &written, nullptr) && written == bytes;
  ::CloseHandle(out);
  return ok;
}

}  // namespace

int wmain() {
  const std::wstring record = variable(L"KELNIR_TEST_RECORD");
  if (record.empty()) return 2;
  const std::wstring version = L"" KELNIR_TEST_PROGRAM_VERSION;
  if (!append(record, L"started " + version + L" " + ::GetCommandLineW())) return 1;
  const std::wstring hold = variable(L"KELNIR_TEST_HOLD");
  for (int waited = 0; !hold.empty() && waited < 600; ++waited) {
    if (::GetFileAttributesW(hold.c_str()) != INVALID_FILE_ATTRIBUTES) break;
    ::Sleep(100);
  }
  return append(record, L"ended " + version) ? 0 : 1;
}
