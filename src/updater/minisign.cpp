/*
 * Verifies data or a file against a minisign signature with libsodium. Both the key and the
 * signature arrive as base64 of their text files. read_key_and_signature decodes each to UTF-8
 * text and splits it into lines. It then decodes the base64 payloads, checks the algorithm tags
 * and requires both to carry the same key id. check_signatures verifies the Ed25519 signature over
 * the message or its BLAKE2b-512 digest, then the global signature over the signature bytes
 * followed by the trusted comment.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <fstream>
#include <system_error>
#include <optional>

namespace kelnir::updater {
namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The function-local static runs sodium_init once per process; a failed init is remembered, and
// every later verification then fails.
bool ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<std::uint8_t>> base64_bytes(std::string_view text) {
  // The buffer holds three bytes per four characters plus three spare, e.g. 8 characters get 9
  // bytes, and length reports the real size. No ignore set is given, and end must reach the last
  // character. This rejects whitespace, line breaks or trailing text that would otherwise leave
  // only a valid prefix decoded.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// Decodes each multibyte sequence to its code point. It rejects stray continuation or 11111xxx
// lead bytes, truncated sequences, overlong forms, values past U+10FFFF and surrogates.
bool valid_utf8(const std::vector<std::uint8_t>& bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t c = bytes[i];
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra, so a two-byte lead as the final byte fails
    // here.
    if (i + extra >= bytes.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (bytes[i + k] & 0x3F);
    }
    // Each length has a smallest code point it may carry: C0 80 decodes to 0 with one extra byte,
    // which is below 0x80, and fails as overlong.
    static constexpr std::uint32_t min_for[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < min_for[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// The lines of a minisign file, without line ends; blank trailing lines dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // start may equal the size, so text ending in a newline yields a final empty line, later
  // dropped. Empty text yields one empty line and then none.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A CR before each LF is stripped, so CRLF files parse the same.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

// Accepts the base64 line alone, or an untrusted comment followed by it. The payload must decode
// to 42 bytes: the tag "Ed", an eight-byte key id and the 32-byte Ed25519 key.
shell::Result<PublicKey> read_public_key(std::string_view text) {
  auto lines = lines_of(text);
  // The comment line is optional in a bare key, but a key file has two lines.
  if (lines.empty() || lines.size() > 2) return shell::fail(std::string(kInvalidEncoding));
  if (lines.size() == 2 && !lines[0].starts_with("untrusted comment:"))
    return shell::fail(std::string(kInvalidEncoding));
  auto bytes = base64_bytes(lines.back());
  if (!bytes || bytes->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES) return shell::fail(std::string(kInvalidEncoding));
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return shell::fail("Unexpected signature algorithm");
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
  return key;
}

// After trailing blanks are dropped, there must be exactly four lines: an untrusted comment, a
// 74-byte record (tag, key id, 64-byte signature), the trusted comment, and a 64-byte global
// signature. "ED" marks a signature over the BLAKE2b-512 digest and "Ed" one over the message
// itself. Any other tag fails.
shell::Result<Signature> read_signature(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrustedPrefix))
    return shell::fail(std::string(kInvalidEncoding));
  auto sig = base64_bytes(lines[1]);
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES) return shell::fail(std::string(kInvalidEncoding));
  Signature out;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    out.prehashed = true;
  } else if (!((*sig)[0] == 'E' && (*sig)[1] == 'd')) {
    return shell::fail("This signature algorithm is not supported by this implementation");
  }
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, out.signature.size());
  // Only the text after the prefix is kept; check_signatures appends exactly this text to the
  // signature bytes.
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = base64_bytes(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return shell::fail(std::string(kInvalidEncoding));
  std::memcpy(out.global_signature.data(), global->data(), out.global_signature.size());
  return out;
}

}  // namespace

// Serves both the key and the signature, so a key whose bytes are not UTF-8 also gets the message
// that speaks of a signature.
shell::Result<std::string> decode_base64_text(std::string_view base64) {
  auto bytes = base64_bytes(base64);
  if (!bytes) return shell::fail("Invalid base64 input: expected standard base64 with padding");
  if (!valid_utf8(*bytes))
    return shell::fail(fmt::format(
        "The signature {} could not be decoded, please check if it is a valid base64 string. The signature must be "
        "the contents of the `.sig` file generated by the packaging tool, as a string.",
        base64));
  return std::string(bytes->begin(), bytes->end());
}

namespace {

struct KeyAndSignature {
  PublicKey key;
  Signature signature;
};

shell::Result<KeyAndSignature> read_key_and_signature(std::string_view pubkey_base64,
                                                      std::string_view signature_base64) {
  if (!ensure_sodium()) return shell::fail("The signature verification failed");
  auto key_text = decode_base64_text(pubkey_base64);
  if (!key_text) return shell::fail(key_text.error());
  auto key = read_public_key(*key_text);
  if (!key) return shell::fail(key.error());
  auto sig_text = decode_base64_text(signature_base64);
  if (!sig_text) return shell::fail(sig_text.error());
  auto sig = read_signature(*sig_text);
  if (!sig) return shell::fail(sig.error());
  // This comparison comes before any cryptography, so a signature from another key gets its own
  // message instead of the generic verification failure.
  if (sig->key_id != key->key_id)
    return shell::fail("The signature was created with a different key than the one provided");
  return KeyAndSignature{*key, *sig};
}

// `signed_bytes`: the message itself (legacy) or its BLAKE2b-512 (prehashed).
shell::Status check_signatures(const KeyAndSignature& parts, std::span<const std::uint8_t> signed_bytes) {
  const auto& key = parts.key;
  const auto& sig = parts.signature;
  // Both checks must pass. The global one covers the comment, so an altered trusted comment fails
  // even when the package signature itself is good.
  if (crypto_sign_verify_detached(sig.signature.data(), signed_bytes.data(), signed_bytes.size(), key.key.data()) != 0)
    return shell::fail("The signature verification failed");
  // The trusted comment is bound to the signature by the global signature.
  std::vector<std::uint8_t> global_message(sig.signature.begin(), sig.signature.end());
  global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0)
    return shell::fail("The signature verification failed");
  return {};
}

}  // namespace

shell::Status verify_minisign(std::span<const std::uint8_t> data, std::string_view pubkey_base64,
                              std::string_view signature_base64) {
  auto parts = read_key_and_signature(pubkey_base64, signature_base64);
  if (!parts) return shell::fail(parts.error());
  // The legacy form is checked over the whole span. The prehashed form is checked over an unkeyed
  // 64-byte BLAKE2b digest of it.
  if (!parts->signature.prehashed) return check_signatures(*parts, data);
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
  return check_signatures(*parts, digest);
}

shell::Status verify_minisign_file(const std::filesystem::path& file, std::string_view pubkey_base64,
                                   std::string_view signature_base64, std::uint64_t max_legacy_bytes) {
  auto parts = read_key_and_signature(pubkey_base64, signature_base64);
  if (!parts) return shell::fail(parts.error());
  std::ifstream in(file, std::ios::binary);
  if (!in) return shell::fail(fmt::format("Failed to read the update package file {}", file.string()));
  if (!parts->signature.prehashed) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    // A size that cannot be read is treated as too large, so the failure still names the limit.
    if (ec || size > max_legacy_bytes)
      return shell::fail(
          fmt::format("The update package is too large for its legacy signature: at most {} bytes", max_legacy_bytes));
    std::vector<std::uint8_t> whole(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(whole.data()), static_cast<std::streamsize>(whole.size()));
    // A file that shrank after its size was taken leaves gcount short and fails here.
    if (static_cast<std::uint64_t>(in.gcount()) != size)
      return shell::fail(fmt::format("Failed to read the update package file {}", file.string()));
    return check_signatures(*parts, whole);
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> block(1 << 16);
  // Reads 64 KiB blocks until end of file. The last read sets failbit with a short count, but its
  // bytes are hashed before the loop ends; afterwards, only badbit counts as a read error.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = in.gcount();
    if (got > 0)
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(block.data()),
                                static_cast<unsigned long long>(got));
  }
  if (in.bad()) return shell::fail(fmt::format("Failed to read the update package file {}", file.string()));
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return check_signatures(*parts, digest);
}

}  // namespace kelnir::updater
