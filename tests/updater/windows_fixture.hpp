#pragma once
// Windows tests: what windows_fixture.js prepared on the build machine: its
// folder and the two loopback HTTPS servers.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace kelnir::updater::testing {

std::filesystem::path fixture_dir();
// "trusted" or "stranger": the port of that server.
int fixture_port(const std::string& server);
std::string fixture_url(const std::string& server, const std::string& path);
// Replaces the server's routes (see update_server.js).
void set_fixture_routes(const std::string& server, const nlohmann::json& routes);
// "path accept" lines of the requests the server received.
std::vector<std::string> fixture_requests(const std::string& server);

}  // namespace kelnir::updater::testing
