#include <gtest/gtest.h>

#include "config/page_scripts.hpp"
#include "test_support.hpp"

namespace kelnir::config {
namespace {

// Each facility script must be harmless on a page without the shell's object
// and attach its calls, routed through invoke, when the object is there.
TEST(PageApiScripts, FacilityScriptsAttachOnlyWhenThePageObjectExists) {
  const auto scripts = page_api_scripts();
  ASSERT_EQ(scripts.size(), 10u);
  const char* properties[] = {"autostart", "deepLink", "dialog", "fs", "notification",
                              "process", "shell", "updater", "windowState"};
  std::string list = "[";
  for (std::size_t i = 1; i < scripts.size(); ++i)
    list += testing::js_string(scripts[i]) + ",";
  list += "]";
  std::string names = "[";
  for (const char* p : properties) names += testing::js_string(p) + ",";
  names += "]";

  const std::string program = "const scripts = " + list + ";\nconst names = " + names + R"JS(;
const out = [];
scripts.forEach((script, i) => {
  new Function('window', script)({});  // no page object: nothing may throw
  const calls = [];
  const shell = { invoke: (cmd, args) => { calls.push(cmd); return Promise.resolve(args); } };
  new Function('window', script)({ __KELNIR__: shell });
  const api = shell[names[i]];
  const methods = api ? Object.keys(api) : [];
  methods.forEach((m) => api[m]());
  out.push(names[i] + ':' + methods.length + ':' + calls.every((c) => c.includes(':')));
});
console.log(out.join(' '));
)JS";
  const auto run = testing::run_node(program);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  for (const char* p : properties) {
    EXPECT_NE(run.output.find(std::string(p) + ":"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(std::string(p) + ":0:"), std::string::npos) << p << " attached nothing";
  }
  EXPECT_EQ(run.output.find(":false"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace kelnir::config
