#pragma once
// The resize edges of a frameless window: it has no frame, so its own
// WM_NCHITTEST names the edge or corner under the pointer.
#include <windows.h>

namespace shell::webview2 {

// HTLEFT, HTTOPRIGHT, ... when `point` (screen pixels) lies within `border`
// pixels of an edge of `window` (its screen rectangle), a corner where two
// meet; HTCLIENT elsewhere inside, HTNOWHERE outside.
LRESULT edge_at(const RECT& window, POINT point, int border);

}  // namespace shell::webview2
