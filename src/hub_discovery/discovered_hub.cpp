#include "hub_discovery/discovered_hub.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "shell/json_text.hpp"
#include "shell/utf8.hpp"

namespace kelnir::hub_discovery {
namespace {

// Reads a reply in place. Hubs are outside our control, so the grammar is
// checked byte by byte rather than handed to a general JSON library that
// would accept repeated members or unpaired surrogates.
class ReplyReader {
 public:
  explicit ReplyReader(std::string_view payload) : in_(payload) {}

  shell::Result<DiscoveredHub> read_record() {
    skip_white_space();
    if (at_end()) return shell::fail("empty reply");
    if (peek() == '{') return read_object();
    if (peek() == '[') return read_array();
    return shell::fail("reply is neither an object nor an array");
  }

  // Only white space may follow the record.
  bool only_white_space_left() {
    skip_white_space();
    return at_end();
  }

 private:
  enum class Strictness { record_text, any_value };

  bool at_end() const { return pos_ >= in_.size(); }
  char peek() const { return in_[pos_]; }
  bool consume(char c) {
    if (at_end() || peek() != c) return false;
    ++pos_;
    return true;
  }
  void skip_white_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  shell::Result<DiscoveredHub> read_object() {
    static constexpr std::array<std::string_view, 5> kNames = {"url", "facility_id", "facility_name", "hub_id",
                                                               "version"};
    DiscoveredHub hub;
    std::array<std::string*, 5> slots = {&hub.url, &hub.facility_id, &hub.facility_name, &hub.hub_id, &hub.version};
    std::array<bool, 5> seen{};

    ++pos_;  // '{'
    skip_white_space();
    if (!consume('}')) {
      for (;;) {
        skip_white_space();
        if (at_end() || peek() != '"') return shell::fail("member name expected");
        auto name = read_string(Strictness::record_text);
        if (!name) return std::unexpected(std::move(name.error()));
        skip_white_space();
        if (!consume(':')) return shell::fail("':' expected after a member name");
        skip_white_space();

        std::optional<std::size_t> known;
        for (std::size_t i = 0; i < kNames.size(); ++i)
          if (*name == kNames[i]) known = i;
        if (known) {
          if (seen[*known]) return shell::fail("member repeated");
          if (at_end() || peek() != '"') return shell::fail("member value must be a string");
          auto text = read_string(Strictness::record_text);
          if (!text) return std::unexpected(std::move(text.error()));
          *slots[*known] = std::move(*text);
          seen[*known] = true;
        } else if (auto skipped = skip_value(); !skipped) {
          return std::unexpected(std::move(skipped.error()));
        }

        skip_white_space();
        if (consume(',')) continue;
        if (consume('}')) break;
        return shell::fail("',' or '}' expected in the object");
      }
    }
    for (bool s : seen)
      if (!s) return shell::fail("member missing");
    return hub;
  }

  shell::Result<DiscoveredHub> read_array() {
    DiscoveredHub hub;
    std::array<std::string*, 5> slots = {&hub.url, &hub.facility_id, &hub.facility_name, &hub.hub_id, &hub.version};
    ++pos_;  // '['
    for (std::size_t i = 0; i < slots.size(); ++i) {
      skip_white_space();
      if (i > 0) {
        if (!consume(',')) return shell::fail("',' expected between elements");
        skip_white_space();
      }
      if (at_end() || peek() != '"') return shell::fail("element must be a string");
      auto text = read_string(Strictness::record_text);
      if (!text) return std::unexpected(std::move(text.error()));
      *slots[i] = std::move(*text);
    }
    skip_white_space();
    if (!consume(']')) return shell::fail("']' expected after five elements");
    return hub;
  }

  std::optional<std::uint32_t> read_hex4() {
    if (in_.size() - pos_ < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = in_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return std::nullopt;
    }
    return value;
  }

  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Reads a string starting at its opening quote and gives its unescaped
  // text. A record's texts must be valid UTF-8 with paired surrogates; the
  // strings inside an ignored value only need the JSON string syntax.
  shell::Result<std::string> read_string(Strictness strictness) {
    const bool strict = strictness == Strictness::record_text;
    ++pos_;  // opening quote
    std::string out;
    for (;;) {
      if (at_end()) return shell::fail("unterminated string");
      const auto c = static_cast<unsigned char>(in_[pos_++]);
      if (c == '"') break;
      if (c < 0x20) return shell::fail("raw control character in a string");
      if (c != '\\') {
        if (strict) out.push_back(static_cast<char>(c));
        continue;
      }
      if (at_end()) return shell::fail("unterminated string");
      const char e = in_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto unit = read_hex4();
          if (!unit) return shell::fail("invalid \\u escape");
          if (!strict) break;
          std::uint32_t cp = *unit;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return shell::fail("lone low surrogate");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (in_.size() - pos_ < 2 || in_[pos_] != '\\' || in_[pos_ + 1] != 'u')
              return shell::fail("high surrogate without its low surrogate");
            pos_ += 2;
            auto low = read_hex4();
            if (!low) return shell::fail("invalid \\u escape");
            if (*low < 0xDC00 || *low > 0xDFFF) return shell::fail("high surrogate without its low surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: return shell::fail("invalid escape");
      }
    }
    if (strict && !shell::is_valid_utf8(out)) return shell::fail("text is not valid UTF-8");
    if (!strict) out.clear();
    return out;
  }

