/*
 * Serves the application's bundled pages and builds the URLs and content security policies around
 * them. serve_asset maps a request path to a stored page with normalise_request_path, unpacks its
 * Brotli bytes and picks a MIME type from the file ending. For HTML pages only, it may widen the
 * configured policy with shared sources and per-page hashes, and it swaps each nonce placeholder
 * for a fresh random nonce. The policy is rebuilt by csp_add_source after each change, one source
 * at a time. app_content_path and resolve_window_url turn URLs into paths on the application's own
 * origin, and back.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "shell/os_random.hpp"

namespace shell {

namespace {

// The length check comes first, so a tail longer than the text never reaches substr.
bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Strips only space, tab, CR and LF from both ends; an all-whitespace input becomes empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The name is everything before the first space or tab: "script-src 'self'" gives "script-src",
// and a directive with no sources gives the whole text.
std::string_view directive_name(std::string_view directive) {
  const auto space = directive.find_first_of(" \t");
  return directive.substr(0, space);
}

// Every occurrence; returns whether one was found.
bool replace_all(std::string& text, std::string_view from, std::string_view to) {
  bool found = false;
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // scanned again and the loop ends.
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
    found = true;
  }
  return found;
}

// Drops query and fragment and ensures a leading slash: "page?x=1#top" gives "/page", and both ""
// and "/" give "/index.html".
std::string normalise_request_path(std::string_view path) {
  if (const auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  std::string result = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  if (result == "/") result = "/index.html";
  return result;
}

}  // namespace

// Decodes into a 16 KiB chunk at a time and appends each chunk, so output of any size works
// without knowing it in advance.
Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return fail("Failed to create a Brotli decoder");
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 16384> chunk{};
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  for (;;) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    const auto rc =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Bytes are appended before rc is checked, because every call may produce output, the last
    // successful one included.
    out.insert(out.end(), chunk.data(), next_out);
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // The stream stopped before its end marker and no input is left to feed it.
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail("Brotli data is truncated");
    return fail(
        fmt::format("Brotli data is corrupt: {}", BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get()))));
  }
  // A complete stream followed by extra bytes is rejected, not silently cut.
  if (available_in != 0) return fail("Brotli data has trailing bytes");
  return out;
}

std::string mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  }};
  // The first matching ending wins, and matching is case-sensitive, so "INDEX.HTML" falls through
  // to application/octet-stream.
  for (const auto& [ext, type] : kTypes)
    if (ends_with(path, ext)) return std::string(type);
  return "application/octet-stream";
}

std::string csp_add_source(std::string_view policy, std::string_view directive, std::string_view source) {
  std::vector<std::string> directives;
  std::optional<std::string> default_sources;
  // Using <= lets the final segment after the last ';' be read. An empty policy gives one empty
  // part, which is skipped.
  for (std::size_t start = 0; start <= policy.size();) {
    auto end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    const auto part = trim(policy.substr(start, end - start));
    if (!part.empty()) {
      directives.emplace_back(part);
      // 11 is the length of "default-src". Its trimmed sources are kept so that a newly created
      // directive can start from them.
      if (directive_name(part) == "default-src") default_sources = std::string(trim(part.substr(11)));
    }
    start = end + 1;
  }
  bool found = false;
  for (auto& d : directives) {
    if (directive_name(d) != directive) continue;
    found = true;
    // Padding both sides with spaces matches whole tokens only, so adding 'self' to "script-src
    // 'self'" changes nothing. A source that merely shares a prefix, such as 'self' next to
    // 'self-x', does not count as present. Every directive with the matching name gets the source,
    // duplicates included.
    const std::string padded = " " + d + " ";
    if (padded.find(" " + std::string(source) + " ") == std::string::npos) d += " " + std::string(source);
  }
  if (!found) {
    // A new directive replaces default-src for its kind, so it starts from it.
    std::string d(directive);
    if (default_sources && !default_sources->empty()) d += " " + *default_sources;
    d += " " + std::string(source);
    directives.push_back(std::move(d));
  }
  // Rejoins with "; ", so whitespace and empty segments of the input are not kept.
  std::string joined;
  for (const auto& d : directives) {
    if (!joined.empty()) joined += "; ";
    joined += d;
  }
  return joined;
}

// 16 random bytes written as two lowercase hex digits each give a 32-character nonce. It fails
// rather than falling back if the OS cannot supply randomness.
Result<std::string> make_nonce() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto filled = fill_os_random(bytes); !filled)
    return fail(fmt::format("Failed to draw a nonce: {}", filled.error()));
  std::string hex;
  for (auto b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

// After the origin, only end of text, '/', '?' or '#' may follow. An origin that merely starts
// with the same text is refused instead of being read as a path.
std::optional<std::string> app_content_path(std::string_view url) {
  if (!url.starts_with(kAppContentOrigin)) return std::nullopt;
  auto rest = url.substr(kAppContentOrigin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  return normalise_request_path(rest);
}

// A colon before any slash means a scheme, and the URL is kept as given: "about:blank" passes
// through. "page.html" and "a/b:c" become paths on the application origin, for example origin +
// "/page.html".
std::string resolve_window_url(std::string_view url) {
  const auto colon = url.find(':');
  const auto slash = url.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) return std::string(url);
  return std::string(kAppContentOrigin) + normalise_request_path(url);
}

// An unknown path gives an empty optional, not an error. Only a page that fails to decode or a
// nonce that cannot be drawn is a failure.
Result<std::optional<ServedAsset>> serve_asset(const AppContext& context, std::string_view requested) {
  const std::string path = normalise_request_path(requested);
  const auto page = context.assets.pages.find(path);
  if (page == context.assets.pages.end()) return std::optional<ServedAsset>{};
  auto bytes = brotli_decompress(page->second);
  if (!bytes) return fail(fmt::format("Failed to read the page {}: {}", path, bytes.error()));

  ServedAsset asset{std::move(*bytes), mime_type_for(path), std::nullopt};
  // Assets other than HTML go out unchanged, with no policy attached.
  if (!ends_with(path, ".html")) return std::optional<ServedAsset>(std::move(asset));

  const auto& security = context.security;
  std::optional<std::string> policy = security.csp;
  // A missing policy, or one whose modification is disabled, is passed on exactly as configured.
  // Nonces are still substituted into the page either way.
  const bool modify = policy.has_value() && !security.csp_modification_disabled;
  if (modify) {
    for (const auto& source : context.assets.shared_csp_sources)
      *policy = csp_add_source(*policy, "script-src", source);
    if (auto hashes = context.assets.csp_hashes.find(path); hashes != context.assets.csp_hashes.end()) {
      for (const auto& source : hashes->second) {
        // Each precomputed hash goes under script-src or style-src according to its kind.
        const auto directive = source.kind == CspSourceKind::script ? "script-src" : "style-src";
        *policy = csp_add_source(*policy, directive, source.text);
      }
    }
  }

  std::string text(asset.bytes.begin(), asset.bytes.end());
  bool changed = false;
  // Each placeholder kind gets its own nonce, drawn fresh for every request. All occurrences of
  // one placeholder share that same value.
  for (const auto& [placeholder, directive] :
       {std::pair{kStyleNoncePlaceholder, "style-src"}, std::pair{kScriptNoncePlaceholder, "script-src"}}) {
    if (text.find(placeholder) == std::string::npos) continue;
    auto nonce = make_nonce();
    if (!nonce) return fail(nonce.error());
    replace_all(text, placeholder, *nonce);
    changed = true;
    // The nonce is only allowed in the policy when modification is on. When it is off, the page
    // carries the nonce but the policy stays as written.
    if (modify) *policy = csp_add_source(*policy, directive, "'nonce-" + *nonce + "'");
  }
  // The bytes are rebuilt only when a placeholder was replaced, which saves a copy for pages that
  // have none.
  if (changed) asset.bytes.assign(text.begin(), text.end());
  asset.csp = std::move(policy);
  return std::optional<ServedAsset>(std::move(asset));
}

}  // namespace shell
