#pragma once
// Checks a downloaded package against its minisign signature: Ed25519, the
// prehashed ("ED", BLAKE2b-512) and the legacy ("Ed") forms, the key id, and
// the global signature over the signature and its trusted comment.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace kelnir::updater {

// Standard base64 with padding whose bytes must be UTF-8 text.
shell::Result<std::string> decode_base64_text(std::string_view base64);

// `pubkey_base64`: base64 of a minisign public key file; `signature_base64`:
// base64 of a minisign signature file. Success only when everything verifies.
shell::Status verify_minisign(std::span<const std::uint8_t> data, std::string_view pubkey_base64,
                              std::string_view signature_base64);

// The same over a file's bytes. A prehashed signature is checked while the
// file streams through its hash; the legacy form signs the whole message,
// so only then is the file read whole (at most `max_legacy_bytes` of it).
shell::Status verify_minisign_file(const std::filesystem::path& file, std::string_view pubkey_base64,
                                   std::string_view signature_base64, std::uint64_t max_legacy_bytes);

}  // namespace kelnir::updater