  shell::Status skip_number() {
    consume('-');
    if (consume('0')) {
    } else if (!at_end() && peek() >= '1' && peek() <= '9') {
      skip_digits();
    } else {
      return shell::fail("invalid number");
    }
    if (consume('.')) {
      if (!skip_digits()) return shell::fail("invalid number");
    }
    if (consume('e') || consume('E')) {
      if (!consume('+')) consume('-');
      if (!skip_digits()) return shell::fail("invalid number");
    }
    return {};
  }

  bool skip_digits() {
    const auto start = pos_;
    while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    return pos_ > start;
  }

  bool skip_literal(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  shell::Status skip_member_name_and_colon() {
    skip_white_space();
    if (at_end() || peek() != '"') return shell::fail("member name expected");
    if (auto name = read_string(Strictness::any_value); !name) return std::unexpected(std::move(name.error()));
    skip_white_space();
    if (!consume(':')) return shell::fail("':' expected after a member name");
    return {};
  }

  // Validates one value of any kind and moves past it. Open brackets sit on
  // an explicit stack, so nesting depth costs no call-stack depth.
  shell::Status skip_value() {
    std::vector<char> open;
    for (;;) {
      // A value is expected here.
      skip_white_space();
      if (at_end()) return shell::fail("value expected");
      const char c = peek();
      if (c == '{' || c == '[') {
        ++pos_;
        skip_white_space();
        if (!consume(c == '{' ? '}' : ']')) {
          open.push_back(c);
          if (c == '{')
            if (auto s = skip_member_name_and_colon(); !s) return s;
          continue;
        }
      } else if (c == '"') {
        if (auto s = read_string(Strictness::any_value); !s) return std::unexpected(std::move(s.error()));
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        if (auto s = skip_number(); !s) return s;
      } else if (!skip_literal("true") && !skip_literal("false") && !skip_literal("null")) {
        return shell::fail("invalid value");
      }

      // A value is complete: close what it completes, or go on to the next
      // element or member.
      for (;;) {
        if (open.empty()) return {};
        skip_white_space();
        if (at_end()) return shell::fail("unterminated value");
        const char closer = open.back() == '{' ? '}' : ']';
        if (consume(closer)) {
          open.pop_back();
          continue;
        }
        if (!consume(',')) return shell::fail("',' expected");
        if (open.back() == '{')
          if (auto s = skip_member_name_and_colon(); !s) return s;
        break;
      }
    }
  }

  std::string_view in_;
  std::size_t pos_ = 0;
};

}  // namespace

shell::Result<DiscoveredHub> parse_hub_reply(std::string_view payload) {
  ReplyReader reader(payload);
  auto hub = reader.read_record();
  if (!hub) return hub;
  if (!reader.only_white_space_left()) return shell::fail("unexpected bytes after the record");
  return hub;
}

void serialize_discovered_hub(const DiscoveredHub& hub, std::string& out) {
  out += "{\"url\":";
  shell::append_json_string(out, hub.url);
  out += ",\"facility_id\":";
  shell::append_json_string(out, hub.facility_id);
  out += ",\"facility_name\":";
  shell::append_json_string(out, hub.facility_name);
  out += ",\"hub_id\":";
  shell::append_json_string(out, hub.hub_id);
  out += ",\"version\":";
  shell::append_json_string(out, hub.version);
  out.push_back('}');
}

std::string serialize_hub_list(std::span<const DiscoveredHub> hubs) {
  std::string out = "[";
  for (std::size_t i = 0; i < hubs.size(); ++i) {
    if (i > 0) out.push_back(',');
    serialize_discovered_hub(hubs[i], out);
  }
  out.push_back(']');
  return out;
}

}  // namespace kelnir::hub_discovery
