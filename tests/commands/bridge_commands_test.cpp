// Every command through the window shell's pipeline (permission check
// included) from the local server's login page, or, for the commands no page
// is granted, straight through the dispatcher with a real request.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <regex>

#include "bridge_app.hpp"

namespace kelnir::commands::testing {
namespace {

using nlohmann::json;
using Answer = shell::InvokeResolver::Answer;

// Exactly 44 characters, the length `set_fernet_key` accepts; both "short" and this key plus one
// more character are refused.
constexpr const char* kFernetKey = "aGVsbG8taGVsbG8taGVsbG8taGVsbG8taGVsbG8tISE=";  // 44 bytes

::testing::AssertionResult resolved_with(const std::optional<Answer>& answer, const json& expected) {
  if (!answer) return ::testing::AssertionFailure() << "no answer";
  if (!answer->has_value()) return ::testing::AssertionFailure() << "rejected: " << answer->error();
  if (json(**answer) != expected)  // same value; member order is checked where it matters
    return ::testing::AssertionFailure() << "resolved with " << (*answer)->dump() << ", expected " << expected.dump();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult rejected_with(const std::optional<Answer>& answer, const std::string& expected) {
  if (!answer) return ::testing::AssertionFailure() << "no answer";
  if (answer->has_value()) return ::testing::AssertionFailure() << "resolved with " << (*answer)->dump();
  if (answer->error() != expected)
    return ::testing::AssertionFailure() << "rejected with \"" << answer->error() << "\", expected \"" << expected
                                         << "\"";
  return ::testing::AssertionSuccess();
}

// Uses the same 10-second limit as `call_body`'s default, so that a dispatched task that never
// answers fails the test instead of hanging it.
std::optional<Answer> answer_of(BridgeApp::Direct& direct) {
  if (direct.answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
  return direct.answer.get();
}

// Builds the argument-refusal text. For example, frame("set_api_url", "url", "invalid type: null,
// expected a string") gives "invalid args `url` for command `set_api_url`: invalid type: null,
// expected a string".
std::string frame(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// The reason repeats the command and the key. For example, missing("set_sync_interval", "seconds")
// ends in ": command set_sync_interval missing required key seconds".
std::string missing(std::string_view command, std::string_view key) {
  return frame(command, key, "command " + std::string(command) + " missing required key " + std::string(key));
}

// --- settings and keys: success road, in the order a first set-up takes ---

TEST(BridgeSettings, FirstSetUpThroughThePage) {
  BridgeApp app;
  const struct {
    const char* command;
    json args;
    json expected;
  } steps[] = {
      {"is_first_run", json::object(), true},
      {"get_api_url", json::object(), "https://api.kelnir.example"},
      {"set_api_url", {{"url", "https://api.example.org/"}}, "https://api.example.org"},
      {"is_first_run", json::object(), false},
      {"set_hub_url", {{"url", "http://hub.local:8080//"}}, "http://hub.local:8080"},
      {"set_hub_url", {{"url", ""}}, ""},
      {"set_deployment_mode", {{"mode", "lan_client"}}, "\"lan_client\""},
      {"set_deployment_mode", {{"mode", {{"lan_client", nullptr}}}}, "\"lan_client\""},
      {"save_hub_config",
       {{"hubUrl", "http://10.0.0.5:4000/"}, {"facilityId", "F-1"}, {"organizationId", "O-1"}},
       nullptr},
      {"get_api_url", json::object(), "http://10.0.0.5:4000"},  // a LAN client follows its hub
      {"set_sync_interval", {{"seconds", 60}}, nullptr},
      {"set_backup_interval", {{"minutes", 0}}, nullptr},
      {"set_facility_id", {{"facilityId", ""}}, nullptr},
      {"set_organization_id", {{"organizationId", "O-2"}}, nullptr},
  };
  // The command and its arguments are streamed into the message so that a failing row can be
  // identified.
  for (const auto& step : steps)
    EXPECT_TRUE(resolved_with(app.call(step.command, step.args), step.expected)) << step.command << step.args.dump();

  const auto config = app.call("get_app_config");
  ASSERT_TRUE(config && config->has_value());
  const json& c = **config;
  // `client_id` is generated, so the expected value takes it from the answer itself; its form is
  // checked separately below.
  EXPECT_EQ(c, (json{{"api_url", "http://10.0.0.5:4000"},
                     {"cloud_api_url", "https://staging-api.kelnir.example"},
                     {"deployment_mode", "lan_client"},
                     {"client_id", c.value("client_id", "")},
                     {"sync_interval_secs", 60},
                     {"backup_interval_mins", 0},
                     {"hub_url", "http://10.0.0.5:4000"},
                     {"facility_id", ""},
                     {"organization_id", "O-2"},
                     {"setup_completed", true}}));
  EXPECT_TRUE(c["client_id"].get<std::string>().starts_with("shell-"));
  // The members reach the page in the record's order, not sorted.
  std::vector<std::string> keys;
  // Iterates the answer's own object, not a `json` copy, so that the member order the page
  // receives is what gets compared.
  for (const auto& item : (*config)->items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"api_url", "cloud_api_url", "deployment_mode", "client_id",
                                            "sync_interval_secs", "backup_interval_mins", "hub_url", "facility_id",
                                            "organization_id", "setup_completed"}));
  // The installation id is the same value as the config's `client_id`.
  EXPECT_TRUE(resolved_with(app.call("get_installation_id"), c["client_id"]));
  // The file holds what the answers said.
  const auto file = read_file(app.data_dir() / "config.json");
  ASSERT_TRUE(file.has_value());
  // The saved file parses to the same value the page was given.
  EXPECT_EQ(json::parse(*file), c);
}

TEST(BridgeSettings, KeysAndCredentials) {
  BridgeApp app;
  // Before any key is stored, the getter rejects instead of answering with an empty string.
  EXPECT_TRUE(rejected_with(app.call("get_fernet_key"), "No Fernet key stored"));
  EXPECT_TRUE(resolved_with(app.call("set_fernet_key", {{"key", kFernetKey}}), nullptr));
  EXPECT_TRUE(resolved_with(app.call("get_fernet_key"), kFernetKey));

  EXPECT_TRUE(resolved_with(app.call("get_credentials"), json::array({"", ""})));
  // The password's leading and trailing spaces and its quote survive the round trip unchanged.
  EXPECT_TRUE(resolved_with(app.call("store_credentials", {{"username", "nurse"}, {"password", " p\"w "}}), nullptr));
  EXPECT_TRUE(resolved_with(app.call("get_credentials"), json::array({"nurse", " p\"w "})));
  EXPECT_TRUE(resolved_with(app.call("clear_credentials"), nullptr));
  EXPECT_TRUE(resolved_with(app.call("get_credentials"), json::array({"", ""})));

  // The first request creates the key as 64 lowercase hex characters; later requests return the
  // same one.
  const auto first = app.call("get_db_encryption_key");
  ASSERT_TRUE(first && first->has_value());
  EXPECT_TRUE(std::regex_match((*first)->get<std::string>(), std::regex("[0-9a-f]{64}")));
  EXPECT_TRUE(resolved_with(app.call("get_db_encryption_key"), **first));  // kept, not made anew
}

TEST(BridgeSettings, CloudConfigEnvelopeThroughTheDispatcher) {
  // No page is granted these two; the dispatcher still serves them.
  BridgeApp app;
  // Through the page these commands are refused by the permission check; `dispatch` bypasses that
  // check.
  EXPECT_TRUE(
      rejected_with(app.call("get_cloud_config_envelope"), "Command get_cloud_config_envelope not allowed by ACL"));
  auto get = app.dispatch("get_cloud_config_envelope");
  EXPECT_TRUE(get.handled);
  // With nothing stored, the getter answers an empty string rather than rejecting.
  EXPECT_TRUE(resolved_with(answer_of(get), ""));

  // Whitespace-only counts as empty, yet a non-empty envelope is stored with its surrounding
  // spaces. 65537 characters is one over 64 KiB (65536). Type and missing-key errors use the
  // shared argument frame.
  const struct {
    json args;
    std::optional<std::string> refusal;
  } cases[] = {
      {{{"envelope", " \t\n"}}, "Cloud configuration envelope cannot be empty"},
      {{{"envelope", std::string(65537, 'e')}}, "Cloud configuration envelope exceeds 64 KiB"},
      {{{"envelope", 5}},
       frame("store_cloud_config_envelope", "envelope", "invalid type: integer `5`, expected a string")},
      {json::object(), missing("store_cloud_config_envelope", "envelope")},
      {{{"envelope", " sealed "}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto store = app.dispatch("store_cloud_config_envelope", c.args);
    EXPECT_TRUE(store.handled);
    if (c.refusal) {
      EXPECT_TRUE(rejected_with(answer_of(store), *c.refusal));
    } else {
      EXPECT_TRUE(resolved_with(answer_of(store), nullptr));
    }
  }
  // A bytes body is ignored by the getter, which still answers with what was stored.
  auto stored = app.dispatch_body("get_cloud_config_envelope", std::vector<std::uint8_t>{0xFF});
  EXPECT_TRUE(resolved_with(answer_of(stored), " sealed "));
}

TEST(BridgeSettings, BodyRefusalsReachThePageUnchanged) {
  BridgeApp app;
  const struct {
    const char* command;
    json args;
    const char* text;
  } cases[] = {
      {"set_api_url", {{"url", "ftp://api.example.org"}}, "API URL must start with http:// or https://"},
      {"set_api_url", {{"url", " https://api.example.org"}}, "API URL must start with http:// or https://"},
      {"set_api_url", {{"url", "HTTPS://api.example.org"}}, "API URL must start with http:// or https://"},
      {"set_hub_url", {{"url", "ws://hub"}}, "Hub URL must start with http:// or https://"},
      {"save_hub_config",
       {{"hubUrl", "hub.local"}, {"facilityId", "F"}, {"organizationId", "O"}},
       "Hub URL must start with http:// or https://"},
      {"set_fernet_key", {{"key", "short"}}, "Fernet key must be 44 characters (base64-encoded)"},
      {"set_fernet_key", {{"key", std::string(kFernetKey) + "="}}, "Fernet key must be 44 characters (base64-encoded)"},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(rejected_with(app.call(c.command, c.args), c.text)) << c.command << c.args.dump();
  // Nothing was saved before these calls, and refused calls create neither file.
  EXPECT_FALSE(std::filesystem::exists(app.data_dir() / "config.json"));
  EXPECT_FALSE(std::filesystem::exists(app.data_dir() / "keystore.json"));
}

TEST(BridgeSettings, SaveFailureTextIsTheRejection) {
  BridgeApp app;
  // A plain file where the settings folder belongs: nothing can be saved.
  std::filesystem::create_directories(app.data_dir().parent_path());
  { std::ofstream(app.data_dir()) << "in the way"; }
  for (const auto* command : {"set_sync_interval", "clear_credentials"}) {
    // The same body goes to both commands; `clear_credentials` ignores it, and each failure's text
    // begins with "Failed to ".
    const auto answer = app.call(command, {{"seconds", 5}});
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->has_value()) << command;
    EXPECT_TRUE(answer->error().starts_with("Failed to ")) << answer->error();
  }
  // Readers never fail: the defaults come back.
  EXPECT_TRUE(resolved_with(app.call("get_api_url"), "https://api.kelnir.example"));
  EXPECT_TRUE(resolved_with(app.call("is_first_run"), true));
}

// --- argument reading ---

TEST(BridgeArguments, FirstUnreadableArgumentInReadOrderEndsTheCall) {
  BridgeApp app;
  const struct {
    const char* command;
    shell::InvokeBody body;
    std::string text;
  } cases[] = {
      {"store_credentials", json::object(), missing("store_credentials", "username")},
      {"store_credentials", json{{"password", "p"}}, missing("store_credentials", "username")},
      {"store_credentials", json{{"username", "u"}}, missing("store_credentials", "password")},
      {"save_hub_config", json{{"hubUrl", "http://hub"}}, missing("save_hub_config", "facilityId")},
      {"save_hub_config", json{{"organizationId", 1}, {"facilityId", 2}, {"hubUrl", nullptr}},
       frame("save_hub_config", "hubUrl", "invalid type: null, expected a string")},
      {"save_hub_config", json{{"hubUrl", "http://hub"}, {"facilityId", "F"}, {"organizationId", false}},
       frame("save_hub_config", "organizationId", "invalid type: boolean `false`, expected a string")},
      {"save_hub_config", json{{"hubUrl", "ftp://x"}, {"facilityId", "F"}},  // read before the body checks the URL
       missing("save_hub_config", "organizationId")},
      {"set_sync_interval", json::object(), missing("set_sync_interval", "seconds")},
      {"set_sync_interval", json{{"seconds", -1}},
       frame("set_sync_interval", "seconds", "invalid value: integer `-1`, expected u64")},
      {"set_sync_interval", json{{"seconds", 0.5}},
       frame("set_sync_interval", "seconds", "invalid type: floating point `0.5`, expected u64")},
      {"set_sync_interval", json{{"seconds", "60"}},
       frame("set_sync_interval", "seconds", "invalid type: string \"60\", expected u64")},
      {"set_backup_interval", json{{"minutes", -5}},
       frame("set_backup_interval", "minutes", "invalid value: integer `-5`, expected u64")},
      {"set_backup_interval", json{{"minutes", 1.5}},
       frame("set_backup_interval", "minutes", "invalid type: floating point `1.5`, expected u64")},
      {"set_backup_interval", json{{"minutes", "30"}},
       frame("set_backup_interval", "minutes", "invalid type: string \"30\", expected u64")},
      {"set_api_url", json{{"url", nullptr}}, frame("set_api_url", "url", "invalid type: null, expected a string")},
      {"set_api_url", json{{"url", 5}}, frame("set_api_url", "url", "invalid type: integer `5`, expected a string")},
      {"set_api_url", std::vector<std::uint8_t>{'h', 't'},
       frame("set_api_url", "url",
             "command set_api_url expected a value for key url but the IPC call used a bytes payload")},
      {"set_facility_id", json{{"facility_id", "F"}}, missing("set_facility_id", "facilityId")},
      {"set_facility_id", json::array({"F"}), missing("set_facility_id", "facilityId")},
      {"set_deployment_mode", json{{"mode", "LAN_HUB"}},
       frame("set_deployment_mode", "mode",
             "unknown variant `LAN_HUB`, expected one of `standalone`, `lan_client`, `lan_hub`, `web_only`")},
      {"set_deployment_mode", json{{"mode", json::object()}},
       frame("set_deployment_mode", "mode", "invalid value: map, expected map with a single key")},
      {"set_deployment_mode", json{{"mode", {{"lan_hub", 1}}}},
       frame("set_deployment_mode", "mode", "invalid type: integer `1`, expected unit")},
      {"set_fernet_key", json{{"app", kFernetKey}}, missing("set_fernet_key", "key")},
  };
  // `call_body` is used because some rows send bytes rather than JSON.
  for (const auto& c : cases) {
    EXPECT_TRUE(rejected_with(app.call_body(c.command, c.body), c.text)) << c.command;
  }
  // Nothing was loaded into a file, changed or written.
  EXPECT_FALSE(std::filesystem::exists(app.data_dir() / "config.json"));
  EXPECT_FALSE(std::filesystem::exists(app.data_dir() / "keystore.json"));
}

// The settings file is compared byte for byte before and after the refused calls.
TEST(BridgeArguments, RejectionLeavesAnExistingFileAsItWas) {
  BridgeApp app;
  ASSERT_TRUE(resolved_with(app.call("set_sync_interval", {{"seconds", 45}}), nullptr));
  const auto before = read_file(app.data_dir() / "config.json");
  ASSERT_TRUE(before.has_value());
  // A bad argument in one field and a missing key in another both leave the saved file untouched.
  EXPECT_FALSE(app.call("set_sync_interval", {{"seconds", 1.5}})->has_value());
  EXPECT_FALSE(app.call("save_hub_config", {{"hubUrl", "http://hub"}})->has_value());
  EXPECT_EQ(read_file(app.data_dir() / "config.json"), before);
}

TEST(BridgeArguments, CommandsWithoutPageArgumentsIgnoreTheBody) {
  BridgeApp app;
  // The bodies cover every shape a page could send: objects with unrelated keys, an array, a
  // string, null and raw bytes.
  const shell::InvokeBody bodies[] = {
      json::object(),      json{{"app", 1}, {"window", "x"}, {"state", nullptr}, {"url", "ftp://ignored"}},
      json::array({1, 2}), json("text"),
      json(nullptr),       std::vector<std::uint8_t>{0x00, 0xFF, 0x7B},
  };
  const struct {
    const char* command;
    json expected;
  } commands[] = {
      {"get_api_url", "https://api.kelnir.example"},
      {"is_first_run", true},
      {"get_app_version", "1.0.37"},
      {"get_sidecar_port", 0},
      {"get_credentials", json::array({"", ""})},
      {"clear_credentials", nullptr},
      {"drag_window", nullptr},
      {"minimize_window", nullptr},
  };
  // Each argument-free command must answer the same for every body shape.
  for (const auto& c : commands)
    for (const auto& body : bodies) EXPECT_TRUE(resolved_with(app.call_body(c.command, body), c.expected)) << c.command;
  // `get_fernet_key` also ignores its body; with no key stored it still rejects.
  for (const auto& body : bodies)
    EXPECT_TRUE(rejected_with(app.call_body("get_fernet_key", body), "No Fernet key stored"));
  for (const auto& body : bodies) {
    const auto config = app.call_body("get_app_config", body);
    ASSERT_TRUE(config && config->has_value());
    EXPECT_EQ((**config)["api_url"], "https://api.kelnir.example");
  }
}

// --- window, version, server port ---

TEST(BridgeWindow, WindowCommandsActOnTheCallingWindow) {
  BridgeApp app;
  // The headless window exposes counters and flags that show what each command did.
  auto window = app.backend().window("main");
  ASSERT_NE(window, nullptr);

  EXPECT_TRUE(resolved_with(app.call("drag_window"), nullptr));
  EXPECT_EQ(window->state().drag_requests, 1);
  EXPECT_TRUE(resolved_with(app.call("toggle_maximize_window"), nullptr));
  EXPECT_TRUE(window->state().maximized);
  EXPECT_TRUE(resolved_with(app.call("toggle_maximize_window"), nullptr));
  EXPECT_FALSE(window->state().maximized);
  EXPECT_TRUE(resolved_with(app.call("minimize_window"), nullptr));
  EXPECT_TRUE(window->state().minimized);

  EXPECT_TRUE(resolved_with(app.call("close_window"), nullptr));
  // The close request is queued and reaches the window-event handler after the answer.
  for (int i = 0; i < 500 && app.close_requests() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(app.close_requests(), 1);
}

TEST(BridgeWindow, WindowShellFailuresAreTheRejection) {
  BridgeApp app;
  auto window = app.backend().window("main");
  ASSERT_NE(window, nullptr);
  // From here on, every window operation fails with this text, and the page must receive that text
  // unchanged.
  window->fail_operations("window is gone");
  for (const auto* command : {"drag_window", "minimize_window", "toggle_maximize_window"})
    EXPECT_TRUE(rejected_with(app.call(command), "window is gone")) << command;
  window->fail_operations(std::nullopt);
  // After failures are switched off, the state shows that none of the failed calls changed it.
  EXPECT_FALSE(window->state().maximized);  // a failed query changed nothing
  EXPECT_FALSE(window->state().minimized);
  EXPECT_EQ(window->state().drag_requests, 0);
}

TEST(BridgeWindow, VersionAndServerPort) {
  {
    BridgeApp app;
    EXPECT_TRUE(resolved_with(app.call("get_app_version"), "1.0.37"));
    EXPECT_TRUE(resolved_with(app.call("get_sidecar_port"), 0));
    // The test shares the state object with the app, so the new port is visible to the next call;
    // until then the port is 0.
    app.sidecar_state()->set_port(50872);
    EXPECT_TRUE(resolved_with(app.call("get_sidecar_port"), 50872));
  }
  {
    BridgeApp::Options options;
    options.version = std::nullopt;
    BridgeApp app(std::move(options));
    EXPECT_TRUE(resolved_with(app.call("get_app_version"), "unknown"));
  }
}

TEST(BridgeWindow, UnregisteredServerStateIsRefusedByName) {
  BridgeApp::Options options;
  // Leaves the sidecar state unregistered, so the refusal names the missing field and the command.
  options.manage_sidecar_state = false;
  BridgeApp app(std::move(options));
  const auto answer = app.call("get_sidecar_port");
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->has_value());
  EXPECT_TRUE(answer->error().starts_with("state not managed for field `state` on command `get_sidecar_port`"))
      << answer->error();
}

// --- commands whose bodies live in other subsystems ---

TEST(BridgeExternal, MissingBodiesAreReportedAsNotAvailable) {
  BridgeApp app;
  // Default options give no bodies, so every external command reports that it is not available.
  EXPECT_TRUE(rejected_with(app.call("list_printers"), "Command list_printers is not available in this build"));
  EXPECT_TRUE(rejected_with(app.call("print_receipt", {{"payload", {{"content", "x"}}}}),
                            "Command print_receipt is not available in this build"));
  // The argument is still read first.
  EXPECT_TRUE(rejected_with(
      app.call("print_receipt", {{"payload", "x"}}),
      frame("print_receipt", "payload", "invalid type: string \"x\", expected struct PrintReceiptPayload")));
  // None of these four is granted to a page, so they are dispatched directly.
  for (const auto* command : {"discover_hubs", "check_for_updates", "get_update_status", "install_available_update"}) {
    auto direct = app.dispatch(command);
    EXPECT_TRUE(direct.handled);
    EXPECT_TRUE(
        rejected_with(answer_of(direct), std::string("Command ") + command + " is not available in this build"));
  }
}

TEST(BridgeExternal, PrintingBodiesGetTheReadPayloadAndAnswerTheirRecords) {
  BridgeApp::Options options;
  // The bodies record what they receive, so the test can see exactly which payloads reached them.
  std::vector<printer::PrintReceiptPayload> printed;
  options.bodies.print_receipt = [&printed](printer::PrintReceiptPayload payload) {
    printed.push_back(std::move(payload));
    return std::string(R"({"success":true,"message":"Print job submitted"})");
  };
  options.bodies.list_printers = [] { return std::string(R"([{"name":"Receipt","is_default":true}])"); };
  BridgeApp app(std::move(options));

  // Each body's JSON text is parsed, and the page receives the parsed value.
  EXPECT_TRUE(resolved_with(app.call("print_receipt", {{"payload", {{"content", "\x1b@A"}, {"printer_name", "P1"}}}}),
                            {{"success", true}, {"message", "Print job submitted"}}));
  // The payload also reads from an array, where ["B", null] gives content "B" and no printer name.
  // The extra top-level key is ignored.
  EXPECT_TRUE(resolved_with(app.call("print_receipt", {{"payload", json::array({"B", nullptr})}, {"extra", 1}}),
                            {{"success", true}, {"message", "Print job submitted"}}));
  // A payload without `content` is refused before the body runs, which is why only two payloads
  // are recorded.
  EXPECT_TRUE(rejected_with(app.call("print_receipt", {{"payload", json::object()}}),
                            frame("print_receipt", "payload", "missing field `content`")));
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_EQ(printed[0], (printer::PrintReceiptPayload{"\x1b@A", std::string("P1")}));
  EXPECT_EQ(printed[1], (printer::PrintReceiptPayload{"B", std::nullopt}));
  EXPECT_TRUE(resolved_with(app.call_body("list_printers", std::vector<std::uint8_t>{1}),
                            json::array({{{"name", "Receipt"}, {"is_default", true}}})));
}

// A printing system that does not answer holds its own call only: the page's
// other commands are answered meanwhile, and both printing calls answer once
// it does.
TEST(BridgeExternal, PrintingWaitsBesideTheOtherCommands) {
  BridgeApp::Options options;
  // The latch holds both printing bodies until it is released.
  auto release = std::make_shared<std::latch>(1);
  options.bodies.list_printers = [release]() -> shell::Result<std::string> {
    release->wait();
    return shell::fail("Failed to list printers: the printing system did not answer within 20 seconds");
  };
  options.bodies.print_receipt = [release](printer::PrintReceiptPayload) {
    release->wait();
    return std::string(R"({"success":false,"message":"Failed to execute print command: stuck"})");
  };
  BridgeApp app(std::move(options));

  auto listing = app.call_async("list_printers", json::object());
  auto printing = app.call_async("print_receipt", json{{"payload", {{"content", "x"}}}});
  // These calls complete while both printing bodies are still blocked on the latch.
  const auto version = app.call("get_app_version");
  const auto config = app.call("get_app_config");
  release->count_down();
  EXPECT_TRUE(resolved_with(version, "1.0.37"));
  EXPECT_TRUE(config && config->has_value());

  // Once released, the list body's failure text becomes the rejection, and the print body's record
  // becomes the resolved value.
  ASSERT_EQ(listing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(
      rejected_with(listing.get(), "Failed to list printers: the printing system did not answer within 20 seconds"));
  ASSERT_EQ(printing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(
      resolved_with(printing.get(), {{"success", false}, {"message", "Failed to execute print command: stuck"}}));
}

TEST(BridgeExternal, TaskCommandsAnswerLaterFromTheRuntime) {
  BridgeApp::Options options;
  auto release = std::make_shared<std::latch>(1);
  auto seen_timeout = std::make_shared<std::optional<std::uint64_t>>();
  auto body_thread = std::make_shared<std::thread::id>();
  // The lambda records the timeout and the thread it ran on, then waits for the latch.
  options.bodies.discover_hubs = [release, seen_timeout, body_thread](const shell::AppHandle&,
                                                                      std::optional<std::uint64_t> timeout) {
    *seen_timeout = timeout;
    *body_thread = std::this_thread::get_id();
    release->wait();
    return shell::Result<std::string>(
        R"([{"url":"http://10.0.0.9:4000","facility_id":"F","facility_name":"North","hub_id":"h1","version":"2"}])");
  };
  BridgeApp app(std::move(options));

  auto call = app.dispatch("discover_hubs", json{{"timeoutMs", 250}});
  // The dispatcher hands back control at once; the 50 ms wait shows that no answer exists yet.
  EXPECT_TRUE(call.handled);  // returned while the body still waits
  EXPECT_EQ(call.answer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release->count_down();
  EXPECT_TRUE(resolved_with(answer_of(call), json::array({{{"url", "http://10.0.0.9:4000"},
                                                           {"facility_id", "F"},
                                                           {"facility_name", "North"},
                                                           {"hub_id", "h1"},
                                                           {"version", "2"}}})));
  EXPECT_EQ(*seen_timeout, std::optional<std::uint64_t>(250));
  // The body runs on another thread than the one that called the dispatcher.
  EXPECT_NE(*body_thread, std::this_thread::get_id());

  // A null `timeoutMs` reaches the body as nullopt.
  auto not_given = app.dispatch("discover_hubs", json{{"timeoutMs", nullptr}});
  EXPECT_TRUE(answer_of(not_given).has_value());
  EXPECT_EQ(*seen_timeout, std::nullopt);

  // An unreadable argument is refused from inside the task.
  auto bad = app.dispatch("discover_hubs", json{{"timeoutMs", -1}});
  // The command still counts as handled; the argument refusal comes back through the answer.
  EXPECT_TRUE(bad.handled);
  EXPECT_TRUE(
      rejected_with(answer_of(bad), frame("discover_hubs", "timeoutMs", "invalid value: integer `-1`, expected u64")));
}

TEST(BridgeExternal, UpdateTasksAnswerByTheirBodies) {
  BridgeApp::Options options;
  std::atomic<int> checks{0};
  // The check body returns nothing, so the answer resolves to null. It is called once per
  // dispatch, including the one with a bytes body.
  options.bodies.check_for_updates = [&checks](const shell::AppHandle&) { ++checks; };
  options.bodies.get_update_status = [](const shell::AppHandle&) -> shell::Result<std::string> {
    return shell::fail("Updater unavailable: offline");
  };
  options.bodies.install_available_update = [](const shell::AppHandle&) -> shell::Status {
    return shell::fail("No update available");
  };
  BridgeApp app(std::move(options));

  auto first = app.dispatch("check_for_updates");
  auto second = app.dispatch_body("check_for_updates", std::vector<std::uint8_t>{9});
  EXPECT_TRUE(resolved_with(answer_of(first), nullptr));
  EXPECT_TRUE(resolved_with(answer_of(second), nullptr));
  EXPECT_EQ(checks.load(), 2);
  auto status = app.dispatch("get_update_status");
  // A body's failure text comes back unchanged as the rejection.
  EXPECT_TRUE(rejected_with(answer_of(status), "Updater unavailable: offline"));
  auto install = app.dispatch("install_available_update");
  EXPECT_TRUE(rejected_with(answer_of(install), "No update available"));
}

TEST(BridgeExternal, CommandsWithoutAGrantNeverReachTheDispatcher) {
  BridgeApp::Options options;
  std::atomic<int> calls{0};
  options.bodies.get_update_status = [&calls](const shell::AppHandle&) {
    ++calls;
    return shell::Result<std::string>("{}");
  };
  BridgeApp app(std::move(options));
  // Command names are matched exactly: case and hyphen variants are refused too, and the body
  // counter shows the dispatcher never ran.
  for (const auto* command : {"get_update_status", "install_available_update", "get_cloud_config_envelope",
                              "store_cloud_config_envelope", "Get_api_url", "get-api-url"})
    EXPECT_TRUE(rejected_with(app.call(command), std::string("Command ") + command + " not allowed by ACL"));
  EXPECT_EQ(calls.load(), 0);
}

}  // namespace
}  // namespace kelnir::commands::testing
