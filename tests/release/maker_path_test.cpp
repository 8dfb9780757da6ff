// The maker's path as README.md tells it: an app (a small stand-in for what
// `create-next-app` and `next build` leave, made here without any network),
// packed with the README's own pack steps, run twice; shipped with
// `scripts/package --bundle`; installed into a private folder with private
// XDG folders; started from its menu entry's program on a PATH without
// Node.js. The release must carry the maker's bundle, not the build's demo,
// the desktop must know the program as the kelnir: handler, and a second
// install while it runs must be refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../updater/test_support.hpp"
#include "release_support.hpp"

namespace kelnir::release_testing {
namespace {

namespace fs = std::filesystem;
namespace t = kelnir::updater::testing;
using namespace std::chrono_literals;

constexpr const char* kIdentifier = "example.kelnir.ostrel";
// Start-up on a loaded machine: the window, WebKit's processes and the server.
constexpr auto kStartWait = 120s;

// The app's server as `next build` makes it for output: 'standalone': it
// listens where the program says, answers the health route and the login
// page, serves the static files copied beside it, and notes every request.
constexpr const char* kServerJs = R"JS(// fixture app: stands in for the Next.js standalone server
const fs = require('fs');
const http = require('http');
const path = require('path');
http.createServer((req, res) => {
  console.log(req.method + ' ' + req.url);
  const url = new URL(req.url, 'http://localhost');
  if (url.pathname === '/api/desktop-health') {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    return res.end('{"ok":true}');
  }
  if (url.pathname === '/login') {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    return res.end('<!doctype html><title>Fixture</title><script src="/_next/static/chunks/main.js"></script>' +
                   '<form><input name="username"><input name="password" type="password"></form>');
  }
  if (url.pathname.startsWith('/_next/static/')) {
    const file = path.join(__dirname, '.next/static', url.pathname.slice('/_next/static/'.length));
    if (file.startsWith(path.join(__dirname, '.next/static/')) && fs.existsSync(file)) {
      res.writeHead(200);
      return res.end(fs.readFileSync(file));
    }
  }
  res.writeHead(404);
  res.end();
}).listen(Number(process.env.PORT), process.env.HOSTNAME);
)JS";

// The lines of README.md's pack steps after `npm run build`: the indented
// block that starts with it.
std::vector<std::string> readme_pack_steps() {
  std::ifstream readme(KELNIR_README);
  std::vector<std::string> steps;
  bool in_block = false;
  for (std::string line; std::getline(readme, line);) {
    if (!in_block) {
      in_block = line.starts_with("    npm run build");
      continue;
    }
    if (!line.starts_with("    ")) break;
    steps.push_back(line.substr(4));
  }
  return steps;
}

class MakerPath : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    dir_ = t::make_temp_dir("kelnir-maker");
    home_ = dir_ / "home";
    app_ = dir_ / "my-app";
    prefix_ = home_ / "opt" / "kelnir-ostrel";
    data_ = home_ / "data";
    fs::create_directories(home_ / "runtime");
    fs::permissions(home_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  }

