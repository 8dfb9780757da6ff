#include "window_definition.hpp"

namespace kelnir::config {

shell::WindowDefinition main_window_definition(std::string title) {
  shell::WindowDefinition window;
  window.label = "main";
  window.url = "index.html";
  window.title = std::move(title);
  window.width = 1280;
  window.height = 800;
  window.min_width = 900;
  window.min_height = 600;
  window.center = true;
  // The page draws its own title bar and calls the window commands.
  window.decorations = false;
  return window;
}

}  // namespace kelnir::config
