#pragma once
#include <string_view>

#include "shell/context.hpp"

namespace kelnir::config {

// Settings for the two facilities that need any: the deep-link scheme and the
// update endpoint with the key that update packages must be signed with.
shell::PluginSettings plugin_settings(std::string_view deep_link_scheme, std::string_view update_endpoint,
                                      std::string_view update_pubkey);

}  // namespace kelnir::config
