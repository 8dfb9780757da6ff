#pragma once
// The events each window's page listens to, registered on the native side so
// an event reaches only the pages that listen to it. A page may hold at most
// kMaxPerPage listeners at once.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell::detail {

class PageListeners {
 public:
  static constexpr std::size_t kMaxPerPage = 1024;

  Result<std::uint64_t> add(std::string_view window, std::string_view event);
  Status remove(std::string_view window, std::string_view event, std::uint64_t id);
  bool listens(std::string_view window, std::string_view event) const;
  void clear(std::string_view window);  // the page is gone or was replaced

 private:
  struct Entry {
    std::string window;
    std::string event;
  };
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Entry> entries_;
  // Listeners held by each window, so a flood of registrations costs each
  // call a lookup, not a walk over every listener.
  std::map<std::string, std::size_t, std::less<>> held_;
  std::uint64_t next_ = 1;
};

}  // namespace shell::detail
