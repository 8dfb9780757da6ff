// The updater fixtures on the build machine: openssl makes a throwaway CA and
// the server's certificate, minisign the keys and signatures, and each
// UpdateServer is a Node.js HTTPS server of its own on 127.0.0.1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "test_support.hpp"

// Passed to every spawn so each child inherits this process's environment.
extern char** environ;

namespace kelnir::updater::testing {
namespace {

// The pointers point into the strings of `args`, so `args` must outlive the result and stay
// unchanged; the trailing nullptr ends the list as exec-style argv requires.
std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Lives as a function-local static, so the fixture folder is removed at program exit; an empty
// path means nothing was made, and removal errors are ignored.
struct FixtureHolder {
  Fixtures fixtures;
  ~FixtureHolder() {
    std::error_code ignored;
    if (!fixtures.dir.empty()) std::filesystem::remove_all(fixtures.dir, ignored);
  }
};

void make_ca(const std::filesystem::path& dir, const std::string& name) {
  const auto log = dir / "openssl.log";
  ASSERT_EQ(run_program({"openssl",
                         "req",
                         "-x509",
                         "-newkey",
                         "ec",
                         "-pkeyopt",
                         "ec_paramgen_curve:prime256v1",
                         "-nodes",
                         "-keyout",
                         (dir / (name + ".key")).string(),
                         "-out",
                         (dir / (name + ".pem")).string(),
                         "-days",
                         "2",
                         "-subj",
                         "/CN=Kelnir Updater Test " + name,
                         "-addext",
                         "basicConstraints=critical,CA:TRUE",
                         "-addext",
                         "keyUsage=critical,keyCertSign,cRLSign"},
                        log),
            0)
      << read_file(log);
}

Fixtures build_fixtures() {
  Fixtures f;
  f.dir = make_temp_dir("kelnir-updater-fixtures");
  const auto log = f.dir / "tools.log";
  make_ca(f.dir, "ca");
  make_ca(f.dir, "other-ca");
  f.ca_file = f.dir / "ca.pem";
  f.other_ca_file = f.dir / "other-ca.pem";
  f.server_key = f.dir / "server.key";
  f.server_cert = f.dir / "server.pem";
  write_file(f.dir / "server.ext",
             "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
             "extendedKeyUsage=serverAuth\n");
  EXPECT_EQ(
      run_program({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                   f.server_key.string(), "-out", (f.dir / "server.csr").string(), "-subj", "/CN=127.0.0.1"},
                  log),
      0)
      << read_file(log);
  EXPECT_EQ(run_program({"openssl", "x509", "-req", "-in", (f.dir / "server.csr").string(), "-CA", f.ca_file->string(),
                         "-CAkey", (f.dir / "ca.key").string(), "-CAcreateserial", "-out", f.server_cert.string(),
                         "-days", "2", "-extfile", (f.dir / "server.ext").string()},
                        log),
            0)
      << read_file(log);
  for (const char* name : {"update", "other"}) {
    const auto pub = f.dir / (std::string(name) + ".pub");
    const auto sec = f.dir / (std::string(name) + ".key");
    // -W leaves the secret key without a password, so minisign asks nothing.
    EXPECT_EQ(run_program({"minisign", "-G", "-W", "-p", pub.string(), "-s", sec.string()}, log), 0) << read_file(log);
    (std::string(name) == "update" ? f.secret_key : f.other_secret_key) = sec;
    (std::string(name) == "update" ? f.pubkey_base64 : f.other_pubkey_base64) = base64(read_file(pub));
  }
  return f;
}

}  // namespace

// Runs a program found through PATH with stdin on /dev/null and stdout and stderr appended to
// `log`, and returns its exit code, or -1 when it could not be started or did not exit normally,
// for example after being killed by a signal.
int run_program(const std::vector<std::string>& argv_in, const std::filesystem::path& log) {
  auto args = argv_in;
  auto argv = argv_of(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Must follow the open of fd 1, so stderr goes to the same log file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  // A wait interrupted by a signal is retried; any other error leaves status at zero.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool under_wine() { return false; }

const Fixtures& fixtures() {
  // Built once, on the first call.
  static FixtureHolder holder{build_fixtures()};
  return holder.fixtures;
}

// Writes file.minisig beside `file` (legacy format with -l) and returns the base64 of its text;
// minisign's output goes to file.sign.log.
std::string sign(const std::filesystem::path& file, bool legacy, bool other_key) {
  const auto& f = fixtures();
  const auto sig = file.string() + ".minisig";
  std::vector<std::string> args{"minisign", "-S"};
  if (legacy) args.push_back("-l");
  const auto key = other_key ? f.other_secret_key : f.secret_key;
  args.insert(args.end(), {"-s", key.string(), "-m", file.string(), "-x", sig, "-t", "kelnir test package"});
  const auto log = file.string() + ".sign.log";
  EXPECT_EQ(run_program(args, log), 0) << read_file(log);
  return base64(read_file(sig));
}

// routes.json and an empty requests.log exist before node starts. Node gets the server key,
// certificate, routes file and request log, and writes its port as its first stdout line.
UpdateServer::UpdateServer() : dir_(make_temp_dir("kelnir-update-server")) {
  const auto& f = fixtures();
  set_routes(nlohmann::json::object());
  write_file(dir_ / "requests.log", "");
  int out[2];
  // With O_CLOEXEC the child keeps only the copy of the write end made on its stdout, so once the
  // parent closes its own write end, read returns end-of-file if node exits.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  std::vector<std::string> args{
      "/usr/bin/node",        KELNIR_UPDATE_SERVER_JS,         f.server_key.string(),
      f.server_cert.string(), (dir_ / "routes.json").string(), (dir_ / "requests.log").string()};
  auto argv = argv_of(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    ADD_FAILURE() << "node could not be started";
    return;
  }
  pid_ = pid;
  std::string line;
  pollfd p{out[0], POLLIN, 0};
  // Reads until a newline arrives, waiting at most 20 seconds per poll, and stops on timeout,
  // end-of-file or error.
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, 20000) > 0) {
    char buffer[64];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  // atoi stops at the newline: "43127\n" gives 43127; no output gives 0, which is reported as a
  // failure.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) ADD_FAILURE() << "the update server did not report its port";
}

UpdateServer::~UpdateServer() {
  // Only a started server is signalled and then reaped.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void UpdateServer::set_routes(const nlohmann::json& routes) {
  // Written whole under another name, then renamed: the server never reads a
  // half-written file.
  write_file(dir_ / "routes.json.new", routes.dump());
  std::filesystem::rename(dir_ / "routes.json.new", dir_ / "routes.json");
}

std::string UpdateServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

// Rereads the log on every call and returns one entry per line written by the server.
std::vector<std::string> UpdateServer::requests() const {
  std::vector<std::string> lines;
  std::istringstream in(read_file(dir_ / "requests.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace kelnir::updater::testing
