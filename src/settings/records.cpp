/*
 * Maps deployment modes to their names and back, and builds the default settings and installation
 * ids. MODE_NAMES is indexed by the enum's value, so its order must follow the declaration of
 * DeploymentMode.
 */
#include "settings/records.hpp"

#include <array>

#include <fmt/format.h>

namespace kelnir::settings {
namespace {

constexpr std::array<std::string_view, 4> MODE_NAMES = {"standalone", "lan_client", "lan_hub", "web_only"};

// Whole nanoseconds since the Unix epoch, 0 for a clock before 1970.
std::uint64_t nanos_since_epoch(std::chrono::system_clock::time_point reading) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(reading.time_since_epoch()).count();
  // A negative count, from a clock before 1970, becomes 0 instead of wrapping to a huge unsigned
  // value.
  return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

}  // namespace

// at() throws std::out_of_range for a value outside the four enumerators instead of reading past
// the array.
std::string_view deployment_mode_name(DeploymentMode mode) { return MODE_NAMES.at(static_cast<std::size_t>(mode)); }

std::optional<DeploymentMode> deployment_mode_variant_from_name(std::string_view name) {
  for (std::size_t i = 0; i < MODE_NAMES.size(); ++i) {
    if (MODE_NAMES[i] == name) return static_cast<DeploymentMode>(i);
  }
  return std::nullopt;
}

std::string unknown_variant_text(std::string_view name) {
  return fmt::format("unknown variant `{}`, expected one of `{}`, `{}`, `{}`, `{}`", name, MODE_NAMES[0], MODE_NAMES[1],
                     MODE_NAMES[2], MODE_NAMES[3]);
}

std::string format_client_id(std::chrono::system_clock::time_point millis_reading,
                             std::chrono::system_clock::time_point nanos_reading) {
  // The system clock counts signed 64-bit nanoseconds, so both values fit.
  const std::uint64_t millis = nanos_since_epoch(millis_reading) / 1'000'000;
  const std::uint64_t nanos = nanos_since_epoch(nanos_reading);
  // Readings 2,000,000 ns and 255 ns after the epoch give "shell-2-ff".
  return fmt::format("{}-{}-{:x}", CLIENT_ID_PREFIX, millis, nanos);
}

std::string generate_client_id() {
  // Two separate clock readings, as format_client_id expects.
  const auto first = std::chrono::system_clock::now();
  const auto second = std::chrono::system_clock::now();
  return format_client_id(first, second);
}

std::string default_cloud_api_url() { return std::string(DEFAULT_CLOUD_API_URL); }

AppConfig default_app_config() {
  AppConfig config;
  config.api_url = std::string(DEFAULT_API_URL);
  config.cloud_api_url = default_cloud_api_url();
  // Fields not set here keep their member defaults.
  config.client_id = generate_client_id();
  return config;
}

}  // namespace kelnir::settings
