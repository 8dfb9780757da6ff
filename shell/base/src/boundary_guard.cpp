#include "shell/boundary_guard.hpp"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "shell/log.hpp"

namespace shell {
namespace {

const char* what_of(const std::exception_ptr& caught) noexcept {
  try {
    std::rethrow_exception(caught);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

}  // namespace

void report_boundary_exception(std::string_view boundary, std::exception_ptr caught) noexcept {
  const char* what = caught ? what_of(caught) : "no exception";
  try {
    if (log::has_sink()) {
      log::error("shell::boundary", "{}: uncaught exception: {}", boundary, what);
      return;
    }
  } catch (...) {
    // The log could not take the line (no memory, a failing sink): stderr still can.
  }
  std::fprintf(stderr, "%.*s: uncaught exception: %s\n", static_cast<int>(boundary.size()), boundary.data(), what);
}

}  // namespace shell
