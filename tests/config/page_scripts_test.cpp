#include <gtest/gtest.h>

#include "config/page_scripts.hpp"
#include "shell/page_api.hpp"
#include "test_support.hpp"

namespace kelnir::config {
namespace {

// What a served page gets, in order: the shell's page object, then the
// facility scripts.
std::vector<std::string_view> injected_in_order() {
  std::vector<std::string_view> scripts{shell::page_api::script()};
  for (auto script : page_api_scripts()) scripts.push_back(script);
  return scripts;
}

std::string js_array(const std::vector<std::string_view>& texts) {
  std::string out = "[";
  for (auto text : texts) out += testing::js_string(text) + ",";
  return out + "]";
}

// The scripts run in order on a page the way the shell injects them: first
// the real page API (given a transport), then the facility scripts. Every
// facility call must reach the transport as "<facility>:<operation>".
TEST(PageApiScripts, FacilityCallsReachTheShellAsFacilityOperations) {
  const auto scripts = injected_in_order();
  ASSERT_EQ(scripts.size(), 10u);
  const std::string program = "const scripts = " + js_array(scripts) + R"JS(;
const sent = [];
const window = { __KELNIR_TRANSPORT__: (receiver) => (message) => sent.push(message.cmd) };
for (const script of scripts) new Function('window', script)(window);
// A second injection (a reload of the same scripts) changes nothing.
for (const script of scripts.slice(1)) new Function('window', script)(window);
const facilities = Object.keys(window.__KELNIR_PLUGINS__);
for (const f of facilities)
  for (const m of Object.keys(window.__KELNIR_PLUGINS__[f])) window.__KELNIR_PLUGINS__[f][m]({});
console.log(JSON.stringify({ facilities, sent }));
)JS";
  const auto run = testing::run_node(program);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const auto parsed = nlohmann::json::parse(run.output, nullptr, false);
  ASSERT_TRUE(parsed.is_object()) << run.output;
  EXPECT_EQ(parsed["facilities"],
            nlohmann::json({"autostart", "deep-link", "dialog", "fs", "notification", "process",
                            "shell", "updater", "window-state"}));
  const auto& sent = parsed["sent"];
  // Spot checks across facilities, operation names as the shell dispatches them.
  for (const char* command : {"autostart:is-enabled", "deep-link:get-current", "dialog:message",
                              "fs:read-text-file", "notification:notify", "process:restart",
                              "shell:open", "updater:download-and-install",
                              "window-state:save-window-state"})
    EXPECT_NE(std::find(sent.begin(), sent.end(), command), sent.end()) << command;
  for (const auto& command : sent) {
    const std::string text = command.get<std::string>();
    EXPECT_NE(text.find(':'), std::string::npos) << text;
  }
  // Each operation exactly once: the second injection added nothing.
  std::vector<std::string> names;
  for (const auto& command : sent) names.push_back(command.get<std::string>());
  std::ranges::sort(names);
  EXPECT_EQ(std::ranges::adjacent_find(names), names.end());
}

TEST(PageApiScripts, FacilityScriptsDoNothingWithoutThePageObject) {
  const auto scripts = injected_in_order();
  ASSERT_EQ(scripts.size(), 10u);
  const std::string program = "const scripts = " + js_array(scripts) + R"JS(;
const window = {};
for (const script of scripts) new Function('window', script)(window);
console.log(JSON.stringify(Object.getOwnPropertyNames(window)));
)JS";
  const auto run = testing::run_node(program);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output, "[]\n");
}

}  // namespace
}  // namespace kelnir::config
