/*
 * Builds the data: address of an error page: the template's placeholder is filled with the page
 * text, HTML-escaped and then percent-encoded where it would break the address, and optional note
 * paragraphs are added just before the closing tags. The notes come from error_page_notes, which
 * lists only the paths that are known.
 */
#include "sidecar/error_pages.hpp"

#include <fmt/format.h>

#include "sidecar/text_util.hpp"

namespace kelnir::sidecar {
namespace {

// Escaping runs first so that its own output is encoded too; % would start an escape in the
// address and # a fragment, so a line break becomes "%0A".
std::string encoded_page_text(std::string_view page_text) {
  std::string encoded;
  for (char c : escape_html(page_text)) {
    switch (c) {
      case '%':
      case '#':
      case '\t':
      case '\n':
      case '\r':
        encoded += fmt::format("%{:02X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        break;
      default:
        encoded += c;
    }
  }
  return encoded;
}

constexpr std::string_view PAGE_END = "</body></html>";
// Written straight into the address, so its colour's '#' is already encoded.
constexpr std::string_view NOTE_START = "<p style='color:%2394a3b8;font-size:12px;word-break:break-all'>";

}  // namespace

std::string error_page_address(std::string_view page_template, std::string_view page_text) {
  return error_page_address(page_template, page_text, {});
}

std::string error_page_address(std::string_view page_template, std::string_view page_text,
                               const std::vector<std::string>& notes) {
  std::string address(page_template);
  // Only the first "{}" is replaced; a template without one is returned without the page text.
  if (auto at = address.find("{}"); at != std::string::npos) address.replace(at, 2, encoded_page_text(page_text));
  // Notes are silently dropped when the template does not end with PAGE_END.
  if (notes.empty() || !address.ends_with(PAGE_END)) return address;
  std::string lines;
  for (const auto& note : notes) lines.append(NOTE_START).append(encoded_page_text(note)).append("</p>");
  // Inserted before PAGE_END, so the notes land inside the body, after the template's own text.
  address.insert(address.size() - PAGE_END.size(), lines);
  return address;
}

std::vector<std::string> error_page_notes(const std::optional<std::filesystem::path>& concerned,
                                          const std::optional<std::filesystem::path>& log_folder) {
  std::vector<std::string> notes;
  if (concerned) notes.push_back("Path: " + display_path(*concerned));
  if (log_folder) notes.push_back("Log folder: " + display_path(*log_folder));
  return notes;
}

}  // namespace kelnir::sidecar
