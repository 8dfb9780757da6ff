#include "launch_request.hpp"

#include <nlohmann/json.hpp>

namespace shell {
namespace detail {

std::string encode_launch_request(const LaunchRequest& request) {
  return nlohmann::json{{"args", request.args}, {"cwd", request.cwd}}.dump();
}

std::optional<LaunchRequest> decode_launch_request(const std::string& text) {
  try {
    auto j = nlohmann::json::parse(text);
    LaunchRequest request;
    request.args = j.at("args").get<std::vector<std::string>>();
    request.cwd = j.at("cwd").get<std::string>();
    return request;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace detail

Result<std::variant<std::unique_ptr<SingleInstanceLock>, SingleInstanceLock::HandedOver>>
SingleInstanceLock::acquire_for(std::string identifier) {
  if (identifier.empty()) identifier = "shell";
  auto folder = instance_folder(identifier);
  if (!folder) return fail(folder.error());
  return acquire(*folder, identifier, own_launch_request());
}

}  // namespace shell
