/*
 * Checks the injected page script by running it in Node. The test writes the script, a harness and
 * canned native calls into a temporary folder, runs node on them, and parses the single JSON
 * report that node prints. From that report it checks that the page object appears only when a
 * transport exists, that the transport hook is removed, which members the object exposes, and that
 * a second injection or an assignment leaves it unchanged. It also checks each sent message
 * through parse_message and the promise results that the canned answers produce. A second test
 * feeds parse_message malformed messages.
 */
#include "shell/page_api.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;

// Runs the page script in Node with a minimal `window` and a recording
// transport, then plays the native side through the receiver the script
// handed to the transport.
constexpr const char* kHarness = R"JS(
const vm = require('vm');
const fs = require('fs');
const [scriptFile, answersFile] = process.argv.slice(2);
const script = fs.readFileSync(scriptFile, 'utf8');
const native = JSON.parse(fs.readFileSync(answersFile, 'utf8'));
const report = {};

const bare = vm.createContext({ btoa: (s) => Buffer.from(s, 'binary').toString('base64') });
bare.window = bare;
vm.runInContext(script, bare);
report.without_transport = typeof bare.window.__KELNIR__;

const sent = [];
let receiver = null;
const page = vm.createContext({ btoa: (s) => Buffer.from(s, 'binary').toString('base64'), console });
page.window = page;
page.window.__KELNIR_TRANSPORT__ = (r) => {
  receiver = r;
  return (m) => sent.push(JSON.parse(JSON.stringify(m)));
};
vm.runInContext(script, page);
const api = page.window.__KELNIR__;
report.transport_left = typeof page.window.__KELNIR_TRANSPORT__;
const members = Object.getOwnPropertyNames(api);
report.functions = members.filter((n) => typeof api[n] === 'function').sort();
report.hidden = members.filter((n) => n.startsWith('_'));
report.namespaces = members.filter((n) => typeof api[n] === 'object').sort();
vm.runInContext(script, page);  // a second injection keeps the first object
report.same_object = page.window.__KELNIR__ === api;
page.window.__KELNIR__ = null;
report.replaceable = page.window.__KELNIR__ !== api;

const results = {};
const settle = (name, p) => p.then((v) => { results[name] = { ok: v }; }, (e) => { results[name] = { err: e }; });
const waits = [
  settle('version', api.invoke('get_app_version')),
  settle('refused', api.invoke('set_hub_url', { url: 'http://h' })),
  settle('bytes', api.invoke('print_raw', new Uint8Array([1, 2, 255]))),
  settle('emit', api.emit('ping', { n: 1 })),
  settle('no_name', api.invoke('')),
];
const heard = [];
const unlisten = api.listen('deep-link', (e) => heard.push(e));
for (const [kind, ...args] of native.calls) receiver[kind](...args);
unlisten();
receiver.event(...native.after_unlisten);
Promise.all(waits).then(() => {
  report.sent = sent;
  report.results = results;
  report.heard = heard;
  console.log(JSON.stringify(report));
});
)JS";

// Joins NODE_EXECUTABLE with the harness, script and native.json paths into one command. It reads
// node's whole standard output in 4096-byte chunks, and pclose is the deleter. If popen fails, the
// pipe is null and the answer is empty, which the caller catches.
std::string run_node(const fs::path& dir) {
  const std::string command = std::string(NODE_EXECUTABLE) + " " + (dir / "harness.js").string() + " " +
                              (dir / "page_api.js").string() + " " + (dir / "native.json").string();
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  std::array<char, 4096> buf{};
  while (pipe && fgets(buf.data(), buf.size(), pipe.get())) out += buf.data();
  return out;
}

