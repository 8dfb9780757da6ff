/*
 * Defines the one compiled-in Constants record that builtin_constants returns by reference; as a
 * function-local static constexpr it exists once per process, so the reference stays valid. The
 * version comes from KELNIR_APP_VERSION, which the build must define, and the identifier from the
 * C header shared with the launcher.
 */
#include "constants.hpp"

#include "identifier.h"

#ifndef KELNIR_APP_VERSION
#error "KELNIR_APP_VERSION must be defined by the build (the project version)"
#endif

namespace kelnir::config {

const Constants& builtin_constants() {
  // Designated initialisers must follow the member order of Constants.
  static constexpr Constants constants{
      .product_name = "Kelnir Ostrel",
      .version = KELNIR_APP_VERSION,
      .identifier = KELNIR_IDENTIFIER,
      .publisher = "Kelnir Health Systems Ltd.",
      .description = "Kelnir Ostrel Desktop Application",
      .package_name = "kelnir-ostrel",
      .dev_url = "http://127.0.0.1:3009/",
      .frontend_folder = "frontend",
      .csp_domains = {.service = "kelnir.example",
                      .container = "containers-cloud.example",
                      .sync = "sync-service.example"},
      .deep_link_scheme = "kelnir",
      .update_endpoint = "https://updates.kelnir.example/updates",
      // Update packages are signed with the matching secret key, which is
      // kept off this repository by whoever publishes releases.
      .update_pubkey =
          "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjA5QjcyMUY0QzE0OTYxRQpSV1Fl"
          "bGhSTUgzS2JzTjB4aEJvTmxzVnRsT1RWdEpNVk02eGVpZmdkSHY0Vzg3a1dJWWxpV3pwQwo=",
  };
  return constants;
}

}  // namespace kelnir::config
