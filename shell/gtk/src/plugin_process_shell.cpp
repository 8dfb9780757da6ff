#include <gio/gio.h>

#include "operation.hpp"
#include "shell/facility.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/plugins.hpp"

namespace shell::gtk {

OperationTable ProcessPlugin::operations() {
  namespace op = acl::vocab::process;
  OperationTable table;
  table.add(op::exit, [](CommandRequest& request) {
    // A code the page got wrong is refused: ending the program with another
    // code than asked would hide the mistake. A parent on Linux sees only
    // the low eight bits of the code, so only 0 to 255 come out unchanged.
    OperationArgs args(request);
    std::int64_t code = 0;
    if (args.has("code")) {
      auto given = args.integer("code", 0, 255);
      if (!given) return request.resolver.reject(given.error());
      code = *given;
    }
    request.resolver.resolve(nullptr);
    request.app.exit(static_cast<int>(code));
  });
  table.add(op::restart, [](CommandRequest& request) {
    request.resolver.resolve(nullptr);
    request.app.restart();
  });
  return table;
}

Status ShellPlugin::open(const std::string& address) {
  // Only web and mail addresses: anything else (file:, custom schemes,
  // plain paths) could start programs.
  auto lowered = address.substr(0, 8);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool allowed = lowered.starts_with("http://") || lowered.starts_with("https://") || lowered.starts_with("mailto:");
  if (!allowed) return fail("Only http, https and mailto addresses may be opened");
  for (unsigned char c : address)
    if (c < 0x20 || c == 0x7f) return fail("Only http, https and mailto addresses may be opened");
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &err)) {
    GErrorPtr owned(err);
    return fail("Failed to open " + address + ": " + error_text(err));
  }
  return {};
}

OperationTable ShellPlugin::operations() {
  OperationTable table;
  table.add(acl::vocab::shell::open, [](CommandRequest& request) {
    auto path = detail::string_arg(request, "path");
    if (!path) {
      request.resolver.reject("missing address to open");
      return;
    }
    detail::answer(request.resolver, open(*path));
  });
  return table;
}

}  // namespace shell::gtk
