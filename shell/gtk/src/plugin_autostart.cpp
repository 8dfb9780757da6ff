/*
 * Builds an autostart entry from the app's identifier and product name, the running executable and
 * the default autostart folder, and offers enabling, disabling and checking it as page operations.
 * initialize stores the identity, so it must run before any of them. Each operation rebuilds the
 * entry and hands the work to it.
 */
#include "operation.hpp"
#include "shell/gtk/plugins.hpp"
#include "shell/paths.hpp"

namespace shell::gtk {

AutostartPlugin::AutostartPlugin(std::vector<std::string> args) : args_(std::move(args)) {}

Status AutostartPlugin::initialize(AppHandle& app, const nlohmann::ordered_json&) {
  identifier_ = app.context().identity.identifier;
  app_name_ = app.context().identity.product_name;
  return {};
}

// Built afresh on each call from the current folder and executable path; the folder is looked up
// first, so its error wins when both lookups would fail.
Result<AutostartEntry> AutostartPlugin::entry() const {
  auto folder = default_autostart_folder();
  if (!folder) return fail(folder.error());
  auto exe = current_executable();
  if (!exe) return fail(exe.error());
  return AutostartEntry(*folder, identifier_, app_name_, *exe, args_);
}

Status AutostartPlugin::enable() {
  auto e = entry();
  if (!e) return fail(e.error());
  return e->enable();
}

Status AutostartPlugin::disable() {
  auto e = entry();
  if (!e) return fail(e.error());
  return e->disable();
}

Result<bool> AutostartPlugin::is_enabled() {
  auto e = entry();
  if (!e) return fail(e.error());
  return e->is_enabled();
}

OperationTable AutostartPlugin::operations() {
  namespace op = acl::vocab::autostart;
  OperationTable table;
  table.add(op::enable, [this](CommandRequest& request) { detail::answer(request.resolver, enable()); });
  table.add(op::disable, [this](CommandRequest& request) { detail::answer(request.resolver, disable()); });
  // A failed check rejects with the error text instead of resolving false.
  table.add(op::is_enabled, [this](CommandRequest& request) {
    auto on = is_enabled();
    if (on) {
      request.resolver.resolve(*on);
    } else {
      request.resolver.reject(on.error());
    }
  });
  return table;
}

}  // namespace shell::gtk
