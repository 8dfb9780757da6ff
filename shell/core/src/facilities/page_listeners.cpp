/*
 * Records which events each window's page listens to, under ids taken from a counter that only
 * grows. Beside the entries it keeps a count per window, so `add` can check the per-page cap with
 * a single lookup. `add`, `remove` and `clear` keep that count equal to the window's number of
 * entries. Every method takes the one mutex, and `listens` walks all entries.
 */
#include "page_listeners.hpp"

#include <fmt/format.h>

namespace shell::detail {

Result<std::uint64_t> PageListeners::add(std::string_view window, std::string_view event) {
  std::scoped_lock lock(mutex_);
  auto held = held_.find(window);
  if (held != held_.end() && held->second >= kMaxPerPage)
    return fail(fmt::format("Too many event listeners in this page (at most {})", kMaxPerPage));
  // A window's first listener inserts a count of 0, which the next line raises to 1. At 1024 held,
  // the check above refuses before any insert.
  if (held == held_.end()) held = held_.emplace(std::string(window), 0).first;
  ++held->second;
  const auto id = next_++;
  entries_.emplace(id, Entry{std::string(window), std::string(event)});
  return id;
}

Status PageListeners::remove(std::string_view window, std::string_view event, std::uint64_t id) {
  std::scoped_lock lock(mutex_);
  const auto it = entries_.find(id);
  // An id that exists but belongs to another window or event is reported as not found, so a page
  // cannot drop another page's listener by guessing its id.
  if (it == entries_.end() || it->second.window != window || it->second.event != event)
    return fail(fmt::format("Listener {} for event {} not found", id, event));
  // The count is erased when it reaches zero, so `held_` does not keep a key for every window it
  // has ever seen.
  if (auto held = held_.find(window); held != held_.end() && --held->second == 0) held_.erase(held);
  entries_.erase(it);
  return {};
}

bool PageListeners::listens(std::string_view window, std::string_view event) const {
  std::scoped_lock lock(mutex_);
  for (const auto& [id, entry] : entries_)
    if (entry.window == window && entry.event == event) return true;
  return false;
}

void PageListeners::clear(std::string_view window) {
  std::scoped_lock lock(mutex_);
  std::erase_if(entries_, [&](const auto& item) { return item.second.window == window; });
  if (auto held = held_.find(window); held != held_.end()) held_.erase(held);
}

}  // namespace shell::detail
