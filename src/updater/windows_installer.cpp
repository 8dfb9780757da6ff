/*
 * Installs a verified update package on Windows. The package is read whole and its kind is told
 * from its first bytes. A zip is extracted and the first .exe or .msi at its top level is used;
 * other kinds are written under a fresh folder in the temporary directory. A launch is then built
 * (NSIS switches, or an msiexec command line with quoted program arguments), started through the
 * launcher, and the program is ended with code 0. The quoting helpers and launch builders only
 * build text, and ShellOpenLauncher joins their parameters and calls ShellExecuteW.
 */
#include "updater/windows_installer.hpp"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>

#include "shell/wide_text.hpp"
#endif

#include <archive.h>
#include <archive_entry.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <random>

namespace kelnir::updater {
namespace {

// Lets ArchiveRead free the libarchive reader on every return path of extract_zip.
struct ArchiveReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveRead = std::unique_ptr<archive, ArchiveReadDeleter>;

// A path as UTF-8 text; on Windows `string()` would give the ANSI code page,
// which cannot carry every user's folder name.
std::string path_text(const std::filesystem::path& path) {
#if defined(_WIN32)
  return shell::to_utf8(path.wstring());
#else
  return path.string();
#endif
}

// Draws six characters uniformly from the 62 letters and digits; sizeof alphabet - 2 leaves out
// the terminating NUL, so the top index is 61.
std::string random_suffix() {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
  std::string out;
  for (int i = 0; i < 6; ++i) out += alphabet[pick(random)];
  return out;
}

// Names the folder product-version-updater-suffix, as in "App-1.2.0-updater-a8Kq2Z". It retries up
// to 16 times while the name exists and fails at once on any other error.
shell::Result<std::filesystem::path> make_folder(const std::filesystem::path& temp, const InstallRequest& request) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto folder = temp / fmt::format("{}-{}-updater-{}", request.product_name, request.version, random_suffix());
    std::error_code ec;
    if (std::filesystem::create_directory(folder, ec)) return folder;
    if (ec) return shell::fail(ec.message());
  }
  return shell::fail("could not create a temporary folder");
}

// Truncates any existing file; checking the stream after close catches open, write and close
// failures together.
shell::Status write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return shell::fail(fmt::format("failed to write {}", path_text(path)));
  return {};
}

// Extracts every regular file of the archive into `folder`, refusing entry
// names that would leave it.
shell::Status extract_zip(std::span<const std::uint8_t> bytes, const std::filesystem::path& folder) {
  ArchiveRead reader(archive_read_new());
  if (!reader) return shell::fail("archive reader unavailable");
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return shell::fail(archive_error_string(reader.get()) ? archive_error_string(reader.get()) : "invalid archive");
  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  // Checks each header before its data is read: the name is joined to the folder and normalized.
  // For example, "a/../../x" normalizes to outside the folder, its relative path starts with "..",
  // and extraction stops.
  while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
    const std::filesystem::path name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    const auto target = (folder / name).lexically_normal();
    const auto relative = target.lexically_relative(folder);
    // An absolute name, an empty relative path or one starting with ".." fails the whole
    // extraction; files already written stay on disk.
    if (name.is_absolute() || relative.empty() || *relative.begin() == "..")
      return shell::fail(fmt::format("archive entry {} leaves the extraction folder", path_text(name)));
    if (archive_entry_filetype(entry) == AE_IFDIR) {
      std::error_code ec;
      std::filesystem::create_directories(target, ec);
      if (ec) return shell::fail(ec.message());
      continue;
    }
    // Entries that are neither folders nor regular files, such as links, are skipped without
    // error.
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return shell::fail(ec.message());
    std::vector<std::uint8_t> content;
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int r = ARCHIVE_OK;
    while ((r = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      const auto* begin = static_cast<const std::uint8_t*>(block);
      // An offset beyond the data so far marks a hole, which is zero-filled before the block is
      // appended; for example, 100 bytes of content and offset 4096 first grow to 4096.
      if (static_cast<std::size_t>(offset) > content.size()) content.resize(static_cast<std::size_t>(offset));
      content.insert(content.end(), begin, begin + size);
    }
    // Reading an entry's data must end at ARCHIVE_EOF; a warning or error stops extraction with
    // libarchive's text.
    if (r != ARCHIVE_EOF)
      return shell::fail(archive_error_string(reader.get()) ? archive_error_string(reader.get()) : "invalid archive");
    if (auto ok = write_bytes(target, content); !ok) return ok;
  }
  // The header loop must likewise end at ARCHIVE_EOF; any other status fails with libarchive's
  // text.
  if (status != ARCHIVE_EOF)
    return shell::fail(archive_error_string(reader.get()) ? archive_error_string(reader.get()) : "invalid archive");
  return {};
}