// The whole page object and its core (no facility namespaces) work alike.
TEST(PageApi, InvokeListenEmitThroughTheTransport) {
  struct Case {
    const char* name;
    std::string_view script;
    bool namespaces;
  };
  // The same checks run for the whole script and for the core-only script. They differ only in
  // whether facility namespaces must be present.
  for (const Case& c :
       {Case{"whole", shell::page_api::script(), true}, Case{"core", shell::page_api::core_script(), false}}) {
    SCOPED_TRACE(c.name);
    // The folder is named by the pid, so both cases use the same folder. Each run writes the files
    // again and removes the folder after node finishes.
    const fs::path dir = fs::temp_directory_path() / ("page-api-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "harness.js") << kHarness;
    std::ofstream(dir / "page_api.js") << c.script;
    const nlohmann::json native = {{"calls",
                                    {{"answer", 1, true, "1.0.37"},
                                     {"answer", 2, false, "Command set_hub_url not allowed by ACL"},
                                     {"answer", 3, true, {{"line", "a\u2028b</script>"}}},
                                     {"answer", 4, true, nullptr},
                                     {"answer", 1, true, "answered twice"},
                                     {"event", "deep-link", {"kelnir://open?x=1"}},
                                     {"event", "other", 1}}},
                                   {"after_unlisten", {"deep-link", "late"}}};
    std::ofstream(dir / "native.json") << native.dump();

    const auto out = run_node(dir);
    fs::remove_all(dir);
    ASSERT_FALSE(out.empty()) << "node produced no report";
    const auto report = nlohmann::json::parse(out);

    EXPECT_EQ(report["without_transport"], "undefined") << "outside the shell the page gets no object";
    EXPECT_EQ(report["transport_left"], "undefined") << "the transport must not stay reachable";
    // Facility namespaces sit beside these; no member may take answers or events in.
    EXPECT_EQ(report["functions"], (nlohmann::json{"emit", "invoke", "listen"})) << "no way in for answers or events";
    EXPECT_EQ(report["hidden"], nlohmann::json::array());
    if (c.namespaces) {
      const auto& spaces = report["namespaces"];
      for (const char* space : {"window", "event", "deepLink"})
        EXPECT_NE(std::find(spaces.begin(), spaces.end(), space), spaces.end()) << space << " in " << spaces.dump();
    } else {
      EXPECT_EQ(report["namespaces"], nlohmann::json::array());
    }
    // Running the script again keeps the first object.
    EXPECT_TRUE(report["same_object"]);
    // Assigning null to window.__KELNIR__ leaves the same object in place.
    EXPECT_FALSE(report["replaceable"]);

    const auto& sent = report["sent"];
    // The harness makes five calls, but only four messages are sent. The invoke with an empty name
    // is rejected in the page without a message, which is why results.no_name holds an error.
    ASSERT_EQ(sent.size(), 4U) << sent.dump();
    // The body is a variant: JSON for argument objects, and a byte vector for a Uint8Array
    // argument such as {1, 2, 255}.
    std::vector<shell::page_api::TransportMessage> messages;
    for (const auto& m : sent) {
      auto parsed = shell::page_api::parse_message(m);
      ASSERT_TRUE(parsed) << parsed.error();
      messages.push_back(*parsed);
    }
    EXPECT_EQ(messages[0].command, "get_app_version");
    // An invoke without arguments sends an empty object, not null.
    EXPECT_EQ(std::get<nlohmann::json>(messages[0].body), nlohmann::json::object());
    EXPECT_EQ(std::get<nlohmann::json>(messages[1].body), (nlohmann::json{{"url", "http://h"}}));
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(messages[2].body), (std::vector<std::uint8_t>{1, 2, 255}));
    // emit travels as the ordinary command "event:emit", with the event name and payload wrapped
    // in the body.
    EXPECT_EQ(messages[3].command, "event:emit");
    EXPECT_EQ(std::get<nlohmann::json>(messages[3].body), (nlohmann::json{{"event", "ping"}, {"payload", {{"n", 1}}}}));

    const auto& results = report["results"];
    EXPECT_EQ(results["version"], (nlohmann::json{{"ok", "1.0.37"}}));
    EXPECT_EQ(results["refused"], (nlohmann::json{{"err", "Command set_hub_url not allowed by ACL"}}));
    EXPECT_EQ(results["bytes"], (nlohmann::json{{"ok", {{"line", "a\u2028b</script>"}}}}));
    // The emit promise resolves with the null answer that id 4 carried.
    EXPECT_EQ(results["emit"], (nlohmann::json{{"ok", nullptr}}));
    EXPECT_TRUE(results["no_name"].contains("err"));
    EXPECT_EQ(report["heard"], (nlohmann::json::array({{{"event", "deep-link"}, {"payload", {"kelnir://open?x=1"}}}})));
  }
}

// Each malformed case fails for one reason: an array instead of an object, a missing id, a
// negative id, a missing cmd, a non-string cmd, raw text that is not valid base64, or raw that is
// not a string.
TEST(PageApi, ParseMessageRejectsMalformedMessages) {
  const nlohmann::json bad[] = {
      nlohmann::json::array(),
      {{"cmd", "x"}},
      {{"id", -1}, {"cmd", "x"}},
      {{"id", 1}},
      {{"id", 1}, {"cmd", 5}},
      {{"id", 1}, {"cmd", "x"}, {"raw", "***"}},
      {{"id", 1}, {"cmd", "x"}, {"raw", 12}},
  };
  for (const auto& m : bad) EXPECT_FALSE(shell::page_api::parse_message(m)) << m.dump();
  // A message without args still parses, and its body becomes an empty object.
  auto no_args = shell::page_api::parse_message({{"id", 9}, {"cmd", "x"}});
  ASSERT_TRUE(no_args);
  EXPECT_EQ(no_args->id, 9U);
  EXPECT_EQ(std::get<nlohmann::json>(no_args->body), nlohmann::json::object());
}

}  // namespace
