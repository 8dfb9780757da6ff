#include "page_scripts.hpp"

#include <array>

namespace kelnir::config {
namespace {

// Seam: the shell core's page API script goes here once shell/core offers it.
constexpr std::string_view core_page_api_script = "";

#define KELNIR_FACILITY_SCRIPT(facility, property, methods)                   \
  "(function () {\n"                                                          \
  "  var api = window.__KELNIR__;\n"                                          \
  "  if (!api) return;\n"                                                     \
  "  var call = function (op) {\n"                                            \
  "    return function (args) { return api.invoke('" facility ":' + op, args || {}); };\n" \
  "  };\n"                                                                    \
  "  api['" property "'] = {" methods "};\n"                                  \
  "})();\n"

constexpr std::array<std::string_view, 9> facility_scripts{
    KELNIR_FACILITY_SCRIPT("autostart", "autostart",
                           "enable: call('enable'), disable: call('disable'), "
                           "isEnabled: call('is_enabled')"),
    KELNIR_FACILITY_SCRIPT("deep-link", "deepLink",
                           "getCurrent: call('get_current'), isRegistered: call('is_registered'), "
                           "register: call('register'), unregister: call('unregister')"),
    KELNIR_FACILITY_SCRIPT("dialog", "dialog",
                           "message: call('message'), open: call('open'), save: call('save')"),
    KELNIR_FACILITY_SCRIPT("fs", "fs",
                           "exists: call('exists'), mkdir: call('mkdir'), readDir: call('read_dir'), "
                           "readFile: call('read_file'), readTextFile: call('read_text_file'), "
                           "readTextFileLines: call('read_text_file_lines'), "
                           "readTextFileLinesNext: call('read_text_file_lines_next'), "
                           "writeTextFile: call('write_text_file')"),
    KELNIR_FACILITY_SCRIPT("notification", "notification",
                           "isPermissionGranted: call('is_permission_granted'), "
                           "requestPermission: call('request_permission'), notify: call('notify')"),
    KELNIR_FACILITY_SCRIPT("process", "process", "exit: call('exit'), restart: call('restart')"),
    KELNIR_FACILITY_SCRIPT("shell", "shell", "open: call('open')"),
    KELNIR_FACILITY_SCRIPT("updater", "updater",
                           "check: call('check'), download: call('download'), "
                           "install: call('install'), downloadAndInstall: call('download_and_install')"),
    KELNIR_FACILITY_SCRIPT("window-state", "windowState",
                           "filename: call('filename'), restoreState: call('restore_state'), "
                           "saveWindowState: call('save_window_state')"),
};

#undef KELNIR_FACILITY_SCRIPT

}  // namespace

std::vector<std::string_view> page_api_scripts() {
  std::vector<std::string_view> scripts;
  scripts.reserve(1 + facility_scripts.size());
  scripts.push_back(core_page_api_script);
  scripts.insert(scripts.end(), facility_scripts.begin(), facility_scripts.end());
  return scripts;
}

}  // namespace kelnir::config