  void TearDown() override {
    if (dir_.empty()) return;
    for (pid_t pid : processes_mentioning(home_.string())) ::kill(pid, SIGKILL);
    if (program_ > 0) ::waitpid(program_, nullptr, 0);
    wait_for([&] { return processes_mentioning(home_.string()).empty(); }, 10s);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // What `npm run build` leaves of an app without fonts or images (so with
  // no .next/static/media): the standalone server and the static files.
  void build_app() {
    fs::create_directories(app_ / ".next/standalone/node_modules/next");
    fs::create_directories(app_ / ".next/standalone/.next/server");
    fs::create_directories(app_ / ".next/static/chunks");
    fs::create_directories(app_ / ".next/static/fixture-build");
    fs::create_directories(app_ / "public");
    t::write_file(app_ / ".next/standalone/server.js", kServerJs);
    t::write_file(app_ / ".next/standalone/package.json", "{\"name\":\"my-app\",\"private\":true}\n");
    t::write_file(app_ / ".next/standalone/node_modules/next/package.json", "{\"name\":\"next\"}\n");
    t::write_file(app_ / ".next/standalone/.next/BUILD_ID", "fixture-build");
    t::write_file(app_ / ".next/static/chunks/main.js", "window.fixture = true;\n");
    t::write_file(app_ / ".next/static/fixture-build/_buildManifest.js", "self.__BUILD_MANIFEST = {};\n");
    t::write_file(app_ / "public/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n");
  }

  // The private desktop of the test's user: home, XDG folders, no Node.js.
  std::vector<std::string> user_env() const {
    return {"env",
            "-u",
            "XDG_CURRENT_DESKTOP",
            "-u",
            "DESKTOP_SESSION",
            "HOME=" + home_.string(),
            "XDG_DATA_HOME=" + data_.string(),
            "XDG_CONFIG_HOME=" + (home_ / "config").string(),
            "XDG_RUNTIME_DIR=" + (home_ / "runtime").string(),
            "PATH=" + path_};
  }
  int run_as_user(std::vector<std::string> argv, const fs::path& log) const {
    std::vector<std::string> full = user_env();
    full.insert(full.end(), argv.begin(), argv.end());
    return t::run_program(full, log);
  }

  void start_program(const std::string& program) {
    std::vector<std::string> argv = user_env();
    argv.push_back(program);
    program_ = ::fork();
    if (program_ == 0) {
      const int log = ::open((home_ / "program.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (log >= 0) {
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
      }
      std::vector<char*> raw;
      for (auto& arg : argv) raw.push_back(arg.data());
      raw.push_back(nullptr);
      ::execvp(raw[0], raw.data());
      ::_exit(127);
    }
    ASSERT_GT(program_, 0);
  }

  fs::path server_log() const { return data_ / kIdentifier / "logs" / "sidecar-stdout.log"; }
  std::string diagnostics() const {
    return "program output:\n" + t::read_file(home_ / "program.log") + "server output:\n" + t::read_file(server_log()) +
           "server errors:\n" + t::read_file(data_ / kIdentifier / "logs" / "sidecar-stderr.log");
  }

  fs::path dir_, home_, app_, prefix_, data_;
  std::string path_;
  pid_t program_ = -1;
};

TEST_F(MakerPath, TheMakersAppIsShippedInstalledAsTheKelnirHandlerAndNotReplacedWhileItRuns) {
  path_ = path_without_node(dir_ / "path");

  // Build, then the README's pack steps, twice as a maker may run them.
  build_app();
  const auto steps = readme_pack_steps();
  ASSERT_FALSE(steps.empty()) << "README.md has no pack steps after `npm run build`";
  std::string script = "set -e\n";
  for (const auto& step : steps) script += step + "\n";
  for (int run = 1; run <= 2; ++run) {
    const fs::path log = dir_ / ("pack-" + std::to_string(run) + ".log");
    ASSERT_EQ(t::run_program({"env", "-C", app_.string(), "bash", "-c", script}, log), 0)
        << script << t::read_file(log);
  }
  const fs::path bundle = app_ / "standalone.tar.gz";
  ASSERT_TRUE(fs::exists(bundle)) << script;
  const fs::path listing_log = dir_ / "listing.log";
  ASSERT_EQ(t::run_program({"tar", "-tzf", bundle.string()}, listing_log), 0);
  const std::string listing = t::read_file(listing_log);
  EXPECT_EQ(listing.find("static/static"), std::string::npos) << "the second pack nested the static files";
  EXPECT_EQ(listing.find("public/public"), std::string::npos) << listing;
  EXPECT_NE(listing.find("./.next/static/chunks/main.js\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("./.next/static/media/\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("./public/logo.svg\n"), std::string::npos) << listing;

  // The release carries this bundle, whatever lies in the build's bin/.
  const fs::path out = dir_ / "release";
  const fs::path package_log = dir_ / "package.log";
  ASSERT_EQ(run_package({KELNIR_BUILD_DIR, out, "https://releases.example/kelnir", {}, {}, {}, bundle}, package_log), 0)
      << t::read_file(package_log);
  const std::string digest = sha256_hex(bundle);
  EXPECT_NE(t::read_file(package_log).find("SHA-256 " + digest), std::string::npos) << t::read_file(package_log);
  fs::path installer;
  for (const auto& entry : fs::directory_iterator(out))
    if (entry.path().filename().string().ends_with("-installer")) installer = entry.path();
  ASSERT_FALSE(installer.empty());

  const fs::path install_log = dir_ / "install.log";
  ASSERT_EQ(run_as_user({installer.string(), "--prefix", prefix_.string()}, install_log), 0)
      << t::read_file(install_log);
  EXPECT_EQ(sha256_hex(prefix_ / "standalone.tar.gz"), digest) << "the installation holds another bundle";

  // The menu entry starts the installed program by its absolute path.
  const std::string entry = t::read_file(data_ / "applications" / (std::string(kIdentifier) + ".desktop"));
  const std::string exec_line = "\nExec=\"" + (prefix_ / "kelnir-ostrel").string() + "\" %u\n";
  EXPECT_NE(entry.find(exec_line), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=" + (prefix_ / (std::string(kIdentifier) + ".png")).string() + "\n"), std::string::npos)
      << entry;
  EXPECT_TRUE(fs::exists(prefix_ / (std::string(kIdentifier) + ".png")));
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/kelnir;\n"), std::string::npos) << entry;
  const fs::path query_log = dir_ / "query.log";
  ASSERT_EQ(run_as_user({"xdg-mime", "query", "default", "x-scheme-handler/kelnir"}, query_log), 0);
  EXPECT_EQ(t::read_file(query_log), std::string(kIdentifier) + ".desktop\n");

  // The program serves the maker's app with the installation's Node.js.
  start_program((prefix_ / "kelnir-ostrel").string());
  ASSERT_TRUE(wait_for([&] { return t::read_file(server_log()).find("GET /login?desktop=1") != std::string::npos; },
                       kStartWait))
      << "the window never asked the app for its login page\n"
      << diagnostics();
  EXPECT_EQ(t::read_file(home_ / "config" / kIdentifier / "standalone" / "server.js"), kServerJs);
  std::vector<std::string> servers;
  for (pid_t pid : processes_mentioning((home_ / "config").string())) {
    std::error_code ec;
    servers.push_back(fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec).string());
  }
  EXPECT_EQ(servers, std::vector<std::string>{(prefix_ / bundled_node_path()).string()});

  // A kelnir: link finds its handler (before: "Operation not supported"); the
  // later launch it makes hands over to the running program and ends.
  const fs::path open_log = dir_ / "open.log";
  EXPECT_EQ(run_as_user({"timeout", "60", "gio", "open", "kelnir://open?id=7"}, open_log), 0) << t::read_file(open_log);

  // A second install while the program runs changes nothing.
  const std::string marker_before = t::read_file(prefix_ / ".kelnir-ostrel-installation");
  EXPECT_NE(run_as_user({installer.string()}, install_log), 0);
  EXPECT_NE(t::read_file(install_log).find("the program is running from " + prefix_.string()), std::string::npos)
      << t::read_file(install_log);
  EXPECT_TRUE(process_running(program_));
  EXPECT_EQ(t::read_file(prefix_ / ".kelnir-ostrel-installation"), marker_before);
  EXPECT_EQ(sha256_hex(prefix_ / "standalone.tar.gz"), digest);

  ASSERT_EQ(::kill(program_, SIGTERM), 0);
  EXPECT_TRUE(wait_for(
      [&] {
        int status = 0;
        if (::waitpid(program_, &status, WNOHANG) != program_) return false;
        program_ = -1;
        return true;
      },
      20s))
      << "the program did not end\n"
      << diagnostics();
}

}  // namespace
}  // namespace kelnir::release_testing
