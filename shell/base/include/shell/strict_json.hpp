#pragma once
// A strict JSON reader for texts from outside (the settings files, hub
// replies): exactly RFC 8259 with the four white-space bytes, plain-digit
// unsigned integers, and nothing lenient. The JSON library reads everything
// else; its reader cannot refuse what these texts must refuse (numbers that
// only fit a double, repeated members, unpaired surrogates) nor give the
// fault's line and column in this wording, hence a reader of our own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace shell {

// How closely the strings of a value are checked.
enum class JsonStrings {
  // Escapes decode to UTF-8 and a surrogate escape must be paired.
  checked,
  // Only the string syntax: quotes, escapes, no raw control character. For
  // values read over and dropped, whose text nobody sees.
  syntax_only,
};

// A cursor over one JSON text. Every read either succeeds or records the
// first fault (with line and column) and answers false; once failed, the
// caller stops and reports `error()`. Raw bytes inside strings are passed
// through: a caller that needs UTF-8 checks the text or the result.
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

  // With `syntax_only`, `out` is left empty.
  bool read_string(std::string& out, JsonStrings strings = JsonStrings::checked);
  bool read_u64(std::uint64_t& out);
  bool read_bool(bool& out);
  bool read_null();
  // Reads over any well-formed value, of any nesting depth, and drops it.
  bool skip_value(JsonStrings strings = JsonStrings::checked);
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
  bool read_member_name(std::string& scratch, JsonStrings strings);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace shell
