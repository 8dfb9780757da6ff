/*
 * Builds the ordered JSON settings for the deep-link and updater facilities, with the keys in the
 * order they are set.
 */
#include "plugin_settings.hpp"

#include <string>

namespace kelnir::config {

shell::PluginSettings plugin_settings(std::string_view deep_link_scheme, std::string_view update_endpoint,
                                      std::string_view update_pubkey) {
  using json = nlohmann::ordered_json;
  json settings = json::object();

  json desktop = json::object();
  // The result is
  // {"deep-link":{"desktop":{"schemes":[scheme]}},"updater":{"endpoints":[endpoint],"pubkey":key}},
  // with exactly one scheme and one endpoint.
  desktop["schemes"] = json::array({std::string(deep_link_scheme)});
  json deep_link = json::object();
  deep_link["desktop"] = std::move(desktop);
  settings["deep-link"] = std::move(deep_link);

  json updater = json::object();
  updater["endpoints"] = json::array({std::string(update_endpoint)});
  updater["pubkey"] = std::string(update_pubkey);
  settings["updater"] = std::move(updater);
  return settings;
}

}  // namespace kelnir::config
