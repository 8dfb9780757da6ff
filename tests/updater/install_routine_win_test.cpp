// The program's own install step on Windows, as the updater plugin makes it:
// the verified package is written to a temporary folder and msiexec started
// on it through the shell, then the local server stops and the program ends;
// an installer that Windows cannot start leaves the program running, and its
// local server too, and the page hears why.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <optional>

#include "test_support.hpp"
#include "windows_fixture.hpp"

namespace kelnir::updater {
namespace {

using nlohmann::json;

// Sets a variable of the C runtime and the process for one scope.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    if (const wchar_t* old = _wgetenv(name)) old_ = old;
    _wputenv_s(name_, value.c_str());
  }
  ~ScopedVariable() { _wputenv_s(name_, old_.c_str()); }  // empty: removed
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const wchar_t* name_;
  std::wstring old_;
};

// The stand-in msiexec (command_recorder_win.cpp), built beside this program.
std::filesystem::path recorder() {
  std::wstring exe(32768, L'\0');
  exe.resize(::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
  return std::filesystem::path(exe).parent_path() / L"kelnir_command_recorder.exe";
}

// Serves a signed MSI package for 1.0.38; SYSTEMROOT points into the test's
// own folder, where a test may put a stand-in msiexec.
class WindowsInstallRoutine : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::make_temp_dir("kelnir-install-routine");
    package_ = dir_ / "package.msi";
    std::filesystem::copy_file(testing::fixture_dir() / "package.msi", package_);
    const json manifest = {
        {"version", "1.0.38"},
        {"platforms",
         {{"windows-x86_64-msi", {{"url", server_.url("/pkg")}, {"signature", testing::sign(package_)}}}}}};
    server_.set_routes(
        {{"/updates", {{"status", 200}, {"body", manifest.dump()}}}, {"/pkg", {{"file", package_.string()}}}});
    system32_ = dir_ / L"windows" / L"System32";
    root_.emplace(L"SYSTEMROOT", (dir_ / L"windows").wstring());

    testing::UpdaterApp::Options options;
    options.updater_settings = testing::settings_for(server_.url("/updates"), testing::fixtures().pubkey_base64);
    options.updater.ca_file = testing::fixtures().ca_file;
    options.updater.platform = PlatformFacts{"windows", "x86_64", "msi"};
    options_ = std::move(options);
  }
  void TearDown() override {
    app_.reset();
    root_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  testing::UpdaterApp& start() {
    app_ = std::make_unique<testing::UpdaterApp>(options_);
    return *app_;
  }
  // stop_sidecar ran: the state refuses to start another server.
  bool sidecar_stopped() {
    bool asked = false;
    auto start = app_->sidecar_state()->start_and_store_child([&asked]() -> shell::Result<sidecar::SharedChild> {
      asked = true;
      return shell::fail("not in tests");
    });
    return !asked;
  }

  std::filesystem::path dir_, package_, system32_;
  testing::UpdateServer server_;
  std::optional<ScopedVariable> root_;
  testing::UpdaterApp::Options options_;
  std::unique_ptr<testing::UpdaterApp> app_;
};

TEST_F(WindowsInstallRoutine, StartsMsiexecOnTheVerifiedPackageThenEndsTheProgram) {
  std::filesystem::create_directories(system32_);
  std::filesystem::copy_file(recorder(), system32_ / L"msiexec.exe");
  auto& app = start();
  auto pending =
      app.backend().invoke_from("main", "http://127.0.0.1:50872/login", "install_available_update", json::object());
  EXPECT_EQ(app.wait_for_end(), 0);
  EXPECT_TRUE(sidecar_stopped());
  EXPECT_EQ(app.launcher().launches.load(), 0);  // msiexec, not the program, starts the new version

  // The shell's "open" gives no process to wait for: watch for the record.
  const auto record = system32_ / L"command-line.txt";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string bytes = testing::read_file(record);
  ASSERT_FALSE(bytes.empty()) << "msiexec was not started";
  const std::wstring line(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  int count = 0;
  wchar_t** parts = ::CommandLineToArgvW(line.c_str(), &count);
  const std::vector<std::wstring> argv(parts, parts + count);
  ::LocalFree(parts);
  ASSERT_GE(argv.size(), 6u) << testing::read_file(record);
  EXPECT_EQ(argv[1], L"/i");
  EXPECT_EQ(argv[3], L"/passive");
  EXPECT_EQ(argv[5], L"AUTOLAUNCHAPP=True");
  // The package, whole, in a folder of its own named after the product.
  const std::filesystem::path installer = argv[2];
  EXPECT_EQ(installer.filename(), L"Kelnir Ostrel-1.0.38-installer.msi");
  EXPECT_TRUE(installer.parent_path().filename().wstring().starts_with(L"Kelnir Ostrel-1.0.38-updater-"));
  EXPECT_EQ(testing::read_file(installer), testing::read_file(package_));
  std::error_code ignored;
  std::filesystem::remove_all(installer.parent_path(), ignored);
}

TEST_F(WindowsInstallRoutine, InstallerThatCannotStartKeepsTheProgramAndItsServer) {
  auto& app = start();  // no msiexec in SYSTEMROOT
  auto answer = app.call("install_available_update");
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_TRUE(answer->error().starts_with("failed to start the installer ")) << answer->error();
  EXPECT_EQ(app.wait_for_end(std::chrono::milliseconds(300)), std::nullopt) << "the program ended";
  EXPECT_FALSE(sidecar_stopped());
  EXPECT_EQ(server_.requests().size(), 2u);  // the manifest, then the package
}

}  // namespace
}  // namespace kelnir::updater
