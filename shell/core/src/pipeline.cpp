#include "shell/pipeline.hpp"

#include <fmt/format.h>

#include "app_core.hpp"

namespace shell {

std::string not_allowed_text(std::string_view command) { return fmt::format("Command {} not allowed by ACL", command); }
std::string not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

PageOrigin classify_origin(std::string_view page_url) {
  PageOrigin origin{PageOrigin::Kind::remote, std::string(page_url)};
  if (app_content_path(page_url)) origin.kind = PageOrigin::Kind::local;
  return origin;
}

namespace detail {

void AppCore::page_request(PageRequest request) {
  if (window_backend->is_main_thread()) {
    dispatch(std::move(request));
    return;
  }
  // Page calls are decided and dispatched on the main thread, in arrival order.
  window_backend->post([self = shared_from_this(), request = std::move(request)]() mutable {
    self->dispatch(std::move(request));
  });
}

// Decide, then route. A refused request reaches nobody and leaves no trace.
void AppCore::dispatch(PageRequest request) {
  const auto origin = classify_origin(request.page_url);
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
  auto answer = request.resolver;
  CommandRequest command{request.command, std::move(request.body), Window(std::move(slot)),
                         AppHandle(shared_from_this()), std::move(request.resolver)};
  bool handled = false;
  const std::string name = command.command;
  if (const auto colon = name.find(':'); colon != std::string::npos) {
    const std::string_view facility = std::string_view(name).substr(0, colon);
    const std::string_view operation = std::string_view(name).substr(colon + 1);
    bool known = false;
    for (const auto& p : plugins) {
      if (p->name() == facility) {
        known = true;
        handled = p->handle(command, operation);
        break;
      }
    }
    if (!known) handled = handle_builtin_facility(command, facility, operation);
  } else if (handler) {
    handled = handler(command);
  }
  if (!handled) answer.reject(not_found_text(name));
}

bool AppCore::handle_builtin_facility(CommandRequest& request, std::string_view facility,
                                      std::string_view operation) {
  if (facility != kEventFacility || operation != "emit") return false;
  const auto* args = std::get_if<nlohmann::json>(&request.body);
  if (args == nullptr || !args->is_object() || !args->contains("event") || !(*args)["event"].is_string() ||
      (*args)["event"].get_ref<const std::string&>().empty()) {
    request.resolver.reject("invalid args `event` for command `emit`: expected a non-empty event name");
    return true;
  }
  const auto& event = (*args)["event"].get_ref<const std::string&>();
  emit(event, args->value("payload", nlohmann::json()));
  request.resolver.resolve(nullptr);
  return true;
}

}  // namespace detail
}  // namespace shell
