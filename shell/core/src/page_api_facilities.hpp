#pragma once
#include <string>

namespace shell::page_api::detail {

// JS run inside the page object's script, where `invoke` and `listen` are in
// scope: defines `facilityCalls`, the frozen facility namespaces.
std::string facility_calls_script();

}  // namespace shell::page_api::detail
