/*
 * Checks that PathResolver derives the application's folders from a stubbed environment and a
 * fixed executable path. It follows the XDG variables when they are set, non-empty and absolute,
 * falls back to HOME otherwise, and answers errors that name the variables it tried when neither
 * is available. It also checks that the resource folder is the executable's folder, with both the
 * stub and the real locator, and that resolving paths never creates anything on disk.
 */
#include "shell/paths.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>

namespace {

using Env = std::map<std::string, std::string>;

// Captures its own copy of the environment map, so a name missing from the map reads as unset. The
// executable is always the same fixed path, which makes resource_dir predictable.
shell::PathResolver resolver(Env env) {
  return shell::PathResolver(
      "example.kelnir.ostrel",
      [env](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(std::string(name));
        if (it == env.end()) return std::nullopt;
        return it->second;
      },
      []() -> shell::Result<std::filesystem::path> { return std::filesystem::path("/opt/kelnir/bin/kelnir-ostrel"); });
}

// A null data or local_data means that resolving that folder must fail.
struct Case {
  const char* name;
  Env env;
  const char* data;        // expected app_data_dir, or nullptr for an error
  const char* local_data;  // expected app_local_data_dir, or nullptr for an error
};

// "empty xdg falls back" and "relative xdg ignored" show that an empty or relative XDG value
// counts as unset, so HOME decides. In "only config xdg" the data folder comes from
// XDG_CONFIG_HOME, while the local data folder fails because neither XDG_DATA_HOME nor HOME is
// set.
TEST(PathResolver, FollowsXdgRules) {
  const Case cases[] = {
      {"home only",
       {{"HOME", "/home/ana"}},
       "/home/ana/.config/example.kelnir.ostrel",
       "/home/ana/.local/share/example.kelnir.ostrel"},
      {"xdg set",
       {{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}},
       "/cfg/example.kelnir.ostrel",
       "/data/example.kelnir.ostrel"},
      {"xdg without home",
       {{"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}},
       "/cfg/example.kelnir.ostrel",
       "/data/example.kelnir.ostrel"},
      {"empty xdg falls back",
       {{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", ""}},
       "/home/ana/.config/example.kelnir.ostrel",
       "/home/ana/.local/share/example.kelnir.ostrel"},
      {"relative xdg ignored",
       {{"HOME", "/home/ana"}, {"XDG_DATA_HOME", "rel/data"}},
       "/home/ana/.config/example.kelnir.ostrel",
       "/home/ana/.local/share/example.kelnir.ostrel"},
      {"nothing set", {}, nullptr, nullptr},
      {"only config xdg", {{"XDG_CONFIG_HOME", "/cfg"}}, "/cfg/example.kelnir.ostrel", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto paths = resolver(c.env);
    auto data = paths.app_data_dir();
    auto local = paths.app_local_data_dir();
    auto logs = paths.app_log_dir();
    if (c.data) {
      ASSERT_TRUE(data) << data.error();
      EXPECT_EQ(*data, c.data);
    } else {
      ASSERT_FALSE(data);
      // The error text names both XDG_CONFIG_HOME and HOME, the two variables the lookup tried.
      EXPECT_NE(data.error().text().find("XDG_CONFIG_HOME"), std::string::npos) << data.error();
      EXPECT_NE(data.error().text().find("HOME"), std::string::npos);
    }
    if (c.local_data) {
      ASSERT_TRUE(local) << local.error();
      EXPECT_EQ(*local, c.local_data);
      // The log folder is the local data folder plus "logs", and it fails exactly when the local
      // data folder does. For example, /home/ana/.local/share/example.kelnir.ostrel becomes
      // …/logs.
      ASSERT_TRUE(logs);
      EXPECT_EQ(*logs, std::filesystem::path(c.local_data) / "logs");
    } else {
      ASSERT_FALSE(local);
      EXPECT_NE(local.error().text().find("XDG_DATA_HOME"), std::string::npos) << local.error();
      EXPECT_FALSE(logs);
    }
  }
}

TEST(PathResolver, ResourceDirIsTheExecutablesFolder) {
  auto dir = resolver({}).resource_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, "/opt/kelnir/bin");
  // The real locator finds this test program.
  auto real = shell::PathResolver("x").resource_dir();
  ASSERT_TRUE(real) << real.error();
  EXPECT_TRUE(std::filesystem::exists(*real / "shell_core_tests"));
}

TEST(PathResolver, CreatesNothing) {
  // The pid-named folder under temp never exists. Resolving the data and log folders beneath it
  // must leave it absent.
  const auto base = std::filesystem::temp_directory_path() / ("paths-test-" + std::to_string(::getpid()));
  const auto paths = resolver({{"HOME", base.string()}});
  ASSERT_TRUE(paths.app_data_dir());
  ASSERT_TRUE(paths.app_log_dir());
  EXPECT_FALSE(std::filesystem::exists(base));
}

}  // namespace
