/*
 * Opens links that use one of the application's configured URL schemes. initialize reads the
 * schemes from desktop.schemes in its settings, then checks the launch arguments.
 * receive_command_line records a matching link as the current one and emits it as an event. The
 * get_current operation answers with that link, or null when none has been received. The mutex
 * guards current_ between these callers.
 */
#include "shell/deep_link_plugin.hpp"

#include <algorithm>
#include <cctype>

#include "shell/acl/vocabulary.hpp"
#include "shell/app_handle.hpp"

namespace shell {

Status DeepLinkPlugin::initialize(AppHandle& app, const nlohmann::ordered_json& settings) {
  // Clearing first means running initialize again replaces the schemes rather than adding to them.
  // Entries that are not strings are skipped.
  schemes_.clear();
  if (settings.is_object()) {
    auto desktop = settings.find("desktop");
    if (desktop != settings.end() && desktop->is_object()) {
      auto schemes = desktop->find("schemes");
      if (schemes != desktop->end() && schemes->is_array())
        for (const auto& s : *schemes)
          if (s.is_string()) schemes_.push_back(s.get<std::string>());
    }
  }
  receive_command_line(app, launch_());
  return {};
}

bool DeepLinkPlugin::is_own_link(std::string_view text) const {
  const auto colon = text.find(':');
  // Rejects text with no scheme (":x"), no colon, or nothing after the colon ("app:").
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return false;
  std::string scheme(text.substr(0, colon));
  // Scheme syntax is checked here: a letter first, then letters, digits, '+', '-' or '.', with the
  // scheme lowercased as it is checked.
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  for (char& c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Any control character anywhere in the link, such as CR, LF or DEL, rejects it as a whole.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return false;
  // The configured scheme is lowercased character by character and compared with the already
  // lowercased scheme, so "MyApp" in the settings matches "myapp:open".
  return std::any_of(schemes_.begin(), schemes_.end(), [&](const std::string& s) {
    return std::equal(s.begin(), s.end(), scheme.begin(), scheme.end(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  });
}

void DeepLinkPlugin::receive_command_line(const AppHandle& app, const std::vector<std::string>& args) {
  // Only a launch whose sole argument is a link opens it, as a desktop
  // starts the program for a clicked link.
  if (args.size() != 2 || !is_own_link(args[1])) return;
  {
    std::lock_guard lock(mutex_);
    current_ = std::vector<std::string>{args[1]};
  }
  // The event payload is a one-element array holding the link, the same shape that current()
  // returns.
  app.emit(std::string(kEvent), nlohmann::json::array({args[1]}));
}

std::optional<std::vector<std::string>> DeepLinkPlugin::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

OperationTable DeepLinkPlugin::operations() {
  OperationTable table;
  table.add(acl::vocab::deep_link::get_current, [this](CommandRequest& request) {
    auto links = current();
    request.resolver.resolve(links ? nlohmann::json(*links) : nlohmann::json(nullptr));
  });
  return table;
}

}  // namespace shell
