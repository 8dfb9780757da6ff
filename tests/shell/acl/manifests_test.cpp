#include "shell/acl/manifests.hpp"

#include <gtest/gtest.h>

#include <set>

#include "shell/acl/grant_table.hpp"
#include "shell/acl/vocabulary.hpp"

namespace shell::acl {
namespace {

namespace v = vocab;

struct Counts {
  std::size_t operations = 0, allow = 0, deny = 0, other = 0, sets = 0, default_members = 0, scope_values = 0;
  bool operator==(const Counts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Counts& c) {
  return out << "ops " << c.operations << ", allow/deny/other " << c.allow << "/" << c.deny << "/" << c.other
             << ", sets " << c.sets << ", default " << c.default_members << ", scopes " << c.scope_values;
}

// Operations are the command entries that do not name a permission of the
// same manifest (two file-system entries do).
Counts count(const PermissionManifest& m) {
  Counts c;
  std::set<std::string> operations;
  for (const auto& [id, p] : m.permissions) {
    if (id.starts_with("allow-")) {
      ++c.allow;
    } else if (id.starts_with("deny-")) {
      ++c.deny;
    } else {
      ++c.other;
    }
    for (const auto* list : {&p.allowed_commands, &p.denied_commands}) {
      for (const auto& command : *list) {
        if (!m.permissions.contains(command)) operations.insert(command);
      }
    }
    if (p.allowed_scope) c.scope_values += p.allowed_scope->size();
  }
  c.operations = operations.size();
  c.sets = m.sets.size();
  c.default_members = m.default_set ? m.default_set->members.size() : 0;
  return c;
}

class FacilityManifests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { manifests_ = new KeyedTable<PermissionManifest>(facility_manifests()); }
  static void TearDownTestSuite() { delete manifests_; }
  static const KeyedTable<PermissionManifest>& manifests() { return *manifests_; }

  // Grant table of the given references only, to see what they resolve to.
  static PermissionTable resolve(std::vector<std::string> references) {
    Capability capability{{"main"}, {}, true, {}, std::move(references)};
    auto table = assemble_permission_table(manifests(), std::span(&capability, 1), {});
    EXPECT_TRUE(table) << table.error();
    return table ? std::move(*table) : PermissionTable{};
  }

