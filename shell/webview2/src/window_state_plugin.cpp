/*
 * Converts a window's placement to and from a saved record in logical pixels, which are physical
 * pixels divided by the window's DPI scale. Capturing reads the normal (restored) frame, so a
 * maximised or minimised window saves the size it returns to; for one of our windows in full
 * screen it reads the placement kept from before full screen. Restoring starts from the current
 * placement and overwrites only what the flags select. The plugin methods look the window up by
 * label on the calling thread and do nothing when it is not open there.
 */
#include "shell/webview2/window_state_plugin.hpp"

#include <cmath>

#include "webview2_window.hpp"

namespace shell::webview2 {
namespace {

// 96 DPI is scale 1, so 144 DPI gives 1.5; a DPI of 0 falls back to 1 so that no division by zero
// follows.
double scale_of(HWND window) {
  const UINT dpi = GetDpiForWindow(window);
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

// Rounds to the nearest pixel: 1920 physical pixels at scale 1.5 are 1280 logical, and 1280
// logical turn back into 1920.
int logical(LONG physical, double scale) { return static_cast<int>(std::lround(physical / scale)); }
LONG physical(int logical_pixels, double scale) { return static_cast<LONG>(std::lround(logical_pixels * scale)); }

}  // namespace

WindowStateRecord capture_window_state(HWND window, bool decorated, WindowStateRecord saved) {
  // Full screen keeps the placement it goes back to: that one is saved.
  auto* ours = WebView2Window::of(window);
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (ours) {
    auto normal = ours->normal_placement();
    // Without a placement to read, the earlier record is kept unchanged.
    if (!normal) return saved;
    placement = *normal;
  } else if (!GetWindowPlacement(window, &placement)) {
    return saved;
  }
  WindowStateRecord r = saved;
  r.fullscreen = ours && ours->fullscreen();
  // In full screen, maximised comes from the placement the window goes back to, not from the
  // window's present state.
  r.maximized = r.fullscreen ? placement.showCmd == SW_SHOWMAXIMIZED : IsZoomed(window) != FALSE;
  r.visible = IsWindowVisible(window) != FALSE;
  r.decorations = decorated;
  // The normal frame, also while maximised or minimised.
  const double scale = scale_of(window);
  const RECT& normal = placement.rcNormalPosition;
  r.x = logical(normal.left, scale);
  r.y = logical(normal.top, scale);
  r.width = logical(normal.right - normal.left, scale);
  r.height = logical(normal.bottom - normal.top, scale);
  return r;
}

void restore_window_state(HWND window, const WindowStateRecord& s, std::uint32_t flags) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (!GetWindowPlacement(window, &placement)) return;
  const double scale = scale_of(window);
  RECT& normal = placement.rcNormalPosition;
  // Size keeps the normal frame's top-left corner and moves only its right and bottom edges.
  if (flags & state_size) {
    normal.right = normal.left + physical(s.width, scale);
    normal.bottom = normal.top + physical(s.height, scale);
  }
  if (flags & state_position) {
    // The moved frame keeps the size already chosen above, which may be the restored one.
    RECT moved{physical(s.x, scale), physical(s.y, scale), 0, 0};
    moved.right = moved.left + (normal.right - normal.left);
    moved.bottom = moved.top + (normal.bottom - normal.top);
    // The move is taken only if the frame touches some monitor, so a record from a monitor that is
    // no longer attached leaves the position as it is.
    if (MonitorFromRect(&moved, MONITOR_DEFAULTTONULL) != nullptr) normal = moved;
  }
  // A visible window is never hidden here; a hidden one is shown only when the visibility flag is
  // set and the record says visible.
  const bool visible = IsWindowVisible(window) != FALSE || ((flags & state_visible) && s.visible);
  const bool maximized = (flags & state_maximized) && s.maximized;
  placement.flags = maximized ? WPF_RESTORETOMAXIMIZED : 0;
  // When the record does not ask for maximised, a window that is maximised now stays maximised.
  placement.showCmd = !visible    ? SW_HIDE
                      : maximized ? SW_SHOWMAXIMIZED
                                  : (IsZoomed(window) ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
  SetWindowPlacement(window, &placement);
}

void WindowStatePlugin::restore_window(const std::string& label, const WindowStateRecord& state, std::uint32_t flags) {
  auto* window = WebView2Window::on_this_thread(label);
  if (!window) return;
  // Decorations are set before the placement, and full screen is set after it, so that full screen
  // keeps the restored placement as the one it returns to.
  if (flags & state_decorations) (void)window->set_decorations(state.decorations);
  restore_window_state(window->hwnd(), state, flags);
  if ((flags & state_fullscreen) && state.fullscreen) (void)window->set_fullscreen(true);
}

std::optional<WindowStateRecord> WindowStatePlugin::capture_window(const std::string& label,
                                                                   const WindowStateRecord& saved) {
  auto* window = WebView2Window::on_this_thread(label);
  if (!window) return std::nullopt;
  auto facts = window->facts();
  // If the facts cannot be read, the saved decorations flag is carried over.
  return capture_window_state(window->hwnd(), facts ? facts->decorated : saved.decorations, saved);
}

}  // namespace shell::webview2
