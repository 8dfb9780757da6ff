/*
 * Implements a strict JSON reader that works over text_ with the cursor pos_. Each reading method
 * either moves past what it accepts or returns false through fail. fail keeps only the first error
 * message and tags it with the line and column of the cursor. consume tests one character without
 * recording anything, while expect records an error. skip_value walks over any value, nesting
 * included, with an explicit stack, and reads strings in the same mode as read_string.
 */
#include "shell/strict_json.hpp"

#include <fmt/format.h>

#include <vector>

namespace shell {
namespace {

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Encodes one code point as UTF-8 by its range: one byte below 0x80, two below 0x800, three below
// 0x10000, otherwise four. For example, 0xE9 gives 0xC3 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

bool StrictJsonReader::fail(std::string_view what) {
  // Later failures keep the first message, so a caller's more general error does not replace the
  // specific one.
  if (error_.empty()) {
    std::size_t line = 1, column = 1;
    // Line and column are counted in bytes up to the cursor, both starting at 1. Each newline
    // moves to the next line and resets the column.
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    error_ = fmt::format("{} at line {} column {}", what, line, column);
  }
  return false;
}

void StrictJsonReader::skip_white_space() {
  while (!at_end() && is_white_space(text_[pos_])) ++pos_;
}

bool StrictJsonReader::expect_end() {
  skip_white_space();
  return at_end() || fail("trailing characters");
}

bool StrictJsonReader::consume(char expected) {
  if (at_end() || text_[pos_] != expected) return false;
  ++pos_;
  return true;
}

bool StrictJsonReader::expect(char expected) {
  if (consume(expected)) return true;
  if (at_end()) return fail("unexpected end of text");
  return fail(fmt::format("expected `{}`", expected));
}

bool StrictJsonReader::read_hex4(std::uint32_t& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) return fail("unexpected end of text in escape");
    const char c = text_[pos_];
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return fail("invalid \\u escape");
    }
    // Hex digits of either case accumulate from the most significant one, so "00e9" gives 0xE9.
    // The cursor moves past each accepted digit.
    out = out * 16 + digit;
    ++pos_;
  }
  return true;
}

bool StrictJsonReader::read_string(std::string& out, JsonStrings strings) {
  const bool checked = strings == JsonStrings::checked;
  out.clear();
  if (!consume('"')) return fail("expected a string");
  while (true) {
    if (at_end()) return fail("unexpected end of text in a string");
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      if (!checked) out.clear();
      return true;
    }
    // Raw control bytes below 0x20 must be escaped. Bytes from 0x80 up are copied without any
    // UTF-8 check.
    if (static_cast<unsigned char>(c) < 0x20) return fail("control character in a string");
    if (c != '\\') {
      out += c;
      ++pos_;
      continue;
    }
    ++pos_;
    if (at_end()) return fail("unexpected end of text in a string");
    const char escape = text_[pos_++];
    switch (escape) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        std::uint32_t cp = 0;
        if (!read_hex4(cp)) return false;
        if (!checked) break;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in an escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (!consume('\\') || !consume('u')) return fail("lone leading surrogate in an escape");
          std::uint32_t low = 0;
          if (!read_hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in an escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        // Steps back so the reported column points at the bad escape letter rather than past it.
        --pos_;
        return fail("invalid escape");
    }
  }
}

bool StrictJsonReader::read_u64(std::uint64_t& out) {
  if (at_end() || !is_digit(text_[pos_])) return fail("expected an unsigned integer");
  // A 0 followed by another digit is refused, while a single 0 reads as zero.
  if (text_[pos_] == '0' && pos_ + 1 < text_.size() && is_digit(text_[pos_ + 1])) {
    return fail("leading zero in a number");
  }
  std::uint64_t value = 0;
  while (!at_end() && is_digit(text_[pos_])) {
    const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
    // value * 10 + digit fits exactly when value <= (UINT64_MAX - digit) / 10. So
    // 18446744073709551615 reads, while 18446744073709551616 fails at its last digit.
    if (value > (UINT64_MAX - digit) / 10) return fail("number out of range for an unsigned 64-bit integer");
    value = value * 10 + digit;
    ++pos_;
  }
  // A fraction or exponent after the digits makes the number a non-integer, so "1.5" and "1e3"
  // fail instead of reading as 1.
  if (!at_end() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) {
    return fail("expected an unsigned integer");
  }
  out = value;
  return true;
}

