#include "second_launch.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "shell/log.hpp"
#include "shell/url.hpp"

namespace kelnir {

void focus_main_on_second_instance(const shell::AppHandle& app, const std::vector<std::string>& /*arguments*/,
                                   const std::string& /*working_folder*/) {
  shell::log::info("kelnir_ostrel_lib", "Second instance launch intercepted; focusing main window");
  if (auto main = app.get_window("main")) {
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
  }
}

void handle_deep_link_event(const shell::AppHandle& app, const nlohmann::json& payload) {
  if (!payload.is_array()) return;
  std::vector<std::string> links;
  for (const auto& element : payload) {
    if (!element.is_string()) return;
    auto url = shell::serialize_absolute_url(element.get_ref<const std::string&>());
    if (!url) return;
    links.push_back(std::move(*url));
  }
  // A link's query and fragment may carry a session or a patient's data:
  // the log names where a link leads, not what it carries.
  std::vector<std::string> logged;
  for (const auto& link : links) {
    const auto cut = link.find_first_of("?#");
    logged.push_back(cut == std::string::npos ? link : link.substr(0, cut) + link[cut] + "...");
  }
  shell::log::info("kelnir_ostrel_lib", "Deep link opened: {}", logged);
  if (auto main = app.get_window("main")) {
    (void)main->show();
    (void)main->set_focus();
    app.emit("deep-link", links);
  }
}

}  // namespace kelnir
