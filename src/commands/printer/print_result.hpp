#pragma once
// The answer of `print_receipt`: whether the copy succeeded, and why not.
#include <string>

namespace kelnir::commands::printer {

struct PrintResult {
  bool success = false;
  std::string message;

  bool operator==(const PrintResult&) const = default;
};

// {"success":true|false,"message":"..."}, compact.
std::string serialize_print_result(const PrintResult& result);

}  // namespace kelnir::commands::printer
