#pragma once
// Errors as values: every fallible operation of the shell and of the program
// answers either its value or an Error: the English text that users and pages
// see, and a kind that code tells failures apart by. Code never branches on
// the text; a caller that must react to one failure gives it a kind here.
#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace shell {

enum class ErrorKind {
  other,         // nobody tells this failure apart from the rest
  setup_failed,  // the application's setup hook refused to start; the text is the whole report
};

class Error {
 public:
  // Implicit: a bare text is an error of kind other, as every call site that
  // only reports has always written it.
  Error(std::string text, ErrorKind kind = ErrorKind::other) : text_(std::move(text)), kind_(kind) {}
  Error(const char* text, ErrorKind kind = ErrorKind::other) : Error(std::string(text), kind) {}

  [[nodiscard]] ErrorKind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::string& text() const noexcept { return text_; }

  // The text stands for the error wherever a string is wanted: logs, a
  // page's rejection, an error of another layer.
  operator const std::string&() const noexcept { return text_; }
  operator std::string_view() const noexcept { return text_; }

  // A layer that adds its context to an error writes "context: " + error.
  friend std::string operator+(std::string_view before, const Error& error) {
    std::string joined(before);
    return joined += error.text_;
  }
  friend std::string operator+(const Error& error, std::string_view after) {
    std::string joined(error.text_);
    return joined += after;
  }

  friend bool operator==(const Error& error, std::string_view text) noexcept { return error.text_ == text; }
  friend std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.text_; }

 private:
  std::string text_;
  ErrorKind kind_;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::other) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}

inline std::unexpected<Error> fail(const char* message, ErrorKind kind = ErrorKind::other) {
  return fail(std::string(message), kind);
}

// Passes an error on unchanged, kind and all.
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace shell

template <>
struct fmt::formatter<shell::Error> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const shell::Error& error, Context& context) const {
    return fmt::formatter<std::string_view>::format(error.text(), context);
  }
};
