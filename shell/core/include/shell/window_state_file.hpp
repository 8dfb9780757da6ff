#pragma once
// The per-user file ".window-state.json" in the application-data folder: the
// last position, size and modes of each window, keyed by window label.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "shell/result.hpp"

namespace shell {

inline constexpr const char* kWindowStateFileName = ".window-state.json";

// Which parts of a window's state are kept; the default keeps all (63).
enum StateFlags : std::uint32_t {
  state_size = 1u << 0,
  state_position = 1u << 1,
  state_maximized = 1u << 2,
  state_visible = 1u << 3,
  state_decorations = 1u << 4,
  state_fullscreen = 1u << 5,
  state_all = 63u,
};

struct WindowStateRecord {
  int x = 0, y = 0;           // logical pixels, top-left corner of the frame
  int width = 0, height = 0;  // logical pixels, the window's normal (not maximised) size
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool fullscreen = false;
  bool operator==(const WindowStateRecord&) const = default;
};

using WindowStateMap = std::map<std::string, WindowStateRecord>;

// Never fails: a missing or malformed file, or a malformed entry, reads as
// no state for the windows concerned.
WindowStateMap read_window_state(const std::filesystem::path& file);

// Replaces the file as a whole (write to a temporary file, then rename), so a
// crash mid-write leaves the old state in place.
Status write_window_state(const std::filesystem::path& file, const WindowStateMap& states);

}  // namespace shell
