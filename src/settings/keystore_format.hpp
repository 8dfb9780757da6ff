#pragma once
// The text form of `KeyStore` (keystore.json) and its strict reader.
#include <string>
#include <string_view>

#include "settings/records.hpp"
#include "shell/result.hpp"

namespace kelnir::settings {

std::string serialize_keystore(const KeyStore& keys);
// The error text describes the fault and its position, never a value.
shell::Result<KeyStore> parse_keystore(std::string_view text);

}  // namespace kelnir::settings
