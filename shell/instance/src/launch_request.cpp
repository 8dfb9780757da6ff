/*
 * Converts between LaunchRequest and its JSON text, and claims the instance for this process.
 * Encoding goes through the C writer instance_claim_request, so these bytes match what the C
 * launcher sends; decoding parses with nlohmann::json. acquire_for resolves the instance folder
 * first, then acquires with this process's own command line and working folder.
 */
#include "launch_request.hpp"

#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <nlohmann/json.hpp>

#include "instance_claim.h"

namespace shell {
namespace detail {

std::string encode_launch_request(const LaunchRequest& request) {
  std::vector<const char*> args;
  for (const auto& arg : request.args) args.push_back(arg.c_str());
  std::size_t length = 0;
  std::unique_ptr<char, decltype(&std::free)> text(
      instance_claim_request(args.data(), args.size(), request.cwd.c_str(), &length), &std::free);
  // The C writer returns NULL only when out of memory, which becomes std::bad_alloc here.
  if (!text) throw std::bad_alloc();
  return std::string(text.get(), length);
}

std::optional<LaunchRequest> decode_launch_request(const std::string& text) {
  try {
    auto j = nlohmann::json::parse(text);
    LaunchRequest request;
    // A missing key or a wrong type throws a json exception, so the result is nullopt; other keys
    // are ignored.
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
