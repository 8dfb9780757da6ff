#pragma once
// Moving a window with the pointer on the page's request (a press on the
// page's own title bar). The request arrives some milliseconds after the
// press; a move is only begun while the button is still held, since a move
// begun after the release would keep the window on the pointer until the
// next click.
#include <gtk/gtk.h>

#include "shell/result.hpp"

namespace shell::gtk::detail {

Status begin_pointer_move(GtkWindow* window);

}  // namespace shell::gtk::detail
