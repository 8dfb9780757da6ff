#include "shell/gtk/page_bridge.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "shell/assets.hpp"
#include "shell/page_api.hpp"

namespace shell::gtk::bridge {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

Result<std::string> make_secret() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string("Failed to read the OS random source: ") + std::strerror(errno));
    got += static_cast<std::size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

std::optional<std::string> origin_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string scheme = lower(url.substr(0, colon));
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  if (url.substr(colon + 1, 2) != "//") return std::nullopt;
  std::string_view rest = url.substr(colon + 3);
  const auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string host(authority), port;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return std::nullopt;
      port = tail.substr(1);
    }
  } else if (const auto p = authority.find(':'); p != std::string_view::npos) {
    host = authority.substr(0, p);
    port = authority.substr(p + 1);
  }
  if (host.empty()) return std::nullopt;
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port.clear();
  std::string origin = scheme + "://" + lower(host);
  if (!port.empty()) origin += ":" + port;
  return origin;
}

bool admitted(std::string_view url) {
  const auto origin = origin_of(url);
  if (!origin) return false;
  if (*origin == kAppContentOrigin) return true;
  for (std::string_view host : {"http://127.0.0.1", "http://localhost"}) {
    if (*origin == host) return true;
    if (origin->starts_with(host) && (*origin)[host.size()] == ':') return true;
  }
  return false;
}

std::vector<std::string> admitted_patterns() {
  return {std::string(kAppContentOrigin) + "/*", "http://127.0.0.1/*", "http://localhost/*"};
}

std::string injected_script(std::string_view secret, std::string_view page_api_script) {
  // The secret and the captured postMessage live only in this closure; the
  // page API script takes the transport and removes the global at once,
  // before any page script runs.
  std::string s;
  s += "(function () {\n";
  s += "  if (window.top !== window) return;\n";
  s += "  var handlers = window.webkit && window.webkit.messageHandlers;\n";
  s += "  var handler = handlers && handlers." + std::string(kHandlerName) + ";\n";
  s += "  if (!handler) return;\n";
  s += "  var post = handler.postMessage.bind(handler);\n";
  s += "  var secret = " + nlohmann::json(std::string(secret)).dump() + ";\n";
  // The reply is a JSON value { ok } or { err }; it settles the call
  // through the page API's frozen answer function.
  s += "  var settle = function (id, ok, value) {\n";
  s += "    var api = window." + std::string(page_api::kGlobalName) + ";\n";
  s += "    if (api && api.__answer) api.__answer(id, ok, value);\n";
  s += "  };\n";
  s += "  var transport = function (message) {\n";
  s += "    post({ secret: secret, message: message }).then(function (reply) {\n";
  s += "      if (reply && Object.prototype.hasOwnProperty.call(reply, 'ok')) settle(message.id, true, reply.ok);\n";
  s += "      else settle(message.id, false, reply && typeof reply.err === 'string' ? reply.err : 'No answer');\n";
  s += "    }, function (e) { settle(message.id, false, String(e && e.message ? e.message : e)); });\n";
  s += "  };\n";
  s += "  Object.defineProperty(window, " + nlohmann::json(std::string(page_api::kTransportName)).dump() +
       ", { value: transport, configurable: true, writable: true });\n";
  s += "})();\n";
  s += page_api_script;
  return s;
}

Result<nlohmann::json> open_envelope(const nlohmann::json& envelope, std::string_view secret) {
  if (!envelope.is_object()) return fail("not a bridge message");
  auto s = envelope.find("secret");
  auto m = envelope.find("message");
  if (s == envelope.end() || !s->is_string() || m == envelope.end()) return fail("not a bridge message");
  if (!constant_time_equal(s->get_ref<const std::string&>(), secret)) return fail("not a bridge message");
  return *m;
}

nlohmann::ordered_json reply_value(const InvokeResolver::Answer& answer) {
  if (answer) return nlohmann::ordered_json{{"ok", *answer}};
  return nlohmann::ordered_json{{"err", answer.error()}};
}

}  // namespace shell::gtk::bridge
