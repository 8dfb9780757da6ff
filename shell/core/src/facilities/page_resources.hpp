#pragma once
// Native objects a page holds by id (images, menus, menu items, tray icons):
// the page names them by the id it got when it made them, and releases them
// with resources.close. Ids are never reused within a run. Each window's page
// may hold at most kMaxPerPage objects and kMaxBytesPerPage bytes of them at
// once, so a page cannot exhaust memory by making objects it never releases.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell::detail {

class PageResources {
 public:
  static constexpr std::size_t kMaxPerPage = 256;
  static constexpr std::size_t kMaxBytesPerPage = 64u << 20;
  using Rid = std::uint32_t;

  // The new resource's id, or the "too many" refusal. `bytes`: what the
  // object holds, counted against the page's budget.
  Result<Rid> add(std::string_view window, std::string_view kind, std::shared_ptr<void> object, std::size_t bytes = 0);
  // The object of kind `kind` held by `window` under `rid`, or a refusal
  // naming what is wrong ("Resource 7 not found", "Resource 7 is not an image").
  Result<std::shared_ptr<void>> get(std::string_view window, Rid rid, std::string_view kind) const;
  template <class T>
  Result<std::shared_ptr<T>> get_as(std::string_view window, Rid rid, std::string_view kind) const {
    auto found = get(window, rid, kind);
    if (!found) return fail(found.error());
    return std::static_pointer_cast<T>(*found);
  }
  // Every object of `kind` held by `window`, by id.
  std::vector<std::pair<Rid, std::shared_ptr<void>>> all_of(std::string_view window, std::string_view kind) const;
  std::string_view kind_of(std::string_view window, Rid rid) const;  // "" when unknown
  Status close(std::string_view window, Rid rid);
  void close_all(std::string_view window);  // the page is gone
  std::size_t count(std::string_view window) const;

 private:
  struct Entry {
    std::string window;
    std::string kind;
    std::shared_ptr<void> object;
    std::size_t bytes = 0;
  };
  mutable std::mutex mutex_;
  std::map<Rid, Entry> entries_;
  Rid next_ = 1;
};

}  // namespace shell::detail
