#include "shell/acl/grant_table.hpp"

#include <gtest/gtest.h>

#include <map>

#include "config/permissions_table.hpp"
#include "shell/acl/vocabulary.hpp"

namespace shell::acl {
namespace {

namespace v = vocab;

class ProgramTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto built = kelnir::config::build_permission_table();
    ASSERT_TRUE(built) << built.error();
    table_ = new PermissionTable(std::move(*built));
  }
  static void TearDownTestSuite() { delete table_; }
  static const PermissionTable& table() { return *table_; }

 private:
  static inline PermissionTable* table_ = nullptr;
};

TEST_F(ProgramTable, OwnManifest) {
  ASSERT_TRUE(table().has_own_manifest);
  const auto& own = table().manifests.begin();
  ASSERT_EQ(own->first, v::own_manifest_key) << "own manifest must sort first";
  const auto& m = own->second;
  EXPECT_FALSE(m.default_set);
  EXPECT_EQ(m.permissions.size(), 28u);
  for (const auto& [id, p] : m.permissions) {
    EXPECT_EQ(p.allowed_commands.size(), 1u) << id;
    EXPECT_TRUE(p.denied_commands.empty()) << id;
    EXPECT_FALSE(p.allowed_scope || p.denied_scope || p.description) << id;
    EXPECT_EQ(id.find('_'), std::string::npos) << id;
  }
  EXPECT_EQ(m.permissions.at("allow-toggle-maximize-window").allowed_commands[0], "toggle_maximize_window");
  ASSERT_EQ(m.sets.size(), 1u);
  const auto& set = m.sets.at("default");
  EXPECT_EQ(set.description, "");
  ASSERT_EQ(set.members.size(), 28u);
  EXPECT_EQ(set.members[0], "allow-get-sidecar-port");
  EXPECT_EQ(set.members[1], "allow-discover-hubs");
  EXPECT_EQ(set.members[16], "allow-get-db-encryption-key");
  EXPECT_EQ(set.members[27], "allow-close-window");
  EXPECT_EQ(table().manifests.size(), 20u);
}

TEST_F(ProgramTable, GrantInvariants) {
  const auto& grants = table().grants;
  EXPECT_EQ(grants.size(), 169u);
  std::map<std::size_t, std::size_t> keys_by_length;
  std::size_t entries = 0;
  const std::string* previous = nullptr;
  for (const auto& [key, list] : grants) {
    if (previous) {
      EXPECT_LT(*previous, key);  // byte order, no key twice
    }
    previous = &key;
    ++keys_by_length[list.size()];
    entries += list.size();
    ASSERT_EQ(list.size() % 3, 0u) << key;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& entry = list[i];
      ASSERT_EQ(entry.windows.size(), 1u) << key;
      EXPECT_EQ(entry.windows[0].text(), "main");
      EXPECT_TRUE(entry.webviews.empty()) << key;
      EXPECT_FALSE(entry.scope) << key;
      switch (i % 3) {
        case 0:
          EXPECT_TRUE(entry.context.is_local()) << key;
          break;
        case 1:
          ASSERT_FALSE(entry.context.is_local());
          EXPECT_EQ(entry.context.url()->text(), "http://127.0.0.1:*");
          break;
        case 2:
          ASSERT_FALSE(entry.context.is_local());
          EXPECT_EQ(entry.context.url()->text(), "http://localhost:*");
          break;
      }
    }
  }
  // 123 keys with one group plus discover_hubs, 44 with two, one with three.
  EXPECT_EQ(keys_by_length, (std::map<std::size_t, std::size_t>{{3, 124}, {6, 44}, {9, 1}}));
  EXPECT_EQ(entries, 645u);
  EXPECT_EQ(grants.at("dialog:message").size(), 9u);
  EXPECT_TRUE(table().denied_commands.empty());
  EXPECT_TRUE(table().command_scopes.empty());
  ASSERT_EQ(table().global_scopes.size(), 1u);
  const auto& fs_scope = table().global_scopes.at("fs");
  EXPECT_TRUE(fs_scope.allowed.empty());
  EXPECT_TRUE(fs_scope.denied.empty());
}

