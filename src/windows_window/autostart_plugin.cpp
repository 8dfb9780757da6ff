/*
 * Serves the autostart facility's three operations. Each handler rebuilds a Run-key entry from the
 * value name fixed in initialize, the current executable and the stored arguments, then answers
 * the page through the request's resolver. The handlers read value_name_, so initialize has to run
 * before any operation is invoked.
 */
#include "autostart_plugin.hpp"

#include "shell/acl/vocabulary.hpp"
#include "shell/app_handle.hpp"
#include "shell/facility.hpp"
#include "shell/paths.hpp"
#include "shell/win/registration.hpp"

namespace kelnir {
namespace {

// The entry is built anew on every call. When the executable's path cannot be found, that error is
// returned in place of an entry and ends up as the request's rejection.
shell::Result<shell::win::RunKeyEntry> entry(const std::string& name, const std::vector<std::string>& args) {
  auto exe = shell::current_executable();
  if (!exe) return shell::fail(exe.error());
  return shell::win::RunKeyEntry(name, *exe, args);
}

// enable and disable resolve with null on success, and any failure is rejected with its error text
// unchanged.
void answer(shell::InvokeResolver& resolver, const shell::Status& status) {
  if (status)
    resolver.resolve(nullptr);
  else
    resolver.reject(status.error());
}

}  // namespace

shell::Status WindowsAutostart::initialize(shell::AppHandle& app, const nlohmann::ordered_json&) {
  value_name_ = app.context().identity.product_name;
  // An empty product name falls back to the identifier.
  if (value_name_.empty()) value_name_ = app.context().identity.identifier;
  return {};
}

shell::OperationTable WindowsAutostart::operations() {
  namespace op = shell::acl::vocab::autostart;
  shell::OperationTable table;
  // The handlers capture this, so the table must not be used after the plugin is gone.
  table.add(op::enable, [this](shell::CommandRequest& request) {
    auto run = entry(value_name_, args_);
    answer(request.resolver, run ? run->enable() : shell::Status(shell::fail(run.error())));
  });
  table.add(op::disable, [this](shell::CommandRequest& request) {
    auto run = entry(value_name_, args_);
    answer(request.resolver, run ? run->disable() : shell::Status(shell::fail(run.error())));
  });
  table.add(op::is_enabled, [this](shell::CommandRequest& request) {
    auto run = entry(value_name_, args_);
    // A missing executable is folded into the same Result<bool>, so one branch answers both kinds
    // of failure. A successful check resolves with true or false.
    auto on = run ? run->is_enabled() : shell::Result<bool>(shell::fail(run.error()));
    if (on)
      request.resolver.resolve(*on);
    else
      request.resolver.reject(on.error());
  });
  return table;
}

}  // namespace kelnir
