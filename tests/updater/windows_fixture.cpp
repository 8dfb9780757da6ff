/*
 * Reaches what a preparation script left for the Windows tests through environment variables:
 * KELNIR_TEST_FIXTURES names the folder, and there is one port variable per server. A server's
 * routes are changed by replacing its routes file in that folder, and the requests it received are
 * read back from its log file there.
 */
#include "windows_fixture.hpp"

#include <windows.h>

#include <cstdlib>
#include <sstream>

#include "test_files.hpp"

namespace kelnir::updater::testing {

std::filesystem::path fixture_dir() {
  const wchar_t* dir = _wgetenv(L"KELNIR_TEST_FIXTURES");
  return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

int fixture_port(const std::string& server) {
  // Any name other than "trusted" selects the stranger's port. An unset variable gives 0.
  const std::string name = server == "trusted" ? "KELNIR_TEST_TRUSTED_PORT" : "KELNIR_TEST_STRANGER_PORT";
  const char* port = std::getenv(name.c_str());
  return port ? std::atoi(port) : 0;
}

std::string fixture_url(const std::string& server, const std::string& path) {
  return "https://localhost:" + std::to_string(fixture_port(server)) + path;
}

void set_fixture_routes(const std::string& server, const nlohmann::json& routes) {
  // Written whole under another name, then put in place: the server never
  // reads a half-written file.
  const auto file = fixture_dir() / (server + ".routes.json");
  const auto next = fixture_dir() / (server + ".routes.json.new");
  write_file(next, routes.dump());
  ::MoveFileExW(next.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::vector<std::string> fixture_requests(const std::string& server) {
  std::istringstream in(read_file(fixture_dir() / (server + ".log")));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace kelnir::updater::testing