TEST_F(ProgramTable, KeysPerFacility) {
  std::map<std::string, std::size_t> keys;
  for (const auto& [key, list] : table().grants) {
    const auto parts = v::split_dispatch_name(key);
    ++keys[parts ? std::string(parts->facility) : std::string("(program)")];
  }
  EXPECT_EQ(keys, (std::map<std::string, std::size_t>{{"(program)", 28},
                                                      {"window", 34},
                                                      {"menu", 22},
                                                      {"notification", 16},
                                                      {"tray", 12},
                                                      {"fs", 10},
                                                      {"app", 8},
                                                      {"path", 8},
                                                      {"image", 5},
                                                      {"event", 4},
                                                      {"updater", 4},
                                                      {"webview", 4},
                                                      {"autostart", 3},
                                                      {"dialog", 3},
                                                      {"window-state", 3},
                                                      {"process", 2},
                                                      {"deep-link", 1},
                                                      {"resources", 1},
                                                      {"shell", 1}}));
  for (auto command : kelnir::config::permitted_commands()) {
    EXPECT_EQ(table().grants.at(std::string(command)).size(), 3u) << command;
  }
  for (const char* key : {"window:close", "window:hide", "window:maximize", "window:minimize", "window:set-title",
                          "window:show", "fs:write-text-file", "fs:scope-app-index", "fs:scope-app-recursive"}) {
    EXPECT_EQ(table().grants.at(key).size(), 3u) << key;
  }
  for (const char* key :
       {"window:is-maximized", "window:internal-toggle-maximize", "process:exit", "shell:open", "fs:exists", "fs:mkdir",
        "fs:read-text-file", "notification:notify", "dialog:save", "window-state:restore-state"}) {
    EXPECT_EQ(table().grants.at(key).size(), 6u) << key;
  }
  for (const char* key :
       {"get_update_status", "install_available_update", "store_cloud_config_envelope", "get_cloud_config_envelope",
        "shell:execute", "window:create", "fs:remove", "deep-link:register"}) {
    EXPECT_FALSE(table().grants.contains(key)) << key;
  }
}

// Assembly of other tables: a faulty grant is an error, denied commands and
// scopes land in their tables.
PermissionManifest small_manifest() {
  PermissionManifest m;
  m.permissions.emplace("allow-a", CommandPermission{"allow-a", {}, {"a"}, {}, {}, {}});
  m.permissions.emplace("deny-a", CommandPermission{"deny-a", {}, {}, {"a"}, {}, {}});
  m.permissions.emplace(
      "scoped-b", CommandPermission{"scoped-b", {}, {"b"}, {}, std::vector<nlohmann::json>{{{"path", "$HOME"}}}, {}});
  m.sets.emplace("loop", PermissionGroup{"loop", "", {"loop2"}});
  m.sets.emplace("loop2", PermissionGroup{"loop2", "", {"loop"}});
  return m;
}

Result<PermissionTable> assemble_small(Capability capability) {
  KeyedTable<PermissionManifest> manifests;
  manifests.emplace("x", small_manifest());
  return assemble_permission_table(std::move(manifests), std::span(&capability, 1), {});
}

TEST(AssemblePermissionTable, RejectsFaultyGrants) {
  struct Case {
    Capability capability;
    std::string error_part;
  };
  const Case cases[] = {
      {{{"main"}, {}, true, {}, {"x:allow-zzz"}}, "unknown permission \"x:allow-zzz\""},
      {{{"main"}, {}, true, {}, {"nope:default"}}, "unknown permission manifest \"nope\""},
      {{{"main"}, {}, true, {}, {"allow-a"}}, "unknown permission manifest \"__app__\""},
      {{{"main"}, {}, true, {}, {"x:loop"}}, "too deep"},
      {{{"main["}, {}, true, {}, {"x:allow-a"}}, "invalid glob pattern \"main[\""},
      {{{"main"}, {}, false, {"http://*:*"}, {"x:allow-a"}}, "invalid URL pattern \"http://*:*\""},
      {{{"main"}, {}, false, {}, {"x:allow-a"}}, "no origin"},
      {{{}, {}, true, {}, {"x:allow-a"}}, "no window or web view"},
  };
  for (const auto& c : cases) {
    auto table = assemble_small(c.capability);
    ASSERT_FALSE(table) << c.error_part;
    EXPECT_NE(table.error().text().find(c.error_part), std::string::npos) << table.error();
  }
}

TEST(AssemblePermissionTable, DeniedCommandsAndScopes) {
  auto table = assemble_small({{"main"}, {"side"}, true, {}, {"x:allow-a", "x:deny-a", "x:scoped-b"}});
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->grants.at("x:a").size(), 1u);
  EXPECT_EQ(table->denied_commands.at("x:a").size(), 1u);
  ASSERT_EQ(table->command_scopes.size(), 1u);
  const auto& b = table->grants.at("x:b").front();
  ASSERT_TRUE(b.scope);
  EXPECT_EQ(table->command_scopes.at(*b.scope).allowed.at(0).at("path"), "$HOME");
  EXPECT_EQ(b.webviews.at(0).text(), "side");
  EXPECT_FALSE(table->has_own_manifest);
}

}  // namespace
}  // namespace shell::acl
