// The Windows program as shipped, built for the update test with these
// test-only changes: the version it reports is KELNIR_TEST_PROGRAM_VERSION
// (one build per version), the update endpoint and public key come from
// KELNIR_TEST_UPDATE_ENDPOINT and KELNIR_TEST_UPDATE_PUBKEY, and each start
// appends "started <version> <command line>" to the file KELNIR_TEST_RECORD
// names. The update server's certificate is checked against the system's
// store, where the test puts its own authority.
#include <windows.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "release/versioned_test_context.hpp"
#include "windows_window/windows_program.hpp"

#ifndef KELNIR_TEST_PROGRAM_VERSION
#error "KELNIR_TEST_PROGRAM_VERSION must name the version this build reports"
#endif

namespace {


void record_start() {
  wchar_t file[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"KELNIR_TEST_RECORD", file, MAX_PATH) == 0) return;
  HANDLE out = CreateFileW(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  const std::wstring line =
      L"started "
      L"" KELNIR_TEST_PROGRAM_VERSION L" " +
      std::wstring(GetCommandLineW()) + L"\n";
  DWORD written = 0;
  WriteFile(out, line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &written, nullptr);
  CloseHandle(out);
}

shell::Result<shell::AppContext> versioned_context(shell::EmbeddedAssets assets) {
  return release_test::versioned_context(std::move(assets), KELNIR_TEST_PROGRAM_VERSION);
}

}  // namespace

int wmain() {
  record_start();
  return kelnir::run_windows_program(versioned_context);
}
