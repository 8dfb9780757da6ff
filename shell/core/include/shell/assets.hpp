#pragma once
// Serving the application's own content (the embedded pages) under the
// shell's app-content origin, with the content-security policy of the page.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.hpp"
#include "shell/result.hpp"

namespace shell {

// The app-content scheme; pages served under it count as local content.
// Deliberately not the program's deep-link scheme.
inline constexpr std::string_view kAppContentScheme = "appshell";
inline constexpr std::string_view kAppContentOrigin = "appshell://localhost";
// Placeholders a page carries in its nonce attributes; each serving replaces
// them with a fresh random nonce and lists it in the policy.
inline constexpr std::string_view kStyleNoncePlaceholder = "__SHELL_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__SHELL_SCRIPT_NONCE__";

struct ServedAsset {
  std::vector<std::uint8_t> bytes;
  std::string mime_type;
  std::optional<std::string> csp;  // Content-Security-Policy header value, if any
};

// `path` as requested ("/index.html", "index.html", "/" for the index; a query
// or fragment is ignored). Ok(nullopt): no such page. Err: the stored page is
// corrupt.
Result<std::optional<ServedAsset>> serve_asset(const AppContext& context, std::string_view path);

// "index.html" -> "appshell://localhost/index.html"; an address with a scheme
// (http://..., https://...) is returned unchanged.
std::string resolve_window_url(std::string_view url);

// The path part of an app-content address, or nullopt for other addresses.
std::optional<std::string> app_content_path(std::string_view url);

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed);
std::string mime_type_for(std::string_view path);
// Adds `source` to `directive` of a policy text; a missing directive is
// created from default-src's sources first.
std::string csp_add_source(std::string_view policy, std::string_view directive, std::string_view source);
// A fresh nonce from the operating system's random source.
Result<std::string> make_nonce();

}  // namespace shell
