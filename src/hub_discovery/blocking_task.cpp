#include "hub_discovery/blocking_task.hpp"

#include <fmt/format.h>

#include <atomic>

namespace kelnir::hub_discovery {
namespace {

// The message as it would be printed for debugging: in double quotes, with
// quotes, backslashes and control characters escaped.
std::string quoted(std::string_view message) {
  std::string out = "\"";
  for (const char ch : message) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::uint64_t next_blocking_task_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

std::string cancelled_cause(std::uint64_t id) { return fmt::format("task {} was cancelled", id); }

std::string panicked_cause(std::uint64_t id, std::optional<std::string_view> message) {
  if (!message) return fmt::format("task {} panicked", id);
  return fmt::format("task {} panicked with message {}", id, quoted(*message));
}

}  // namespace kelnir::hub_discovery
