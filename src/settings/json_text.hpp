#pragma once
// The JSON pieces both settings files share: the string escaper of the
// writers and a strict reader that accepts exactly RFC 8259 with the four
// white-space bytes, plain-digit unsigned integers, and nothing lenient.
// The JSON library reads everything else; its reader cannot refuse what the
// settings files must refuse (numbers that only fit a double, say) nor give
// the fault's line and column in this wording, hence a reader of our own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/json_text.hpp"
#include "shell/utf8.hpp"

namespace kelnir::settings {

// The writers' string escaper is the program-wide one.
using shell::append_json_string;

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
using shell::is_valid_utf8;

// A cursor over one JSON text. Every read either succeeds or records the
// first fault (with line and column) and answers false; once failed, the
// caller stops and reports `error()`.
class StrictJsonReader {
 public:
  explicit StrictJsonReader(std::string_view text) : text_(text) {}

  void skip_white_space();
  bool at_end() const { return pos_ >= text_.size(); }
  // The next byte, or '\0' at the end (callers test `at_end` where it matters).
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  bool consume(char expected);
  // Consumes `expected` or fails with "expected `{expected}`".
  bool expect(char expected);

  bool read_string(std::string& out);
  bool read_u64(std::uint64_t& out);
  bool read_bool(bool& out);
  bool read_null();
  // Reads over any well-formed value, of any nesting depth, and drops it.
  bool skip_value();
  // After the document's one value: only white space may follow.
  bool expect_end();

  // Records a fault at the current position; always answers false.
  bool fail(std::string_view what);
  const std::string& error() const { return error_; }

 private:
  bool read_literal(std::string_view word);
  bool read_hex4(std::uint32_t& out);
  bool skip_number();
  // A member name, the colon and the white space around it.
  bool read_member_name(std::string& scratch);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace kelnir::settings
