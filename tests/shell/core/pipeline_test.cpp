/*
 * Tests the command pipeline on the headless back end. A page request first meets the access
 * check. If admitted, a command whose prefix before the colon names a plugin goes to that plugin's
 * operation table, and any other command goes to the app's invoke handler. The answer then
 * resolves back to the sender. Each run sends its requests from a detached thread that blocks on
 * each answer before sending the next, so answers and check records come in send order. The thread
 * then ends the app, which makes run return.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "shell/acl/grant_table.hpp"
#include "shell/acl/vocabulary.hpp"
#include "shell/log.hpp"
#include "shell/pipeline.hpp"
#include "test_app.hpp"

namespace {

using shell::AppHandle;
using shell::CommandRequest;
using shell::Status;
using shell_test::TestApp;
using Answer = shell::InvokeResolver::Answer;

// A facility that answers "ping" and knows nothing else.
struct EchoFacility : shell::Plugin {
  // The name is the routing prefix: "echo:ping" reaches this plugin, while "ghost:op" finds no
  // plugin and is answered "not found".
  std::string_view name() const override { return "echo"; }
  shell::OperationTable operations() override {
    shell::OperationTable table;
    // Only "ping" is registered, so an admitted "echo:nothing" still comes back "not found" rather
    // than refused.
    table.add("ping", [this](CommandRequest& request) {
      // The full prefixed command is recorded, which is what the test compares against.
      reached.emplace_back(request.command);
      // Putting the window label in the answer lets the test see that the request came from
      // "main".
      request.resolver.resolve({{"facility", "echo"}, {"window", request.window.label()}});
    });
    return table;
  }
  std::vector<std::string> reached;
};

// One record per call of the access check; the string_view arguments are copied because the record
// outlives the call.
struct Seen {
  std::string command;
  shell::PageOrigin::Kind origin;
  std::string url, window, webview;
};

// The permission check as a small table: command -> admitted.
struct FakeTable {
  // Filled in SetUp before the app runs; any command not in it is refused.
  std::set<std::string> admitted;
  std::vector<Seen> seen;
  // Serialises pushes to `seen` from the check, which runs on the pipeline's thread, not the
  // test's.
  std::mutex mutex;
  // The returned check captures `this`, so this table must stay alive for as long as the app can
  // call it.
  shell::AccessCheck check() {
    return [this](const shell::AppContext&, const shell::PageOrigin& origin, std::string_view window,
                  std::string_view webview, std::string_view command) -> Status {
      std::scoped_lock lock(mutex);
      seen.push_back({std::string(command), origin.kind, origin.url, std::string(window), std::string(webview)});
      // An empty Status admits. The "no grant" text never reaches the page: the pipeline answers
      // "not allowed by ACL" instead, as the expected cases show.
      if (admitted.contains(std::string(command))) return {};
      return shell::fail("no grant");
    };
  }
};

struct PipelineFixture : ::testing::Test {
  TestApp t;
  FakeTable table;
  // Held by shared_ptr so the builder and the test both keep it; the test reads `reached` after
  // run returns.
  std::shared_ptr<EchoFacility> echo = std::make_shared<EchoFacility>();
  std::vector<std::string> handled;
  // Starts true and is ANDed on every call, so a single call off the main thread leaves it false.
  bool handler_on_main = true;

  void SetUp() override {
    // Some admitted names have no handler or operation (unknown_to_handler, echo:nothing,
    // ghost:op), so "not found" can be told apart from "not allowed".
    table.admitted = {"get_app_version", "unknown_to_handler", "echo:ping", "echo:nothing", "ghost:op", "event:emit"};
    t.builder.access_check(table.check());
    t.builder.plugin(echo);
    // Returning false tells the pipeline the command is unknown, which yields "Command X not
    // found"; returning true means it was answered.
    t.builder.invoke_handler([this](CommandRequest& r) {
      handled.push_back(r.command);
      handler_on_main = handler_on_main && r.app.backend().is_main_thread();
      if (r.command != "get_app_version") return false;
      r.resolver.resolve("1.0.37");
      return true;
    });
  }

  // Runs the app, sends each request from a page at `url` in `main`, returns the answers.
  std::vector<Answer> send(const std::vector<std::string>& commands, const std::string& url) {
    // Written only by the detached thread; it is read here after run returns, which happens only
    // after that thread's final push and exit.
    std::vector<Answer> answers;
    auto code = t.run([&](AppHandle& app) -> Status {
      // `app` is copied because the hook's reference ends when the hook returns. The references to
      // `commands` and `answers` stay valid because send blocks inside run until exit.
      std::thread([&, app] {
        for (const auto& c : commands)
          answers.push_back(t.backend->invoke_from("main", url, c, nlohmann::json::object()).get());
        app.exit(0);
      }).detach();
      return {};
    });
    // A value means the app ran to an exit code; the watchdog's 99 would still be a value, but
    // answers.size() would then fall short.
    EXPECT_TRUE(code);
    return answers;
  }
};

TEST_F(PipelineFixture, RoutesAndAnswers) {
  struct Case {
    std::string command;
    Answer expected;
  };
  // Traced outcomes: set_hub_url and echo:secret are not admitted, so they are refused before
  // routing. unknown_to_handler passes the check, but the handler returns false. ghost:op passes,
  // but no plugin is named ghost. core:fetch-channel-data is not admitted yet is answered "not
  // found", and the loop at the end shows the check never saw it.
  const std::vector<Case> cases = {
      {"get_app_version", "1.0.37"},
      {"set_hub_url", std::unexpected("Command set_hub_url not allowed by ACL")},
      {"unknown_to_handler", std::unexpected("Command unknown_to_handler not found")},
      {"echo:ping", nlohmann::json{{"facility", "echo"}, {"window", "main"}}},
      {"echo:nothing", std::unexpected("Command echo:nothing not found")},
      {"echo:secret", std::unexpected("Command echo:secret not allowed by ACL")},
      {"ghost:op", std::unexpected("Command ghost:op not found")},
      {"core:fetch-channel-data", std::unexpected("Command core:fetch-channel-data not found")},
  };
  std::vector<std::string> commands;
  for (const auto& c : cases) commands.push_back(c.command);
  const auto answers = send(commands, "http://127.0.0.1:50872/login");
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].command);
    EXPECT_EQ(answers[i], cases[i].expected);
  }
  // Refused requests reached nobody; facility operations never reach the handler.
  EXPECT_THAT(handled, ::testing::ElementsAre("get_app_version", "unknown_to_handler"));
  EXPECT_THAT(echo->reached, ::testing::ElementsAre("echo:ping"));
  EXPECT_TRUE(handler_on_main) << "page calls are dispatched on the main thread";
  // The channel fetch passed without asking the table.
  for (const auto& s : table.seen) EXPECT_NE(s.command, "core:fetch-channel-data");
}

TEST_F(PipelineFixture, CheckSeesOriginWindowAndWebview) {
  struct Case {
    const char* url;
    shell::PageOrigin::Kind kind;
  };
  // Only the appshell scheme with host exactly "localhost", with or without a path, counts as
  // local. A longer host beginning with localhost, a different scheme and a data URL are all
  // remote.
  const Case cases[] = {
      {"appshell://localhost/index.html", shell::PageOrigin::Kind::local},
      {"appshell://localhost", shell::PageOrigin::Kind::local},
      {"http://127.0.0.1:50872/login?desktop=1", shell::PageOrigin::Kind::remote},
      {"appshell://localhost.evil.example/index.html", shell::PageOrigin::Kind::remote},
      {"kelnir://localhost/index.html", shell::PageOrigin::Kind::remote},
      {"data:text/html,hi", shell::PageOrigin::Kind::remote},
  };
  auto code = t.run([&](AppHandle& app) -> Status {
    std::thread([&, app] {
      for (const auto& c : cases)
        (void)t.backend->invoke_from("main", c.url, "get_app_version", nlohmann::json()).get();
      app.exit(0);
    }).detach();
    return {};
  });
  ASSERT_TRUE(code);
  // One check call per request, in send order, because each send waits for its answer.
  ASSERT_EQ(table.seen.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].url);
    EXPECT_EQ(table.seen[i].origin, cases[i].kind);
    // The check receives the page URL unchanged, query string included.
    EXPECT_EQ(table.seen[i].url, cases[i].url);
    EXPECT_EQ(table.seen[i].window, "main");
    // The webview label equals the window label for the single webview in "main".
    EXPECT_EQ(table.seen[i].webview, "main");
  }
}

TEST_F(PipelineFixture, RefusedRequestLogsNothing) {
  std::vector<shell::log::Record> records;
  std::mutex m;
  // The sink may be called from other threads, hence the lock around the push.
  shell::log::set_sink([&](const shell::log::Record& r) {
    std::scoped_lock lock(m);
    records.push_back(r);
  });
  // Neither command is admitted, so both must be refused without a log record.
  const auto answers = send({"set_hub_url", "discover_hubs"}, "https://evil.example/");
  // Removing the sink before `records` and `m` go out of scope keeps later logging from writing
  // into them.
  shell::log::set_sink(nullptr);
  ASSERT_EQ(answers.size(), 2U);
  EXPECT_FALSE(answers[0]);
  EXPECT_TRUE(records.empty());
  EXPECT_TRUE(handled.empty());
}

TEST_F(PipelineFixture, PageEmitReachesListenersAndPages) {
  std::vector<nlohmann::json> heard;
  Answer answer, bad;
  auto code = t.run([&](AppHandle& app) -> Status {
    // Registered in the setup hook, before the sending thread starts, so the first emit already
    // has a listener.
    app.listen("ping", [&](const nlohmann::json& p) { heard.push_back(p); });
    std::thread([&, app] {
      // event:emit is admitted in SetUp; a well-formed emit answers null and hands the payload to
      // listeners and pages.
      answer = t.backend->invoke("main", "event:emit", {{"event", "ping"}, {"payload", {1, 2}}}).get();
      // Without an "event" field the emit is rejected, and the single-entry checks below show it
      // delivers nothing.
      bad = t.backend->invoke("main", "event:emit", {{"payload", 1}}).get();
      // The exit is posted onto the back end's queue instead of being called from this thread as
      // in the other tests.
      app.backend().post([app] { app.exit(0); });
    }).detach();
    return {};
  });
  ASSERT_TRUE(code);
  EXPECT_EQ(answer, Answer(nullptr));
  EXPECT_FALSE(bad);
  EXPECT_THAT(heard, ::testing::ElementsAre(nlohmann::json{1, 2}));
  // The headless window keeps every event delivered to the page; exactly one, "ping", arrived.
  const auto events = t.backend->window("main")->state().events;
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].first, "ping");
}

// The default check is the grant table's decision: a small table admitting
// get_app_version to `main` from our own content and from the loopback server.
TEST(DefaultAccessCheck, DecidesWithTheContextsTable) {
  shell::acl::KeyedTable<shell::acl::PermissionManifest> manifests;
  shell::acl::PermissionManifest own;
  // A permission named allow-get-app-version whose only command is get_app_version.
  own.permissions["allow-get-app-version"] = {"allow-get-app-version", std::nullopt, {"get_app_version"}, {}, {}, {}};
  manifests[std::string(shell::acl::vocab::own_manifest_key)] = own;
  const shell::acl::Capability capability{{"main"}, {}, true, {"http://127.0.0.1:*"}, {"allow-get-app-version"}};
  auto table = shell::acl::assemble_permission_table(manifests, std::span(&capability, 1), {});
  ASSERT_TRUE(table) << table.error();
  table->has_own_manifest = true;

  TestApp t;
  t.builder.invoke_handler([](CommandRequest& r) {
    if (r.command != "get_app_version") return false;
    r.resolver.resolve("1.0.37");
    return true;
  });
  auto context = shell_test::test_context();
  context.permissions = std::move(*table);
  struct Case {
    const char* url;
    const char* command;
    Answer expected;
  };
  // https on the same host and port is refused because the pattern names http. Unlike in the
  // fixture, where ghost:op was answered "not found", shell:execute is refused here because this
  // table grants it nothing.
  const std::vector<Case> cases = {
      {"appshell://localhost/index.html", "get_app_version", "1.0.37"},
      {"http://127.0.0.1:50872/login", "get_app_version", "1.0.37"},
      {"https://127.0.0.1:50872/login", "get_app_version",
       std::unexpected("Command get_app_version not allowed by ACL")},
      {"appshell://localhost/index.html", "set_hub_url", std::unexpected("Command set_hub_url not allowed by ACL")},
      {"appshell://localhost/index.html", "shell:execute", std::unexpected("Command shell:execute not allowed by ACL")},
  };
  std::vector<Answer> answers;
  // This run passes the context carrying the assembled table, so the default check decides instead
  // of a fake.
  auto code = t.run(
      [&](AppHandle& app) -> Status {
        std::thread([&, app] {
          for (const auto& c : cases)
            answers.push_back(t.backend->invoke_from("main", c.url, c.command, nlohmann::json::object()).get());
          app.exit(0);
        }).detach();
        return {};
      },
      std::move(context));
  ASSERT_TRUE(code);
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].url) + " " + cases[i].command);
    EXPECT_EQ(answers[i], cases[i].expected);
  }
}

TEST(InvokeResolver, AnswersAtMostOnce) {
  std::vector<Answer> got;
  shell::InvokeResolver r([&](Answer a) { got.push_back(std::move(a)); });
  // The copy shares the answered state with the original, so whichever answers first wins for
  // both.
  auto copy = r;
  r.resolve(1);
  copy.reject("late");
  r.resolve(2);
  EXPECT_TRUE(copy.answered());
  // Only resolve(1) was delivered; the later reject through the copy and the second resolve were
  // dropped.
  EXPECT_THAT(got, ::testing::ElementsAre(Answer(1)));
}

}  // namespace
