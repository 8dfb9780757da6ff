// The program's executable as shipped, built for the self-update test with
// two test-only changes to the definition it builds: the version it reports
// is KELNIR_TEST_PROGRAM_VERSION, and the update endpoint and public key come
// from KELNIR_TEST_UPDATE_ENDPOINT and KELNIR_TEST_UPDATE_PUBKEY. Every
// version of it is this one source with another define.
#include <cstdlib>
#include <optional>
#include <string>

#include "config/app_context.hpp"
#include "config/semantic_version.hpp"
#include "executable_main.hpp"

#ifndef KELNIR_TEST_PROGRAM_VERSION
#error "KELNIR_TEST_PROGRAM_VERSION must name the version this build reports"
#endif

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

shell::Result<shell::AppContext> versioned_context(shell::EmbeddedAssets assets) {
  auto context = kelnir::config::create_app_context(std::move(assets));
  if (!context) return context;
  auto version = kelnir::config::parse_semantic_version(KELNIR_TEST_PROGRAM_VERSION);
  if (!version) return shell::fail(version.error());
  context->identity.version = KELNIR_TEST_PROGRAM_VERSION;
  context->identity.package_version = *version;
  auto& updater = context->plugin_settings["updater"];
  if (auto endpoint = env("KELNIR_TEST_UPDATE_ENDPOINT")) updater["endpoints"] = nlohmann::ordered_json::array({*endpoint});
  if (auto pubkey = env("KELNIR_TEST_UPDATE_PUBKEY")) updater["pubkey"] = *pubkey;
  return context;
}

}  // namespace

int main() { return kelnir::executable_main(versioned_context); }
