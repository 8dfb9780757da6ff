/*
 * Opens an address with the desktop's default handler through GIO, but only once
 * check_openable_address has accepted it; a failed launch returns GLib's error text together with
 * the address.
 */
#include <gio/gio.h>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/plugins.hpp"

namespace shell::gtk {

Status ShellPlugin::open(const std::string& address) {
  if (auto allowed = check_openable_address(address); !allowed) return allowed;
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &err)) {
    GErrorPtr owned(err);
    return fail("Failed to open " + address + ": " + error_text(err));
  }
  return {};
}

}  // namespace shell::gtk
