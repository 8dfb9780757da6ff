#pragma once
// The page side of the GTK back end's bridge and its checks.
//
// Security design: a WebKit script-message handler is reachable from every
// frame of the page, also from cross-origin frames, and the native side sees
// only the web view's top-level address. So:
//  - the bridge script is injected only into top frames of admitted origins
//    (the app-content origin, http://127.0.0.1:*, http://localhost:*);
//  - it carries a secret drawn once per launch from the OS random source and
//    kept in the script's closure; a message without it is refused;
//  - the page's origin is taken from the web view's current top-level
//    address when the message arrives, and checked again before the answer
//    is delivered: a navigation in between drops the answer;
//  - answers travel as JSON values through the message reply, never as
//    script text.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invoke.hpp"
#include "shell/result.hpp"

namespace shell::gtk::bridge {

inline constexpr std::string_view kHandlerName = "__kelnirBridge";

// 32 bytes from getrandom(2) as 64 hex digits. Fails only when the OS random
// source fails.
Result<std::string> make_secret();

// "scheme://host[:port]" of an absolute hierarchical address, scheme and host
// lower-cased, default ports dropped; nullopt when there is no such origin
// (data:, about:, malformed, user info present).
std::optional<std::string> origin_of(std::string_view url);

// Whether pages at this top-level address get the bridge.
bool admitted(std::string_view url);

// WebKit user-script allow-list patterns of the admitted origins.
std::vector<std::string> admitted_patterns();

// The script injected at document start into admitted top frames: a
// closure that defines the transport with the secret, followed by the page
// API script.
std::string injected_script(std::string_view secret, std::string_view page_api_script);

// The transport message inside a page's envelope { secret, message }, or an
// error when the envelope does not carry the secret.
Result<nlohmann::json> open_envelope(const nlohmann::json& envelope, std::string_view secret);

// The reply value: { "ok": value } or { "err": text }.
nlohmann::ordered_json reply_value(const InvokeResolver::Answer& answer);

}  // namespace shell::gtk::bridge
