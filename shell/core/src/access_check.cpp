// The permission check of every page request, answered by shell_acl over the
// context's permission table.
#include "shell/acl/decision.hpp"
#include "shell/acl/vocabulary.hpp"
#include "shell/pipeline.hpp"

namespace shell {

static_assert(kChannelFetchCommand == acl::vocab::channel_fetch_command);
static_assert(kEventFacility == acl::vocab::facility::event);

Status default_access_check(const AppContext& context, const PageOrigin& origin, std::string_view window_label,
                            std::string_view webview_label, std::string_view command) {
  const auto acl_origin =
      origin.kind == PageOrigin::Kind::local ? acl::Origin::local() : acl::Origin::remote(origin.url);
  if (acl::decide(context.permissions, acl_origin, window_label, webview_label, command).allowed()) return {};
  return fail(acl::refusal_text(command));
}

}  // namespace shell
