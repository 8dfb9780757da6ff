#include "shell/acl/decision.hpp"

#include <gtest/gtest.h>

#include "config/permissions_table.hpp"
#include "shell/acl/vocabulary.hpp"

namespace shell::acl {
namespace {

const PermissionTable& program_table() {
  static const PermissionTable table = [] {
    auto built = kelnir::config::build_permission_table();
    if (!built) throw std::runtime_error(built.error());
    return std::move(*built);
  }();
  return table;
}

constexpr const char* login_page = "http://127.0.0.1:50872/login?desktop=1&v=1.0.37";
constexpr const char* other_port = "http://127.0.0.1:3001/settings#top";
constexpr const char* localhost_page = "http://localhost:50872/login?desktop=1&desktop_retry=1";

Origin origin_of(const char* address) { return address == nullptr ? Origin::local() : Origin::remote(address); }

struct Case {
  const char* page;  // nullptr: our embedded content
  const char* window;
  const char* command;
  Verdict verdict;
  int entry = -1;  // index of the matching entry within its group, when admitted
};

TEST(Decide, ProgramWindowAndOrigins) {
  const Case cases[] = {
      {nullptr, "main", "get_app_version", Verdict::admitted, 0},
      {login_page, "main", "set_hub_url", Verdict::admitted, 1},
      {other_port, "main", "get_app_config", Verdict::admitted, 1},
      {localhost_page, "main", "set_hub_url", Verdict::admitted, 2},
      {"http://localhost:1", "main", "close_window", Verdict::admitted, 2},
      {"https://127.0.0.1:50872/login", "main", "get_app_config", Verdict::refused},
      {"http://192.168.1.20:50872/", "main", "get_app_config", Verdict::refused},
      {"http://127.0.0.1:50872@evil.example/", "main", "get_app_config", Verdict::refused},
      {"data:text/html;charset=utf-8,<h1>Server failed</h1>", "main", "get_app_config", Verdict::refused},
      {"not a url", "main", "get_app_config", Verdict::refused},
      {nullptr, "Main", "get_app_version", Verdict::refused},
      {nullptr, "main2", "get_app_version", Verdict::refused},
      {login_page, "settings", "get_app_version", Verdict::refused},
      {nullptr, "main", "no_such_command", Verdict::refused},
      {nullptr, "main", "GET_APP_VERSION", Verdict::refused},
      {nullptr, "main", "", Verdict::refused},
      // Granted although no operation answers; the pipeline says "not found".
      {nullptr, "main", "fs:scope-app-index", Verdict::admitted, 0},
      {localhost_page, "main", "fs:scope-app-recursive", Verdict::admitted, 2},
      {login_page, "main", "window:close", Verdict::admitted, 1},
      {login_page, "main", "process:exit", Verdict::admitted, 1},
      {nullptr, "main", "dialog:message", Verdict::admitted, 0},
      {login_page, "main", "shell:execute", Verdict::refused},
      {login_page, "main", "window:create", Verdict::refused},
      {login_page, "main", "fs:remove", Verdict::refused},
      {login_page, "other", "window:close", Verdict::refused},
      // The internal channel fetch needs no grant, from any page and window.
      {nullptr, "other", vocab::channel_fetch_command.data(), Verdict::exempt},
      {"data:text/html,x", "other", vocab::channel_fetch_command.data(), Verdict::exempt},
  };
  for (const auto& c : cases) {
    const auto decision = decide(program_table(), origin_of(c.page), c.window, "", c.command);
    EXPECT_EQ(decision.verdict, c.verdict)
        << c.command << " from " << (c.page ? c.page : "app content") << " in " << c.window;
    if (c.verdict == Verdict::admitted) {
      const auto& list = program_table().grants.at(c.command);
      ASSERT_NE(decision.grant, nullptr);
      EXPECT_EQ(decision.grant - list.data(), c.entry) << c.command;
    }
  }
}

TEST(Decide, UngrantedProgramCommandsFromEveryOrigin) {
  for (const char* page : {static_cast<const char*>(nullptr), login_page, localhost_page}) {
    for (const char* command : {"get_update_status", "install_available_update", "store_cloud_config_envelope",
                                "get_cloud_config_envelope"}) {
      EXPECT_EQ(decide(program_table(), origin_of(page), "main", "main", command).verdict, Verdict::refused) << command;
    }
    // Hub discovery is granted like the other page commands.
    EXPECT_EQ(decide(program_table(), origin_of(page), "main", "", "discover_hubs").verdict, Verdict::admitted);
  }
}

TEST(Decide, RefusalText) {
  EXPECT_EQ(refusal_text("get_update_status"), "Command get_update_status not allowed by ACL");
  EXPECT_EQ(refusal_text("no such"), "Command no such not allowed by ACL");
}

TEST(Decide, ScopesTravelWithFacilityOperations) {
  const auto fs = decide(program_table(), Origin::local(), "main", "", "fs:read-text-file");
  ASSERT_TRUE(fs.allowed());
  EXPECT_EQ(fs.global_scope, &program_table().global_scopes.at("fs"));
  EXPECT_EQ(fs.command_scope, nullptr);
  const auto own = decide(program_table(), Origin::local(), "main", "", "get_app_version");
  EXPECT_EQ(own.global_scope, nullptr);
}

TEST(Decide, DeniedCommandsComeFirst) {
  auto table = program_table();
  table.denied_commands["get_app_version"] = table.grants.at("get_app_version");
  EXPECT_EQ(decide(table, Origin::local(), "main", "", "get_app_version").verdict, Verdict::refused);
  EXPECT_EQ(decide(table, Origin::local(), "main", "", "get_app_config").verdict, Verdict::admitted);
}

TEST(Decide, WithoutOwnManifestProgramCommandsFromAppContentGoUntested) {
  auto table = program_table();
  table.has_own_manifest = false;
  EXPECT_EQ(decide(table, Origin::local(), "other", "", "get_update_status").verdict, Verdict::exempt);
  EXPECT_EQ(decide(table, Origin::remote(login_page), "main", "", "get_update_status").verdict, Verdict::refused);
  EXPECT_EQ(decide(table, Origin::local(), "main", "", "shell:execute").verdict, Verdict::refused);
}

TEST(Decide, WebviewLabelAdmitsWhenGranted) {
  auto table = program_table();
  auto side = GlobPattern::compile("side-*");
  ASSERT_TRUE(side);
  for (auto& entry : table.grants.at("get_app_version")) entry.webviews.push_back(*side);
  EXPECT_EQ(decide(table, Origin::local(), "other", "side-1", "get_app_version").verdict, Verdict::admitted);
  EXPECT_EQ(decide(table, Origin::local(), "other", "main", "get_app_version").verdict, Verdict::refused);
}

}  // namespace
}  // namespace shell::acl
