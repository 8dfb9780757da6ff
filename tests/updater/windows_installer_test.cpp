// The Windows install step's rules, with the launch itself recorded.
#include <gtest/gtest.h>

#include <fstream>

#include <archive.h>
#include <archive_entry.h>

#include "test_files.hpp"
#include "updater/windows_installer.hpp"

namespace kelnir::updater {
namespace {

// Each int is narrowed to a byte, so bytes like 0xD0 can sit beside characters in one list.
std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// A ZIP archive in memory holding the given files.
std::vector<std::uint8_t> zip_of(const std::vector<std::pair<std::string, std::string>>& files) {
  // libarchive writes into this fixed 64 KiB buffer and reports the bytes used in `used`. The test
  // archives are far smaller.
  std::vector<std::uint8_t> out(1 << 16);
  std::size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_set_format_zip(writer);
  archive_write_open_memory(writer, out.data(), out.size(), &used);
  for (const auto& [name, content] : files) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    archive_write_header(writer, entry);
    archive_write_data(writer, content.data(), content.size());
    archive_entry_free(entry);
  }
  // Closing writes the archive's trailing records, so the resize must come after it.
  archive_write_close(writer);
  archive_write_free(writer);
  out.resize(used);
  return out;
}

TEST(WindowsInstaller, PackageKindFromFirstBytes) {
  // A 'P','K' prefix followed by 3,4, by 5,6 or by 7,8 is zip, while 'P','K',1,2 is invalid.
  EXPECT_EQ(detect_package_kind(bytes({'P', 'K', 3, 4, 0})), PackageKind::zip);
  EXPECT_EQ(detect_package_kind(bytes({'P', 'K', 5, 6})), PackageKind::zip);
  EXPECT_EQ(detect_package_kind(bytes({'P', 'K', 7, 8})), PackageKind::zip);
  // A "PK00" prefix ahead of 'P','K',3,4 still counts as zip.
  EXPECT_EQ(detect_package_kind(bytes({'P', 'K', '0', '0', 'P', 'K', 3, 4})), PackageKind::zip);
  EXPECT_EQ(detect_package_kind(bytes({'M', 'Z', 0x90})), PackageKind::nsis);
  EXPECT_EQ(detect_package_kind(bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})), PackageKind::msi);
  // Seven of the eight bytes give invalid: the whole header must be present.
  EXPECT_EQ(detect_package_kind(bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A})), PackageKind::invalid);
  EXPECT_EQ(detect_package_kind(bytes({'P', 'K', 1, 2})), PackageKind::invalid);
  EXPECT_EQ(detect_package_kind(bytes({'#', '!'})), PackageKind::invalid);
  EXPECT_EQ(detect_package_kind({}), PackageKind::invalid);
}

TEST(WindowsInstaller, ArgumentQuotingRules) {
  const std::pair<const char*, const char*> nsis[] = {
      {"--minimized", "--minimized"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"/x", "\"/x\""},
      {"a\"b", "a\\\"b"},
      {"a\\\"b", "a\\\\\\\"b"},
      {"C:\\dir with space\\", "\"C:\\dir with space\\\\\""},
      {"C:\\dir\\", "C:\\dir\\"},
  };
  for (const auto& [in, out] : nsis) EXPECT_EQ(nsis_quote(in), out) << in;

  const std::pair<const char*, const char*> msi[] = {
      {"--minimized", "--minimized"},
      {"", "\"\"\"\""},
      {"a b", "\"\"a b\"\""},
      {"a\"b", "\"\"a\"\"\"\"b\"\""},
      {"--path=C:\\a b", "--path=\"\"C:\\a b\"\""},
      {"-x=y", "-x=y"},
  };
  for (const auto& [in, out] : msi) EXPECT_EQ(msi_escape(in), out) << in;
}

TEST(WindowsInstaller, LaunchParameters) {
  auto nsis = nsis_launch("C:\\t\\Kelnir Ostrel-1.0.38-installer.exe", {"--minimized", "a b"});
  // Fixed flags come first, then /ARGS, then each argument through nsis_quote.
  EXPECT_EQ(nsis.parameters, (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "--minimized", "\"a b\""}));

  // The package path is quoted: msiexec splits an unquoted one at spaces.
  auto msi = msi_launch("C:\\t\\Kelnir Ostrel.msi", {"--minimized", "a b"}, std::string("C:\\Windows"));
  EXPECT_EQ(msi.file.string(), "C:\\Windows\\System32\\msiexec.exe");
  // All arguments are joined with spaces into one quoted LAUNCHAPPARGS value.
  EXPECT_EQ(msi.parameters,
            (std::vector<std::string>{"/i", "\"C:\\t\\Kelnir Ostrel.msi\"", "/passive", "/promptrestart",
                                      "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"--minimized \"\"a b\"\"\""}));
  // Without a system root, msiexec is named bare.
  EXPECT_EQ(msi_launch("p.msi", {}, std::nullopt).file.string(), "msiexec.exe");
}

