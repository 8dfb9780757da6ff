#pragma once
// The messages a window's pages are sending in parts (see page_bridge.hpp),
// collected until whole. Main thread.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "shell/gtk/page_bridge.hpp"
#include "shell/result.hpp"

namespace shell::gtk::detail {

class MessageParts {
 public:
  // More parts are to come, under this name; or the message is whole.
  using Taken = std::variant<std::uint64_t, bridge::MessageTexts>;

  // Adds the part `piece` of a message from a page of `origin`. A part out
  // of order, for a message not open (or of another origin), beyond the
  // caps (also the bytes all unfinished messages hold together), or opening
  // one message too many is refused; a refused part ends its message.
  Result<Taken> take(const bridge::MessagePart& part, std::string piece, std::string_view origin);

  // The page went: its unfinished messages go too.
  void clear() {
    open_.clear();
    held_ = 0;
  }

 private:
  struct Open {
    std::string origin;
    bridge::MessageTexts texts;
    std::uint64_t seq = 0;
    std::size_t bytes = 0;
  };
  std::map<std::uint64_t, Open> open_;
  std::size_t held_ = 0;  // bytes of all open messages
  std::uint64_t next_name_ = 1;
};

}  // namespace shell::gtk::detail