bool StrictJsonReader::read_literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) return fail(fmt::format("expected `{}`", word));
  pos_ += word.size();
  return true;
}

bool StrictJsonReader::read_bool(bool& out) {
  if (peek() == 't') {
    if (!read_literal("true")) return false;
    out = true;
    return true;
  }
  if (peek() == 'f') {
    if (!read_literal("false")) return false;
    out = false;
    return true;
  }
  return fail("expected a boolean");
}

bool StrictJsonReader::read_null() {
  if (peek() != 'n') return fail("expected null");
  return read_literal("null");
}

// Accepts the JSON number grammar without converting the value: an optional minus, a single 0 or a
// digit run, an optional fraction with at least one digit, and an optional exponent with an
// optional sign. It does not look at what follows, so in "01" it stops after the 0.
bool StrictJsonReader::skip_number() {
  consume('-');
  if (at_end() || !is_digit(text_[pos_])) return fail("invalid number");
  if (text_[pos_] == '0') {
    ++pos_;
  } else {
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  }
  if (consume('.')) {
    if (at_end() || !is_digit(text_[pos_])) return fail("invalid number");
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  }
  if (consume('e') || consume('E')) {
    if (!consume('+')) consume('-');
    if (at_end() || !is_digit(text_[pos_])) return fail("invalid number");
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  }
  return true;
}

bool StrictJsonReader::skip_value(JsonStrings strings) {
  // An explicit stack of the open containers (true: an object), so a skipped
  // member of any depth reads without risking the stack.
  std::vector<bool> open;
  std::string scratch;
  while (true) {
    // The cursor must already be on a value. White space is skipped only after openings, commas
    // and colons.
    if (at_end()) return fail("unexpected end of text");
    // One value: a container opens, anything else is read whole.
    switch (text_[pos_]) {
      case '"':
        if (!read_string(scratch, strings)) return false;
        break;
      case 't':
        if (!read_literal("true")) return false;
        break;
      case 'f':
        if (!read_literal("false")) return false;
        break;
      case 'n':
        if (!read_literal("null")) return false;
        break;
      case '[':
      case '{': {
        const bool object = text_[pos_] == '{';
        ++pos_;
        skip_white_space();
        // An empty container closes at once and then goes to the after-value step like any scalar.
        if (consume(object ? '}' : ']')) break;
        open.push_back(object);
        if (object && !read_member_name(scratch, strings)) return false;
        // For an object, the first member name and its colon are read here, so the next turn of
        // the loop reads that member's value.
        continue;
      }
      default:
        if (text_[pos_] != '-' && !is_digit(text_[pos_])) return fail("expected a value");
        if (!skip_number()) return false;
    }
    // After a value: close every container that ends here, then go on with
    // the next element or member.
    while (true) {
      if (open.empty()) return true;
      skip_white_space();
      if (consume(open.back() ? '}' : ']')) {
        open.pop_back();
        continue;
      }
      if (!expect(',')) return false;
      // After a comma another value is required, so a trailing comma as in "[1,]" fails with
      // "expected a value".
      skip_white_space();
      if (open.back() && !read_member_name(scratch, strings)) return false;
      break;
    }
  }
}

// Reads an object member name, then its colon with white space on both sides, and leaves the
// cursor on the value.
bool StrictJsonReader::read_member_name(std::string& scratch, JsonStrings strings) {
  if (!read_string(scratch, strings)) return false;
  skip_white_space();
  if (!expect(':')) return false;
  skip_white_space();
  return true;
}

}  // namespace shell
