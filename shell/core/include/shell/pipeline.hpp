#pragma once
// The command pipeline's pieces that others may need: how a page's origin is
// classed and the seam through which the permission check is asked.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.hpp"
#include "shell/result.hpp"

namespace shell {

// The shell's internal channel-fetch command; it passes without a grant.
inline constexpr std::string_view kChannelFetchCommand = "core:fetch-channel-data";
// Built-in facility through which pages emit events ("event:emit").
inline constexpr std::string_view kEventFacility = "event";

struct PageOrigin {
  enum class Kind { local, remote };
  Kind kind = Kind::remote;
  std::string url;  // the page's top-level address
};

// Local only for pages of our app-content origin (appshell://localhost/...).
PageOrigin classify_origin(std::string_view page_url);

// Whether the page at `page_url` is one the bridge serves: its origin, as the
// shell's URL reader gives it, is one of `origins` exactly.
bool page_admitted(std::string_view page_url, const std::vector<std::string>& origins);

// Decides one request: success = admitted, error = refused (the text is not
// shown to the page; the page gets "Command {} not allowed by ACL").
using AccessCheck =
    std::function<Status(const AppContext& context, const PageOrigin& origin, std::string_view window_label,
                         std::string_view webview_label, std::string_view command)>;

// The default check: shell_acl's decision over context.permissions.
Status default_access_check(const AppContext& context, const PageOrigin& origin, std::string_view window_label,
                            std::string_view webview_label, std::string_view command);

std::string not_allowed_text(std::string_view command);  // "Command {} not allowed by ACL"
std::string not_found_text(std::string_view command);    // "Command {} not found"

}  // namespace shell
