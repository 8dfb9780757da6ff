/*
 * Generates, once per process, one JavaScript snippet per plugin facility and hands out views of
 * the texts. Each snippet defines a frozen object under window.__KELNIR_PLUGINS__ whose methods,
 * named in camel case from the vocabulary's operation names, forward to the page object's invoke
 * as "facility:operation". The texts live in a function-local static array, so the string_views
 * that page_api_scripts returns stay valid until the process ends.
 */
#include "page_scripts.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <span>
#include <string>

#include "shell/acl/vocabulary.hpp"

namespace kelnir::config {
namespace {

namespace vocab = shell::acl::vocab;

// "is-permission-granted" -> "isPermissionGranted"
std::string camel_case(std::string_view operation) {
  std::string out;
  bool upper = false;
  for (char c : operation) {
    if (c == '-' || c == '_') {
      upper = true;
      continue;
    }
    // Only a lowercase ASCII letter after a dash or underscore is raised, separators are dropped
    // and other characters kept, so "get-file_name" becomes "getFileName" and "a-1" becomes "a1".
    out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return out;
}

// Serialising through JSON yields a double-quoted JavaScript string literal with quotes,
// backslashes and control characters escaped.
std::string js_literal(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// The shell's page object is frozen, so facility calls go into a namespace of
// their own beside it: window.__KELNIR_PLUGINS__.<facility>.<operation>(args),
// each routed through the page object's invoke as "<facility>:<operation>".
template <std::size_t N>
std::string facility_script(std::string_view facility,
                            const std::array<std::string_view, N>& operations) {
  std::string methods;
  for (std::string_view op : operations) {
    // Entries are comma-separated; the operation "is-enabled" gives the line "isEnabled":
    // call("is-enabled").
    if (!methods.empty()) methods += ",\n";
    methods += "    " + js_literal(camel_case(op)) + ": call(" + js_literal(op) + ")";
  }
  // The snippet does nothing without window.__KELNIR__, creates the shared namespace on its first
  // run, and skips a facility already defined, so running it twice leaves the first object in
  // place.
  return "(function () {\n"
         "  var api = window.__KELNIR__;\n"
         "  if (!api) return;\n"
         "  var plugins = window.__KELNIR_PLUGINS__;\n"
         "  if (!plugins) {\n"
         "    plugins = {};\n"
         "    Object.defineProperty(window, '__KELNIR_PLUGINS__', { value: plugins });\n"
         "  }\n"
         "  var facility = " + js_literal(facility) + ";\n"
         "  if (Object.prototype.hasOwnProperty.call(plugins, facility)) return;\n"
         "  function call(operation) {\n"
         "    return function (args) { return api.invoke(facility + ':' + operation, args); };\n"
         "  }\n"
         "  Object.defineProperty(plugins, facility, { enumerable: true, value: Object.freeze({\n" +
         methods + "\n  }) });\n})();\n";
}

// Built once; the texts live until the process ends, like constant data.
const std::array<std::string, 9>& facility_scripts() {
  // The array size must match the number of entries listed here.
  static const std::array<std::string, 9> scripts{
      facility_script(vocab::facility::autostart, vocab::autostart::operations),
      facility_script(vocab::facility::deep_link, vocab::deep_link::operations),
      facility_script(vocab::facility::dialog, vocab::dialog::operations),
      facility_script(vocab::facility::fs, vocab::fs::operations),
      facility_script(vocab::facility::notification, vocab::notification::operations),
      facility_script(vocab::facility::process, vocab::process::operations),
      facility_script(vocab::facility::shell, vocab::shell::operations),
      facility_script(vocab::facility::updater, vocab::updater::operations),
      facility_script(vocab::facility::window_state, vocab::window_state::operations),
  };
  return scripts;
}

}  // namespace

std::vector<std::string_view> page_api_scripts() {
  std::vector<std::string_view> scripts;
  scripts.reserve(facility_scripts().size());
  for (const std::string& script : facility_scripts()) scripts.push_back(script);
  return scripts;
}

}  // namespace kelnir::config
