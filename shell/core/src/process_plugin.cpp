#include "shell/process_plugin.hpp"

#include <cstdint>

#include "shell/acl/vocabulary.hpp"
#include "shell/app_handle.hpp"

namespace shell {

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

}  // namespace shell
