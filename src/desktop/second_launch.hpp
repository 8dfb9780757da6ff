#pragma once
// Bringing the main window forward on a second launch and on opened links.
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace kelnir {

void focus_main_on_second_instance(const shell::AppHandle& app, const std::vector<std::string>& arguments,
                                   const std::string& working_folder);

// Listener of "deep-link://new-url"; `payload` is the event's JSON payload.
void handle_deep_link_event(const shell::AppHandle& app, const nlohmann::json& payload);

}  // namespace kelnir
