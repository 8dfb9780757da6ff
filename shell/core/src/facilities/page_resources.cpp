/*
 * Keeps each window's native objects type-erased as `shared_ptr<void>` in one map guarded by a
 * mutex, ordered by id and tagged with window, kind and a byte charge. `add` walks the whole map
 * to total the window's count and bytes, then hands out `next_`. `get`, `kind_of` and `close`
 * treat an id held by another window exactly like an unknown id. `close` and `close_all` move
 * objects into locals declared before the lock, so their destructors run only after the mutex is
 * released.
 */
#include "page_resources.hpp"

#include <fmt/format.h>

namespace shell::detail {

Result<PageResources::Rid> PageResources::add(std::string_view window, std::string_view kind,
                                              std::shared_ptr<void> object, std::size_t bytes) {
  std::scoped_lock lock(mutex_);
  std::size_t held = 0, held_bytes = 0;
  for (const auto& [rid, entry] : entries_) {
    if (entry.window != window) continue;
    ++held;
    held_bytes += entry.bytes;
  }
  // Compares the count before inserting: with 255 held the add succeeds, and with 256 it is
  // refused.
  if (held >= kMaxPerPage)
    return fail(fmt::format("Too many resources held by this page (at most {}); release some with resources.close",
                            kMaxPerPage));
  // Written as a subtraction so a huge `bytes` cannot wrap a sum. Each add keeps `held_bytes`
  // within the budget, so this cannot underflow. For example, with 60 MiB held, 5 MiB is refused
  // because 5 > 64 − 60.
  if (bytes > kMaxBytesPerPage - held_bytes)
    return fail(
        fmt::format("The resources of this page would take more than {} bytes; release some with resources.close",
                    kMaxBytesPerPage));
  const Rid rid = next_++;
  entries_.emplace(rid, Entry{std::string(window), std::string(kind), std::move(object), bytes});
  return rid;
}

Result<std::shared_ptr<void>> PageResources::get(std::string_view window, Rid rid, std::string_view kind) const {
  std::scoped_lock lock(mutex_);
  const auto it = entries_.find(rid);
  // Missing and foreign ids get the same text, so a page cannot learn whether another window holds
  // an id.
  if (it == entries_.end() || it->second.window != window) return fail(fmt::format("Resource {} not found", rid));
  if (it->second.kind != kind) return fail(fmt::format("Resource {} is not a {}", rid, kind));
  return it->second.object;
}

std::vector<std::pair<PageResources::Rid, std::shared_ptr<void>>> PageResources::all_of(std::string_view window,
                                                                                        std::string_view kind) const {
  std::vector<std::pair<Rid, std::shared_ptr<void>>> out;
  std::scoped_lock lock(mutex_);
  for (const auto& [rid, entry] : entries_)
    if (entry.window == window && entry.kind == kind) out.emplace_back(rid, entry.object);
  return out;
}

std::string_view PageResources::kind_of(std::string_view window, Rid rid) const {
  std::scoped_lock lock(mutex_);
  const auto it = entries_.find(rid);
  if (it == entries_.end() || it->second.window != window) return {};
  return it->second.kind;
}

Status PageResources::close(std::string_view window, Rid rid) {
  std::shared_ptr<void> released;  // destroyed outside the lock
  std::scoped_lock lock(mutex_);
  const auto it = entries_.find(rid);
  if (it == entries_.end() || it->second.window != window) return fail(fmt::format("Resource {} not found", rid));
  released = std::move(it->second.object);
  entries_.erase(it);
  return {};
}

void PageResources::close_all(std::string_view window) {
  // Declared before the lock: the objects released here are destroyed after the lock is dropped,
  // as in `close`.
  std::vector<std::shared_ptr<void>> released;
  std::scoped_lock lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.window == window) {
      released.push_back(std::move(it->second.object));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

// Walks every entry: the cost grows with all windows' resources, not just this window's.
std::size_t PageResources::count(std::string_view window) const {
  std::scoped_lock lock(mutex_);
  std::size_t held = 0;
  for (const auto& [rid, entry] : entries_)
    if (entry.window == window) ++held;
  return held;
}

}  // namespace shell::detail