 private:
  static inline KeyedTable<PermissionManifest>* manifests_ = nullptr;
};

TEST_F(FacilityManifests, CountsPerFacilityAndInTotal) {
  const std::pair<std::string_view, Counts> expected[] = {
      {v::facility::app, {15, 15, 15, 0, 0, 8, 0}},       {v::facility::autostart, {3, 3, 3, 0, 0, 3, 0}},
      {v::facility::core, {0, 0, 0, 0, 0, 9, 0}},         {v::facility::deep_link, {4, 4, 4, 0, 0, 1, 0}},
      {v::facility::dialog, {3, 5, 5, 0, 0, 3, 0}},       {v::facility::event, {4, 4, 4, 0, 0, 4, 0}},
      {v::facility::fs, {27, 27, 29, 84, 151, 3, 145}},   {v::facility::image, {5, 5, 5, 0, 0, 5, 0}},
      {v::facility::menu, {22, 22, 22, 0, 0, 22, 0}},     {v::facility::notification, {16, 16, 16, 0, 0, 16, 0}},
      {v::facility::path, {8, 8, 8, 0, 0, 8, 0}},         {v::facility::process, {2, 2, 2, 0, 0, 2, 0}},
      {v::facility::resources, {1, 1, 1, 0, 0, 1, 0}},    {v::facility::shell, {5, 5, 5, 0, 0, 1, 0}},
      {v::facility::tray, {12, 12, 12, 0, 0, 12, 0}},     {v::facility::updater, {4, 4, 4, 0, 0, 4, 0}},
      {v::facility::webview, {18, 18, 18, 0, 0, 4, 0}},   {v::facility::window, {78, 78, 78, 0, 0, 28, 0}},
      {v::facility::window_state, {3, 3, 3, 0, 0, 3, 0}},
  };
  ASSERT_EQ(manifests().size(), std::size(expected));
  Counts total;
  std::size_t set_members = 0;
  auto it = manifests().begin();
  for (const auto& [key, counts] : expected) {
    ASSERT_EQ(it->first, key) << "manifests out of byte order";
    EXPECT_EQ(count(it->second), counts) << key;
    const auto c = count(it->second);
    total.operations += c.operations;
    total.allow += c.allow;
    total.deny += c.deny;
    total.other += c.other;
    total.sets += c.sets;
    total.default_members += c.default_members;
    total.scope_values += c.scope_values;
    for (const auto& [id, set] : it->second.sets) set_members += set.members.size();
    ++it;
  }
  EXPECT_EQ(total, (Counts{230, 232, 234, 84, 151, 137, 145}));
  EXPECT_EQ(set_members, 302u);
  EXPECT_FALSE(manifests().contains(v::facility::single_instance));
}

TEST_F(FacilityManifests, RecordShapesAndReferences) {
  for (const auto& [key, m] : manifests()) {
    ASSERT_TRUE(m.default_set) << key;
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(id, p.identifier);
      EXPECT_FALSE(p.description) << id;
      EXPECT_FALSE(p.denied_scope) << id;
      if (p.allowed_scope) {
        EXPECT_EQ(key, v::facility::fs) << id;
        for (const auto& value : *p.allowed_scope) {
          ASSERT_TRUE(value.is_object()) << id;
          ASSERT_EQ(value.size(), 1u) << id;
          EXPECT_TRUE(value.at("path").is_string()) << id;
        }
      }
    }
    for (const auto& [id, set] : m.sets) {
      EXPECT_EQ(id, set.identifier);
      EXPECT_EQ(set.description, "");
      EXPECT_EQ(set.members.size(), 2u) << id;
    }
    // Every member of every set resolves (to nothing, for the empty ones).
    std::vector<std::string> references{v::dispatch_name(key, "default")};
    for (const auto& [id, set] : m.sets) references.push_back(v::dispatch_name(key, id));
    resolve(references);
  }
  const auto& core = manifests().at(std::string(v::facility::core));
  EXPECT_TRUE(core.permissions.empty());
  EXPECT_TRUE(core.sets.empty());
  EXPECT_EQ(core.default_set->members, (std::vector<std::string>{"path:default", "event:default", "window:default",
                                                                 "webview:default", "app:default", "image:default",
                                                                 "resources:default", "menu:default", "tray:default"}));
}

std::vector<std::string> keys_of(const PermissionTable& table) {
  std::vector<std::string> keys;
  for (const auto& [key, entries] : table.grants) keys.push_back(key);
  return keys;
}

TEST_F(FacilityManifests, WhatPermissionsResolveTo) {
  struct Case {
    std::string reference;
    std::vector<std::string> granted_keys;
    std::vector<std::string> denied_keys;
  };
  const Case cases[] = {
      {"fs:default",
       {"fs:exists", "fs:mkdir", "fs:read-dir", "fs:read-file", "fs:read-text-file", "fs:read-text-file-lines",
        "fs:read-text-file-lines-next", "fs:scope-app-index", "fs:scope-app-recursive"},
       {}},
      {"fs:deny-webview-data", {}, {}},
      {"fs:none", {}, {}},
      {"fs:allow-read-text-file-lines", {"fs:read-text-file-lines", "fs:read-text-file-lines-next"}, {}},
      {"fs:deny-read-text-file-lines", {}, {"fs:read-text-file-lines"}},
      {"fs:allow-write-file", {"fs:open", "fs:write", "fs:write-file"}, {}},
      {"fs:deny-write-file", {}, {"fs:write-file"}},
      {"dialog:allow-ask", {"dialog:message"}, {}},
      {"dialog:allow-confirm", {"dialog:message"}, {}},
      {"dialog:deny-confirm", {}, {"dialog:message"}},
      {"shell:default", {"shell:open"}, {}},
      {"deep-link:default", {"deep-link:get-current"}, {}},
  };
  for (const auto& c : cases) {
    const auto table = resolve({c.reference});
    EXPECT_EQ(keys_of(table), c.granted_keys) << c.reference;
    std::vector<std::string> denied;
    for (const auto& [key, entries] : table.denied_commands) denied.push_back(key);
    EXPECT_EQ(denied, c.denied_keys) << c.reference;
    EXPECT_TRUE(table.command_scopes.empty()) << c.reference;
  }
}

TEST_F(FacilityManifests, FileSystemScopes) {
  const auto& fs = manifests().at(std::string(v::facility::fs));
  const auto paths = [&](const std::string& id) {
    std::vector<std::string> out;
    for (const auto& value : *fs.permissions.at(id).allowed_scope) out.push_back(value.at("path"));
    return out;
  };
  EXPECT_EQ(paths("scope-home-index"), (std::vector<std::string>{"$HOME"}));
  EXPECT_EQ(paths("scope-home"), (std::vector<std::string>{"$HOME", "$HOME/*"}));
  EXPECT_EQ(paths("scope-home-recursive"), (std::vector<std::string>{"$HOME", "$HOME/**"}));
  EXPECT_EQ(paths("scope-app-index"),
            (std::vector<std::string>{"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}));
  EXPECT_EQ(paths("scope-app").size(), 10u);
  EXPECT_EQ(paths("scope-app-recursive")[1], "$APPCONFIG/**");
  EXPECT_EQ(fs.sets.at("allow-home-meta").members, (std::vector<std::string>{"read-meta", "scope-home-index"}));
  EXPECT_EQ(fs.sets.at("allow-app-write-recursive").members,
            (std::vector<std::string>{"write-all", "scope-app-recursive"}));
  // The scope permissions carry no command; granting one adds no key.
  EXPECT_TRUE(fs.permissions.at("scope-app-recursive").allowed_commands.empty());
}

}  // namespace
}  // namespace shell::acl