// Records every launch, refused ones included, so counts show how far each install got.
class RecordingLauncher final : public InstallerLauncher {
 public:
  shell::Status open(const InstallerLaunch& launch) override {
    launches.push_back(launch);
    if (refuse) return shell::fail("The system cannot find the file specified.");
    return {};
  }
  std::vector<InstallerLaunch> launches;
  bool refuse = false;
};

TEST(WindowsInstaller, InstallStepWritesLaunchesAndEnds) {
  const auto temp = testing::make_temp_dir("kelnir-windows-step");
  auto launcher = std::make_shared<RecordingLauncher>();
  std::vector<std::string> order;
  WindowsInstallOptions options;
  options.launcher = launcher;
  // The local server stops only once the installer has started.
  options.cleanup_before_exit = [&order, launcher] {
    // Records how many launches had happened when cleanup ran, which proves cleanup follows the
    // launch.
    order.push_back("cleanup after " + std::to_string(launcher->launches.size()) + " launch");
  };
  options.end_process = [&order](int code) { order.push_back("end " + std::to_string(code)); };
  options.systemroot = "C:\\Windows";
  options.temp_dir = temp;
  auto step = make_windows_install_step(options);
  const InstallRequest request{"Kelnir Ostrel", "1.0.38", {"--minimized"}};
  // The step takes the verified package's file.
  const auto packages = testing::make_temp_dir("kelnir-windows-packages");
  int package_count = 0;
  // Writes each package to a new numbered file, so no install sees an earlier one's file.
  auto file_of = [&](const std::vector<std::uint8_t>& package) {
    const auto file = packages / ("package-" + std::to_string(package_count++));
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
    return file;
  };

  auto exe = bytes({'M', 'Z', 1, 2, 3});
  ASSERT_TRUE(step->install(file_of(exe), request).has_value());
  ASSERT_EQ(launcher->launches.size(), 1u);
  const auto installer = launcher->launches[0].file;
  EXPECT_EQ(installer.filename(), "Kelnir Ostrel-1.0.38-installer.exe");
  EXPECT_TRUE(installer.parent_path().filename().string().starts_with("Kelnir Ostrel-1.0.38-updater-"));
  // The folder name is the prefix plus a six-character suffix.
  EXPECT_EQ(installer.parent_path().filename().string().size(),
            std::string("Kelnir Ostrel-1.0.38-updater-").size() + 6);
  EXPECT_EQ(testing::read_file(installer), std::string(exe.begin(), exe.end()));
  // Exactly one cleanup, after the launch, then the process end with code 0.
  EXPECT_EQ(order, (std::vector<std::string>{"cleanup after 1 launch", "end 0"}));

  auto msi = bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0});
  ASSERT_TRUE(step->install(file_of(msi), request).has_value());
  EXPECT_EQ(launcher->launches[1].file.string(), "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_TRUE(launcher->launches[1].parameters[1].starts_with("\""));
  EXPECT_TRUE(launcher->launches[1].parameters[1].ends_with("Kelnir Ostrel-1.0.38-installer.msi\""));

  // The ".MSI" entry is picked despite its upper-case extension, the readme is skipped, and the
  // extracted file goes to msiexec.
  ASSERT_TRUE(step->install(file_of(zip_of({{"readme.txt", "hi"}, {"setup.MSI", "msi bytes"}})), request).has_value());
  EXPECT_EQ(launcher->launches[2].file.string(), "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_TRUE(launcher->launches[2].parameters[1].ends_with("setup.MSI\""));

  struct Refusal {
    std::vector<std::uint8_t> package;
    std::string error;
  };
  const Refusal refusals[] = {
      {bytes({'#', '!', '/', 'b'}), "invalid updater binary format"},
      {zip_of({{"readme.txt", "no installer here"}}), "binary for the current target not found in the archive"},
      {zip_of({{"../escape.exe", "outside"}}), "archive entry ../escape.exe leaves the extraction folder"},
  };
  for (const auto& r : refusals) {
    auto refused = step->install(file_of(r.package), request);
    ASSERT_FALSE(refused.has_value()) << r.error;
    EXPECT_EQ(refused.error(), r.error);
  }
  // Still three launches: no refused package reached the launcher.
  EXPECT_EQ(launcher->launches.size(), 3u);
  // The "../escape.exe" entry left nothing above the temp folder.
  EXPECT_FALSE(std::filesystem::exists(temp.parent_path() / "escape.exe"));

  // An installer that did not start ends nothing: the program and its
  // server go on.
  launcher->refuse = true;
  order.clear();
  // The launcher's error comes back unchanged, and neither cleanup nor end runs.
  auto failed = step->install(file_of(exe), request);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "The system cannot find the file specified.");
  EXPECT_TRUE(order.empty());
  std::filesystem::remove_all(temp);
  std::filesystem::remove_all(packages);
}

}  // namespace
}  // namespace kelnir::updater
