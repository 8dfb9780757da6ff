// The real kelnir-ostrel.exe with the SDK's WebView2Loader.dll beside it,
// under Wine, which has no WebView2 runtime: a message box names what to
// install, and once it is closed the program ends with a non-zero code. The
// executable needs no DLL but the system's.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <string>
#include <thread>
#include <vector>

#include "shell/unique_handle.hpp"
#include "shell/wide_text.hpp"

namespace {

struct Search {
  DWORD process;
  HWND box = nullptr;
};

BOOL CALLBACK find_box(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t type[64] = {};
  GetClassNameW(window, type, 64);
  // A box counts once it holds its text (id 0xFFFF): it is found while
  // it is still being made, too.
  if (owner == search->process && std::wstring(type) == L"#32770" && GetDlgItem(window, 0xFFFF) != nullptr) {
    search->box = window;
    return FALSE;
  }
  return TRUE;
}

std::wstring text_of(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

TEST(WindowsProgram, WithoutTheWebView2RuntimeShowsWhatToInstallAndEndsWithAnError) {
  std::wstring command = L"\"" + shell::to_wide(KELNIR_PROGRAM) + L"\"";
  for (auto& c : command)
    if (c == L'/') c = L'\\';
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
      << shell::last_windows_error_text();
  shell::UniqueHandle process(started.hProcess), thread(started.hThread);
  // However the test ends, the program does not outlive it.
  struct Ender {
    HANDLE process;
    ~Ender() {
      if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) TerminateProcess(process, 99);
    }
  } ender{process.get()};

  Search search{started.dwProcessId};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!search.box && std::chrono::steady_clock::now() < deadline &&
         WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
    EnumWindows(find_box, reinterpret_cast<LPARAM>(&search));
    if (!search.box) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(search.box, nullptr) << "no message box came";
  EXPECT_EQ(text_of(search.box), L"Kelnir Ostrel");
  // The message is the box's static text (id 0xFFFF).
  HWND message = GetDlgItem(search.box, 0xFFFF);
  ASSERT_NE(message, nullptr);
  const std::string said = shell::to_utf8(text_of(message));
  EXPECT_NE(said.find("Microsoft Edge WebView2 Runtime"), std::string::npos) << said;
  EXPECT_NE(said.find("Evergreen"), std::string::npos) << said;

  PostMessageW(search.box, WM_COMMAND, IDOK, 0);
  ASSERT_EQ(WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  EXPECT_EQ(code, 1u);
}

std::wstring program_path() {
  std::wstring path = shell::to_wide(KELNIR_PROGRAM);
  std::ranges::replace(path, L'/', L'\\');
  return path;
}

// The DLLs the executable imports, in lower case, read from its mapped image.
std::vector<std::wstring> imported_dlls(const std::wstring& path) {
  std::vector<std::wstring> names;
  HMODULE image = LoadLibraryExW(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  if (!image) return names;
  const auto* base = reinterpret_cast<const unsigned char*>(image);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       directory.VirtualAddress != 0 && entry->Name != 0; ++entry) {
    std::wstring name = shell::to_wide(reinterpret_cast<const char*>(base + entry->Name));
    std::ranges::transform(name, name.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    names.push_back(name);
  }
  FreeLibrary(image);
  return names;
}

TEST(WindowsProgram, NeedsNoDllButTheSystems) {
  // WebView2Loader.dll is loaded when the program runs, not imported.
  const std::vector<std::wstring> system = {
      L"advapi32.dll", L"bcrypt.dll",  L"gdi32.dll",    L"iphlpapi.dll", L"kernel32.dll", L"msvcrt.dll",
      L"ole32.dll",    L"shell32.dll", L"shlwapi.dll",  L"user32.dll",   L"winhttp.dll",  L"ws2_32.dll",
      L"shcore.dll",   L"crypt32.dll", L"oleaut32.dll", L"comctl32.dll", L"comdlg32.dll", L"mswsock.dll",
      L"version.dll",  L"userenv.dll", L"ntdll.dll",    L"msi.dll",      L"wintrust.dll", L"psapi.dll"};
  const auto imported = imported_dlls(program_path());
  ASSERT_FALSE(imported.empty());
  for (const auto& name : imported)
    EXPECT_NE(std::ranges::find(system, name), system.end()) << shell::to_utf8(name) << " is not part of Windows";
}

}  // namespace
