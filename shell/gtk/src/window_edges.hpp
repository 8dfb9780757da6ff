#pragma once
// Resizing a window without a native frame by its edges and corners. The web
// view fills the whole window, so the few pixels along the window's border
// are taken from it: there the pointer shows the resize shape and a press
// starts the window manager's resize; every other event reaches the page.
#include <gtk/gtk.h>

#include <optional>

namespace shell::gtk::detail {

// Width of the border zone, logical pixels.
inline constexpr int kResizeBorder = 5;
// How far a corner's zone reaches along its two edges.
inline constexpr int kResizeCorner = 16;

// The edge or corner at (x, y) of a width x height area, or nothing inside.
std::optional<GdkWindowEdge> resize_edge_at(double x, double y, int width, int height);

// Active while `window` is resizable, has no native frame and is neither
// maximised, tiled nor full screen.
void add_resize_edges(GtkWindow* window, GtkWidget* view);

}  // namespace shell::gtk::detail
