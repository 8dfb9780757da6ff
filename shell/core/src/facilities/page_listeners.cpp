#include "page_listeners.hpp"

#include <fmt/format.h>

namespace shell::detail {

Result<std::uint64_t> PageListeners::add(std::string_view window, std::string_view event) {
  std::scoped_lock lock(mutex_);
  std::size_t held = 0;
  for (const auto& [id, entry] : entries_)
    if (entry.window == window) ++held;
  if (held >= kMaxPerPage)
    return fail(fmt::format("Too many event listeners in this page (at most {})", kMaxPerPage));
  const auto id = next_++;
  entries_.emplace(id, Entry{std::string(window), std::string(event)});
  return id;
}

Status PageListeners::remove(std::string_view window, std::string_view event, std::uint64_t id) {
  std::scoped_lock lock(mutex_);
  const auto it = entries_.find(id);
  if (it == entries_.end() || it->second.window != window || it->second.event != event)
    return fail(fmt::format("Listener {} for event {} not found", id, event));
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
}

}  // namespace shell::detail
