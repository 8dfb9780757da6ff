/*
 * Checks whether an address may be handed to the system for opening, and offers that opening as
 * one page operation. The operation takes the string "path" from the request's JSON body and
 * passes it to the plugin's open_ callable. It resolves with null when that succeeds, or rejects
 * with the callable's error text.
 */
#include "shell/address_opener_plugin.hpp"

#include <cctype>
#include <variant>

#include "shell/acl/vocabulary.hpp"

namespace shell {

Status check_openable_address(const std::string& address) {
  auto lowered = address.substr(0, 8);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool allowed =
      lowered.starts_with("http://") || lowered.starts_with("https://") || lowered.starts_with("mailto:");
  if (!allowed) return fail("Only http, https and mailto addresses may be opened");
  // A control byte anywhere in the address, such as a line feed or DEL, is refused with the same
  // text as a wrong scheme.
  for (unsigned char c : address)
    if (c < 0x20 || c == 0x7f) return fail("Only http, https and mailto addresses may be opened");
  return {};
}

OperationTable AddressOpenerPlugin::operations() {
  OperationTable table;
  table.add(acl::vocab::shell::open, [open = open_](CommandRequest& request) {
    const auto* args = std::get_if<nlohmann::json>(&request.body);
    const nlohmann::json* path = nullptr;
    if (args && args->is_object()) {
      auto it = args->find("path");
      if (it != args->end() && it->is_string()) path = &*it;
    }
    if (!path) return request.resolver.reject("missing address to open");
    if (auto opened = open(path->get<std::string>()); opened)
      request.resolver.resolve(nullptr);
    else
      request.resolver.reject(opened.error());
  });
  return table;
}

}  // namespace shell
