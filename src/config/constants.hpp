#pragma once
// The compiled-in values from which the application definition is built.
// Kept in one record so a test can build a definition from altered values.
#include <optional>
#include <string_view>

namespace kelnir::config {

// Internet domains the pages may connect to (and the first may be framed).
struct CspDomains {
  std::string_view service;    // the maker's service domain
  std::string_view container;  // cloud container platform hosting the services
  std::string_view sync;       // hosted offline-synchronisation service
};

struct Constants {
  std::string_view product_name;
  std::optional<std::string_view> version;
  std::string_view identifier;
  std::string_view publisher;
  std::string_view description;
  std::string_view package_name;
  std::string_view dev_url;
  std::string_view frontend_folder;
  CspDomains csp_domains;
  std::string_view deep_link_scheme;
  std::string_view update_endpoint;
  std::string_view update_pubkey;  // Base64 of a minisign public key file
};

const Constants& builtin_constants();

}  // namespace kelnir::config
