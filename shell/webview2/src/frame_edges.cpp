/*
 * Maps a point to the hit-test code Windows uses for resizing: outside the window is nowhere,
 * within `border` pixels of an edge is that edge, and anything else is client area.
 */
#include "shell/webview2/frame_edges.hpp"

namespace shell::webview2 {

LRESULT edge_at(const RECT& window, POINT point, int border) {
  if (point.x < window.left || point.x >= window.right || point.y < window.top || point.y >= window.bottom)
    return HTNOWHERE;
  const bool left = point.x < window.left + border;
  const bool right = point.x >= window.right - border;
  const bool top = point.y < window.top + border;
  const bool bottom = point.y >= window.bottom - border;
  // Corners are tested first, so a point inside two border bands resizes both edges at once.
  if (top && left) return HTTOPLEFT;
  if (top && right) return HTTOPRIGHT;
  if (bottom && left) return HTBOTTOMLEFT;
  if (bottom && right) return HTBOTTOMRIGHT;
  if (left) return HTLEFT;
  if (right) return HTRIGHT;
  if (top) return HTTOP;
  if (bottom) return HTBOTTOM;
  return HTCLIENT;
}

}  // namespace shell::webview2
