// The permission check of every page request, answered by shell_acl.
#include "shell/pipeline.hpp"

namespace shell {

// Until the grant table's decision is wired in, nothing is admitted: a
// missing check must never mean an open door.
Status default_access_check(const AppContext& /*context*/, const PageOrigin& /*origin*/,
                            std::string_view /*window_label*/, std::string_view /*webview_label*/,
                            std::string_view command) {
  return fail(std::string("no permission table decides ") + std::string(command));
}

}  // namespace shell
