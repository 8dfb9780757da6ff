#pragma once
// The program's context as the update tests build it, on Linux and Windows:
// the version this build reports, and the update endpoint and public key
// taken from KELNIR_TEST_UPDATE_ENDPOINT and KELNIR_TEST_UPDATE_PUBKEY.
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "config/app_context.hpp"
#include "config/semantic_version.hpp"

namespace release_test {

// A variable's value; nothing when it is unset or empty.
inline std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

inline shell::Result<shell::AppContext> versioned_context(shell::EmbeddedAssets assets, const char* version) {
  auto context = kelnir::config::create_app_context(std::move(assets));
  if (!context) return context;
  auto parsed = kelnir::config::parse_semantic_version(version);
  if (!parsed) return shell::fail(parsed.error());
  context->identity.version = version;
  context->identity.package_version = *parsed;
  auto& updater = context->plugin_settings["updater"];
  if (auto endpoint = env("KELNIR_TEST_UPDATE_ENDPOINT"))
    updater["endpoints"] = nlohmann::ordered_json::array({*endpoint});
  if (auto pubkey = env("KELNIR_TEST_UPDATE_PUBKEY")) updater["pubkey"] = *pubkey;
  return context;
}

}  // namespace release_test
