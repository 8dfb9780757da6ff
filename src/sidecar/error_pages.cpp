#include "sidecar/error_pages.hpp"

#include <fmt/format.h>

namespace kelnir::sidecar {

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string error_page_address(std::string_view page_template, std::string_view page_text) {
  std::string encoded;
  for (char c : escape_html(page_text)) {
    switch (c) {
      case '%': case '#': case '\t': case '\n': case '\r':
        encoded += fmt::format("%{:02X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        break;
      default: encoded += c;
    }
  }
  std::string address(page_template);
  if (auto at = address.find("{}"); at != std::string::npos) address.replace(at, 2, encoded);
  return address;
}

}  // namespace kelnir::sidecar