shell::Result<std::vector<std::uint8_t>> read_package(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::error_code ec;
  // Reads the file into one buffer sized by the file system; a short read fails rather than
  // yielding a partial package.
  const auto size = std::filesystem::file_size(file, ec);
  if (!in || ec) return shell::fail(fmt::format("Failed to read the update package file {}", path_text(file)));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (static_cast<std::uint64_t>(in.gcount()) != size)
    return shell::fail(fmt::format("Failed to read the update package file {}", path_text(file)));
  return bytes;
}

// Lowercases byte by byte; it is used for extension comparison, so ".EXE" matches ".exe".
std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class WindowsInstallStep final : public InstallStep {
 public:
  explicit WindowsInstallStep(WindowsInstallOptions options) : options_(std::move(options)) {}

  shell::Status install(const std::filesystem::path& package_file, const InstallRequest& request) override {
    // The package's kind and a zip's entries are read from its bytes: read
    // whole, within the download's size limit.
    auto read = read_package(package_file);
    if (!read) return shell::fail(read.error());
    const std::vector<std::uint8_t>& package = *read;
    // The kind decides the path: zip is extracted, while nsis and msi bytes are written out as the
    // installer. Unrecognized bytes fail before any folder is made.
    const auto kind = detect_package_kind(package);
    if (kind == PackageKind::invalid) return shell::fail("invalid updater binary format");
    auto folder = make_folder(options_.temp_dir, request);
    if (!folder) return shell::fail(folder.error());

    std::filesystem::path installer;
    bool msi = kind == PackageKind::msi;
    if (kind == PackageKind::zip) {
      if (auto ok = extract_zip(package, *folder); !ok) return ok;
      std::error_code ec;
      // Searches only the top level of the extracted folder and takes the first .exe or .msi the
      // iterator yields; installers in subfolders are not found.
      for (const auto& entry : std::filesystem::directory_iterator(*folder, ec)) {
        const auto extension = lower(path_text(entry.path().extension()));
        if (extension == ".exe" || extension == ".msi") {
          installer = entry.path();
          msi = extension == ".msi";
          break;
        }
      }
      if (ec) return shell::fail(ec.message());
      if (installer.empty()) return shell::fail("binary for the current target not found in the archive");
    } else {
      // The extension follows the detected kind; for example, product "App" at version "1.2.0" as
      // msi gives "App-1.2.0-installer.msi".
      installer =
          *folder / fmt::format("{}-{}-installer{}", request.product_name, request.version, msi ? ".msi" : ".exe");
      if (auto ok = write_bytes(installer, package); !ok) return ok;
    }

    // For a zip, msi follows the chosen file's extension, not the archive's kind.
    const auto launch =
        msi ? msi_launch(installer, request.arguments, options_.systemroot) : nsis_launch(installer, request.arguments);
    // If starting fails, the error is returned and the program keeps running; cleanup and
    // end_process run only after a successful start.
    if (auto started = options_.launcher->open(launch); !started) return started;
    if (options_.cleanup_before_exit) options_.cleanup_before_exit();
    options_.end_process(0);
    return {};
  }

 private:
  WindowsInstallOptions options_;
};

}  // namespace

