/*
 * Task numbering and the cause texts for blocking work that ended without a value.
 */
#include "hub_discovery/blocking_task.hpp"

#include <fmt/format.h>

#include <atomic>

#include "shell/debug_text.hpp"

namespace kelnir::hub_discovery {

std::uint64_t next_blocking_task_id() {
  // One counter shared by every thread; relaxed order is enough because only distinct ids are
  // needed. Numbering starts at 1.
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

std::string cancelled_cause(std::uint64_t id) { return fmt::format("task {} was cancelled", id); }

std::string panicked_cause(std::uint64_t id, std::optional<std::string_view> message) {
  if (!message) return fmt::format("task {} panicked", id);
  return fmt::format("task {} panicked with message {}", id, shell::debug_quoted(*message));
}

}  // namespace kelnir::hub_discovery
