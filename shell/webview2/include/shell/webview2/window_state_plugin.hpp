#pragma once
// The window-state facility on Windows: reading and putting back a Win32
// window's frame and modes.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "shell/window_state_plugin.hpp"

namespace shell::webview2 {

// The state of `window` now: its normal (not maximised) frame in logical
// pixels, and its modes; `saved` gives what `window` cannot tell.
WindowStateRecord capture_window_state(HWND window, bool decorated, WindowStateRecord saved = {});

// Puts `state` back on `window` as far as `flags` (StateFlags) allow; a
// position on no monitor now is not restored, and a window is only ever
// shown, never hidden.
void restore_window_state(HWND window, const WindowStateRecord& state, std::uint32_t flags);

// Keeps each window's position, size and modes (see WindowStatePluginBase)
// through the Win32 window placement.
class WindowStatePlugin final : public WindowStatePluginBase {
 public:
  using WindowStatePluginBase::WindowStatePluginBase;

 protected:
  void restore_window(const std::string& label, const WindowStateRecord& state, std::uint32_t flags) override;
  std::optional<WindowStateRecord> capture_window(const std::string& label, const WindowStateRecord& saved) override;
};

}  // namespace shell::webview2
