// The notification facility from a page, against a notification service on
// a private session bus that records what it received.
#include <gtest/gtest.h>

#include "notification_server.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/plugins.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;

// The page sees answers with their members in any order; compare values.
nlohmann::json value_of(const std::string& json_text) {
  // Parsing without exceptions gives a discarded value on bad input. That text is then kept as a
  // JSON string of itself, so an answer that is not JSON still shows in the failure message
  // instead of throwing.
  auto value = nlohmann::json::parse(json_text, nullptr, false);
  return value.is_discarded() ? nlohmann::json(json_text) : value;
}

// Awaits the page's invoke of `notification:<operation>` and wraps a result as {ok: value} or a
// rejection as {err: message}, so every expected text below takes one of those two shapes.
std::string call(WebKitWebView* view, const std::string& operation, const std::string& args) {
  return test_support::eval_js(view, "try { return {ok: await window.__KELNIR__.invoke('notification:" + operation +
                                         "', " + args + ")}; } catch (e) { return {err: String(e)}; }");
}

TEST(NotificationFacility, PageCallsReachTheNotificationService) {
  // Built before run_app because its constructor points DBUS_SESSION_BUS_ADDRESS at the private
  // bus, so the app started below talks to this service.
  test_support::NotificationServer server;
  ASSERT_TRUE(server.ready());
  // The cases run in order and share state. The action type and channel made early are used by the
  // later show, list and delete cases, and ids 1 to 4 follow the order in which notify, show and
  // batch reach the service.
  struct Case {
    const char* name;
    std::string operation, args, expected;
  };
  // The too-many-actions case asks for 17 actions against a limit of 16. Deleting the channel a
  // second time fails because the first delete already removed it.
  const std::vector<Case> cases = {
      {"permission granted", "is-permission-granted", "{}", R"({"ok":true})"},
      {"request permission", "request-permission", "{}", R"({"ok":"granted"})"},
      {"permission state", "permission-state", "{}", R"({"ok":"granted"})"},
      {"check permissions", "check-permissions", "{}", R"({"ok":"granted"})"},
      {"notify", "notify", "{title: 'Backup done', body: '3 files'}", R"({"ok":1})"},
      {"notify without a title", "notify", "{body: 'x'}",
       R"({"err":"invalid args `title` for command `notify`: expected a non-empty string"})"},
      {"register action types", "register-action-types",
       "{types: [{id: 'sync', actions: [{id: 'retry', title: 'Retry'}, {id: 'later', title: 'Later'}]}]}",
       R"({"ok":null})"},
      {"bad action types", "register-action-types", "{types: [{id: 'x'}]}",
       R"({"err":"invalid args `types` for command `register-action-types`: expected an array of {id, actions: [{id, title}]}"})"},
      {"too many actions", "register-action-types",
       "{types: [{id: 'many', actions: Array.from({length: 17}, (_, i) => ({id: 'a' + i, title: 'A'}))}]}",
       R"({"err":"invalid args `types` for command `register-action-types`: expected at most 16 actions a type, ids and titles of at most 1024 bytes"})"},
      {"create a channel", "create-channel", "{id: 'alerts', name: 'Alerts', importance: 5}", R"({"ok":null})"},
      {"channel importance out of range", "create-channel", "{id: 'x', name: 'X', importance: 9}",
       R"({"err":"invalid args `importance` for command `create-channel`: expected an integer from 0 to 5"})"},
      {"list channels", "list-channels", "{}", R"({"ok":[{"id":"alerts","name":"Alerts","importance":5}]})"},
      {"show with actions on a channel", "show", "{title: 'Sync failed', actionTypeId: 'sync', channelId: 'alerts'}",
       R"({"ok":2})"},
      {"show with an unknown action type", "show", "{title: 'x', actionTypeId: 'nope'}",
       R"({"err":"No action type nope is registered"})"},
      {"batch", "batch", "{notifications: [{title: 'One'}, {title: 'Two'}]}", R"({"ok":[3,4]})"},
      {"batch with a bad entry", "batch", "{notifications: [{title: 'One'}, 7]}",
       R"({"err":"invalid args `options` for command `batch`: expected an object with a title"})"},
      {"nothing is pending", "get-pending", "{}", R"({"ok":[]})"},
      {"cancel", "cancel", "{ids: [1]}", R"({"ok":null})"},
      {"cancel with bad ids", "cancel", "{ids: ['a']}",
       R"({"err":"invalid args `ids` for command `cancel`: expected an array of notification ids"})"},
      {"listener for actions", "register-listener", "{event: 'actionPerformed'}",
       R"({"ok":"notification://action-performed"})"},
      {"listener for an unknown event", "register-listener", "{event: 'clicked'}",
       R"({"err":"invalid args `event` for command `register-listener`: expected \"actionPerformed\" or \"closed\""})"},
      {"remove one", "remove-active", "{ids: [1]}", R"({"ok":null})"},
      {"delete the channel", "delete-channel", "{id: 'alerts'}", R"({"ok":null})"},
      {"delete it again", "delete-channel", "{id: 'alerts'}", R"({"err":"No channel alerts exists"})"},
  };
  shell::AppBuilder builder;
  builder.plugin(std::make_shared<shell::gtk::NotificationPlugin>());
  auto code = test_support::run_app(builder, test_support::make_context("test.notify.page", {}, ""), [&](shell::AppHandle&) {
    WebKitWebView* view = shell::gtk::native_web_view("main");
    // The cases wait for the bridge object first, because any call made before it exists fails.
    ASSERT_TRUE(test_support::wait_for_js(view, "return typeof window.__KELNIR__;", "\"object\""));
    // The listener is registered before any case runs, so an action invoked later is collected in
    // window.__events.
    test_support::eval_js(view,
                          "window.__events = []; window.__KELNIR__.listen('notification://action-performed', e => "
                          "window.__events.push(e.payload)); return 0;");
    // Each mismatch is labelled with its case name, and the remaining cases still run.
    for (const auto& c : cases) EXPECT_EQ(value_of(call(view, c.operation, c.args)), value_of(c.expected)) << c.name;
    // The service saw 1 closed; the others are still shown.
    test_support::wait_until([&] { return value_of(call(view, "get-active", "{}"))["ok"].size() == 3; }, 10s);
    EXPECT_EQ(
        value_of(call(view, "get-active", "{}")),
        value_of(
            R"({"ok":[{"id":2,"title":"Sync failed","body":""},{"id":3,"title":"One","body":""},{"id":4,"title":"Two","body":""}]})"));
    // This is sent on the bus as ActionInvoked. Only id 2 belongs to this app, so the page's event
    // list must hold that single entry.
    server.invoke_action(2, "retry");
    server.invoke_action(99, "retry");  // not ours: not forwarded
    EXPECT_TRUE(
        test_support::wait_until([&] { return test_support::eval_js(view, "return window.__events;") != "[]"; }, 10s));
    EXPECT_EQ(value_of(test_support::eval_js(view, "return window.__events;")),
              value_of(R"([{"id":2,"actionId":"retry"}])"));
    // Called with no ids. The closed list checked after the run expects 2, 3 and 4 to follow 1.
    EXPECT_EQ(value_of(call(view, "remove-active", "{}")), value_of(R"({"ok":null})"));
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  // Only the four calls that passed validation reach Notify: the notify, the show and the two
  // batch entries.
  const auto received = server.notifications();
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0].title, "Backup done");
  EXPECT_EQ(received[0].body, "3 files");
  // A plain notify arrives with urgency 1, while the show on the channel created with importance 5
  // arrives with urgency 2. Actions arrive flattened as id, title pairs.
  EXPECT_EQ(received[0].urgency, 1);
  EXPECT_EQ(received[1].title, "Sync failed");
  EXPECT_EQ(received[1].actions, (std::vector<std::string>{"retry", "Retry", "later", "Later"}));
  EXPECT_EQ(received[1].urgency, 2);
  // Id 1 appears only once, although the page both cancelled and removed it.
  EXPECT_EQ(server.closed(), (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

}  // namespace
