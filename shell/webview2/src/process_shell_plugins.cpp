#include "shell/webview2/process_shell_plugins.hpp"

#include <windows.h>
#include <shellapi.h>

#include <cctype>
#include <cstdint>
#include <variant>

#include "shell/acl/vocabulary.hpp"
#include "shell/app_handle.hpp"
#include "shell/facility.hpp"
#include "shell/wide_text.hpp"

namespace shell::webview2 {

OperationTable ProcessPlugin::operations() {
  namespace op = acl::vocab::process;
  OperationTable table;
  table.add(op::exit, [](CommandRequest& request) {
    // A code the page got wrong is refused, as on Linux, where a parent
    // sees only 0 to 255 unchanged.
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
  // Only web and mail addresses: anything else (file:, other schemes, plain
  // paths) could start programs.
  auto lowered = address.substr(0, 8);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool allowed = lowered.starts_with("http://") || lowered.starts_with("https://") || lowered.starts_with("mailto:");
  if (!allowed) return fail("Only http, https and mailto addresses may be opened");
  for (unsigned char c : address)
    if (c < 0x20 || c == 0x7f) return fail("Only http, https and mailto addresses may be opened");
  const auto done = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", to_wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecute answers a number above 32 when it started the handler.
  if (done <= 32) return fail("Failed to open " + address + ": " + last_windows_error_text());
  return {};
}

OperationTable ShellPlugin::operations() {
  OperationTable table;
  table.add(acl::vocab::shell::open, [](CommandRequest& request) {
    const auto* args = std::get_if<nlohmann::json>(&request.body);
    const nlohmann::json* path = nullptr;
    if (args && args->is_object()) {
      auto it = args->find("path");
      if (it != args->end() && it->is_string()) path = &*it;
    }
    if (!path) {
      request.resolver.reject("missing address to open");
      return;
    }
    if (auto opened = open(path->get<std::string>()); opened) request.resolver.resolve(nullptr);
    else request.resolver.reject(opened.error());
  });
  return table;
}

}  // namespace shell::webview2
