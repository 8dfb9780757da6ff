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

#include "config/app_context.hpp"
#include "config/semantic_version.hpp"
#include "windows_window/windows_program.hpp"

#ifndef KELNIR_TEST_PROGRAM_VERSION
#error "KELNIR_TEST_PROGRAM_VERSION must name the version this build reports"
#endif

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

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
  auto context = kelnir::config::create_app_context(std::move(assets));
  if (!context) return context;
  auto version = kelnir::config::parse_semantic_version(KELNIR_TEST_PROGRAM_VERSION);
  if (!version) return shell::fail(version.error());
  context->identity.version = KELNIR_TEST_PROGRAM_VERSION;
  context->identity.package_version = *version;
  auto& updater = context->plugin_settings["updater"];
  if (auto endpoint = env("KELNIR_TEST_UPDATE_ENDPOINT"))
    updater["endpoints"] = nlohmann::ordered_json::array({*endpoint});
  if (auto pubkey = env("KELNIR_TEST_UPDATE_PUBKEY")) updater["pubkey"] = *pubkey;
  return context;
}

}  // namespace

int wmain() {
  record_start();
  return kelnir::run_windows_program(versioned_context);
}
