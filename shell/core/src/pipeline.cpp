/*
 * Page calls enter through AppCore::page_request, which hops to the main thread by posting to the
 * window backend when needed, and dispatch then decides and routes them. dispatch classifies the
 * page's origin and runs the access check. It then looks up the window and sends the request
 * either to a facility operation or to the general handler. Each refusal or miss rejects the
 * request's resolver with one of the texts built here.
 */
#include "shell/pipeline.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app_core.hpp"
#include "shell/acl/vocabulary.hpp"
#include "shell/assets.hpp"
#include "shell/url.hpp"

namespace shell {

std::string not_allowed_text(std::string_view command) { return fmt::format("Command {} not allowed by ACL", command); }
std::string not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

// An origin equal to kAppContentOrigin counts as local; any other, including a URL whose origin
// cannot be read, stays remote, keeping the full page URL.
PageOrigin classify_origin(std::string_view page_url) {
  PageOrigin origin{PageOrigin::Kind::remote, std::string(page_url)};
  if (url_origin(page_url) == kAppContentOrigin) origin.kind = PageOrigin::Kind::local;
  return origin;
}

// True only when the URL yields an origin and that exact string is in the list; an empty list
// admits nothing.
bool page_admitted(std::string_view page_url, const std::vector<std::string>& origins) {
  const auto origin = url_origin(page_url);
  return origin && std::find(origins.begin(), origins.end(), *origin) != origins.end();
}

namespace detail {

void AppCore::page_request(PageRequest request) {
  if (window_backend->is_main_thread()) {
    dispatch(std::move(request));
    return;
  }
  // Page calls are decided and dispatched on the main thread, in arrival order.
  window_backend->post(
      [self = shared_from_this(), request = std::move(request)]() mutable { self->dispatch(std::move(request)); });
}

// Decide, then route. A refused request reaches nobody and leaves no trace.
void AppCore::dispatch(PageRequest request) {
  const auto origin = classify_origin(request.page_url);
  // Only the channel-fetch command skips the access check; any other command is refused when no
  // access callback is set or it returns false.
  if (request.command != kChannelFetchCommand) {
    if (!access || !access(app_context, origin, request.window_label, request.webview_label, request.command)) {
      request.resolver.reject(not_allowed_text(request.command));
      return;
    }
  }
  auto slot = find_window(request.window_label);
  if (!slot) {
    request.resolver.reject("Window " + request.window_label + " not found");
    return;
  }
  // The resolver is copied before it moves into the CommandRequest, so a name with no matching
  // body can still be rejected below.
  auto answer = request.resolver;
  CommandRequest command{request.command, std::move(request.body), Window(std::move(slot)),
                         AppHandle(shared_from_this()), std::move(request.resolver)};
  const std::string name = command.command;
  // A name that splits but has no registered operation goes straight to the rejection; the general
  // handler is consulted only for names that do not split.
  if (const auto parts = acl::vocab::split_dispatch_name(name)) {
    if (const auto* body = facilities.find(parts->facility, parts->operation)) {
      (*body)(command);
      return;
    }
  } else if (handler && handler(command)) {
    return;
  }
  answer.reject(not_found_text(name));
}

}  // namespace detail
}  // namespace shell
