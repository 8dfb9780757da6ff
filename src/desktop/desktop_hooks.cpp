/*
 * Holds the one DesktopHooks instance, created on first use.
 */
#include "desktop_hooks.hpp"

namespace kelnir {

DesktopHooks& desktop_hooks() {
  static DesktopHooks hooks;
  return hooks;
}

}  // namespace kelnir
