#include "commands/printer/printer_text.hpp"

#include <cstdint>

#include "shell/debug_text.hpp"

namespace kelnir::commands::printer {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

std::uint8_t byte_at(std::string_view text, std::size_t i) { return static_cast<std::uint8_t>(text[i]); }

bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Length of the sequence a lead byte starts, with the allowed range of the
// byte after it (this excludes overlong forms, surrogates and values above
// U+10FFFF); 0 for a byte that cannot start a sequence.
struct Lead {
  std::size_t length;
  std::uint8_t second_min;
  std::uint8_t second_max;
};

Lead lead_of(std::uint8_t b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Number of bytes at `i` that form one complete, valid sequence, or the
// negative count of bytes of the invalid prefix to replace.
long sequence_at(std::string_view text, std::size_t i) {
  const Lead lead = lead_of(byte_at(text, i));
  if (lead.length == 0) return -1;
  if (lead.length == 1) return 1;
  std::size_t taken = 1;
  for (; taken < lead.length; ++taken) {
    if (i + taken >= text.size()) break;
    const std::uint8_t b = byte_at(text, i + taken);
    const bool fits = taken == 1 ? (b >= lead.second_min && b <= lead.second_max) : is_continuation(b);
    if (!fits) break;
  }
  if (taken == lead.length) return static_cast<long>(taken);
  return -static_cast<long>(taken);
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const long length = sequence_at(bytes, i);
    if (length > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(length)));
      i += static_cast<std::size_t>(length);
    } else {
      out.append(REPLACEMENT);
      i += static_cast<std::size_t>(-length);
    }
  }
  return out;
}

std::string debug_optional_text(const std::optional<std::string>& text) {
  if (!text) return "None";
  return "Some(" + shell::debug_quoted(*text) + ")";
}

}  // namespace kelnir::commands::printer