// Tests the prefixes in this order: zip, nsis, then msi. A buffer shorter than a prefix never
// matches it, so an empty buffer is invalid.
PackageKind detect_package_kind(std::span<const std::uint8_t> b) {
  const auto starts = [&b](std::initializer_list<std::uint8_t> prefix) {
    return b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin());
  };
  if (starts({'P', 'K', 3, 4}) || starts({'P', 'K', 5, 6}) || starts({'P', 'K', 7, 8}) ||
      starts({'P', 'K', '0', '0', 'P', 'K', 3, 4}))
    return PackageKind::zip;
  if (starts({'M', 'Z'})) return PackageKind::nsis;
  if (starts({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return PackageKind::msi;
  return PackageKind::invalid;
}

std::string nsis_quote(std::string_view arg) {
  const bool enclose = arg.empty() || arg.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  if (enclose) out += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(enclose ? backslashes * 2 : backslashes, '\\');
  if (enclose) out += '"';
  return out;
}

// Escapes one argument for LAUNCHAPPARGS. An empty argument becomes four quote characters, and one
// without a space or '"' is kept as is. Otherwise each '"' becomes four, and the whole text is
// wrapped in doubled quotes, or only the value for a -name=value argument. For example, a b gives
// ""a b"" and -x=a b gives -x=""a b"".
std::string msi_escape(std::string_view arg) {
  if (arg.empty()) return "\"\"\"\"";
  if (arg.find_first_of(" \"") == std::string_view::npos) return std::string(arg);
  std::string escaped;
  for (char c : arg) {
    if (c == '"') {
      escaped += "\"\"\"\"";
    } else {
      escaped += c;
    }
  }
  const auto equals = escaped.find('=');
  if (escaped.starts_with('-') && equals != std::string::npos)
    return escaped.substr(0, equals) + "=\"\"" + escaped.substr(equals + 1) + "\"\"";
  return "\"\"" + escaped + "\"\"";
}

// Passive mode adds /P /R and quiet mode adds /S /R; any other mode adds no mode switches. /UPDATE
// and /ARGS always follow, then each program argument quoted by nsis_quote, then the extra
// arguments unchanged.
InstallerLaunch nsis_launch(const std::filesystem::path& installer, const std::vector<std::string>& program_arguments,
                            WindowsInstallMode mode, const std::vector<std::string>& extra_arguments) {
  InstallerLaunch launch{installer, {}};
  if (mode == WindowsInstallMode::passive) launch.parameters = {"/P", "/R"};
  if (mode == WindowsInstallMode::quiet) launch.parameters = {"/S", "/R"};
  launch.parameters.push_back("/UPDATE");
  launch.parameters.push_back("/ARGS");
  for (const auto& a : program_arguments) launch.parameters.push_back(nsis_quote(a));
  launch.parameters.insert(launch.parameters.end(), extra_arguments.begin(), extra_arguments.end());
  return launch;
}

InstallerLaunch msi_launch(const std::filesystem::path& package, const std::vector<std::string>& program_arguments,
                           const std::optional<std::string>& systemroot, WindowsInstallMode mode,
                           const std::vector<std::string>& extra_arguments) {
  InstallerLaunch launch;
  // With SYSTEMROOT set, msiexec is named by its full System32 path; otherwise the bare name is
  // left for the system to find.
  launch.file = systemroot ? std::filesystem::path(*systemroot + "\\System32\\msiexec.exe")
                           : std::filesystem::path("msiexec.exe");
  // Quoted: the temporary folder's name holds the product name's space, and
  // msiexec would take the path's first word for the package.
  launch.parameters = {"/i", "\"" + path_text(package) + "\""};
  // Passive gives /passive, quiet gives /quiet, and any other mode gives /qb+.
  launch.parameters.push_back(mode == WindowsInstallMode::passive ? "/passive"
                              : mode == WindowsInstallMode::quiet ? "/quiet"
                                                                  : "/qb+");
  launch.parameters.push_back("/promptrestart");
  launch.parameters.insert(launch.parameters.end(), extra_arguments.begin(), extra_arguments.end());
  launch.parameters.push_back("AUTOLAUNCHAPP=True");
  // Program arguments are joined with spaces after msi_escape and placed inside one quoted value;
  // for example, arguments a and b c give LAUNCHAPPARGS="a ""b c""".
  std::string joined;
  for (std::size_t i = 0; i < program_arguments.size(); ++i)
    joined += (i ? " " : "") + msi_escape(program_arguments[i]);
  launch.parameters.push_back("LAUNCHAPPARGS=\"" + joined + "\"");
  return launch;
}

std::shared_ptr<InstallStep> make_windows_install_step(WindowsInstallOptions options) {
  return std::make_shared<WindowsInstallStep>(std::move(options));
}

#if defined(_WIN32)
namespace {
class ShellOpenLauncher final : public InstallerLauncher {
 public:
  shell::Status open(const InstallerLaunch& launch) override {
    std::string joined;
    // Joins the parameters with single spaces as given; any quoting must already be in them, as
    // nsis_launch and msi_launch provide.
    for (std::size_t i = 0; i < launch.parameters.size(); ++i) joined += (i ? " " : "") + launch.parameters[i];
    const std::wstring parameters = shell::to_wide(joined);
    // ShellExecuteW with "open" and SW_SHOW starts the installer and does not wait for it to
    // finish.
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", launch.file.c_str(), parameters.c_str(), nullptr, SW_SHOW));
    // Above 32 is success; the values up to it are error codes.
    if (result <= 32)
      return shell::fail(fmt::format("failed to start the installer {}: {}", path_text(launch.file),
                                     shell::windows_error_text(static_cast<unsigned long>(result))));
    return {};
  }
};
}  // namespace

std::shared_ptr<InstallerLauncher> make_shell_open_launcher() { return std::make_shared<ShellOpenLauncher>(); }
#endif

}  // namespace kelnir::updater
