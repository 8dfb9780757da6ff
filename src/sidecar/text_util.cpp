/*
 * Checks and trims UTF-8 text and turns paths into text. On POSIX a path's bytes are walked
 * sequence by sequence, and each byte that starts no well-formed sequence becomes U+FFFD; Windows
 * paths are converted from UTF-16 by the shell's converter.
 */
#include "sidecar/text_util.hpp"

#include <cstdint>

#include "shell/read_file.hpp"
#ifdef _WIN32
#include "shell/wide_text.hpp"
#endif

namespace kelnir::sidecar {

namespace {

#ifndef _WIN32  // Windows paths are UTF-16
// Length of the well-formed UTF-8 sequence at `i`, 0 when it is ill-formed.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  // A continuation byte has the form 10xxxxxx; a position past the end counts as a missing
  // continuation, so a truncated sequence is ill-formed.
  auto cont = [&](std::size_t k) { return k < s.size() && (byte(k) & 0xC0) == 0x80; };
  std::uint8_t b = byte(i);
  if (b < 0x80) return 1;
  // Lead bytes 0xC0 and 0xC1 are never accepted, since they could only encode overlong forms of
  // ASCII.
  if (b >= 0xC2 && b <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    std::uint8_t b1 = byte(i + 1);
    if (b == 0xE0 && b1 < 0xA0) return 0;  // overlong
    if (b == 0xED && b1 > 0x9F) return 0;  // surrogates
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    std::uint8_t b1 = byte(i + 1);
    if (b == 0xF0 && b1 < 0x90) return 0;  // overlong
    if (b == 0xF4 && b1 > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}
#endif

bool is_continuation(char c) { return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80; }

}  // namespace

std::string_view last_characters(std::string_view text, std::size_t count) {
  std::size_t start = text.size();
  // Each step moves back over one lead byte and its continuation bytes. For "añb" and count 2 the
  // start lands on the lead byte of ñ, giving "ñb". A count of zero yields an empty view, and a
  // count above the number of characters yields the whole text.
  for (std::size_t seen = 0; seen < count && start > 0; ++seen) {
    --start;
    while (start > 0 && is_continuation(text[start])) --start;
  }
  return text.substr(start);
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto content = shell::read_file_bytes(path);
  if (!content || !is_valid_utf8(*content)) return std::nullopt;
  return std::move(*content);
}

std::string display_path(const std::filesystem::path& path) {
#ifdef _WIN32
  // UTF-16 names: unpaired surrogates become U+FFFD.
  return shell::to_utf8(path.native());
#else
  const std::string& raw = path.native();
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    std::size_t len = sequence_length(raw, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Only the one offending byte is skipped, so a valid sequence right after it is still kept.
      ++i;
    } else {
      out.append(raw, i, len);
      i += len;
    }
  }
  return out;
#endif
}

std::string path_text(const std::filesystem::path& path) {
#ifdef _WIN32
  return display_path(path);
#else
  return path.native();
#endif
}

}  // namespace kelnir::sidecar
