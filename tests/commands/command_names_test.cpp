/*
 * Checks the command name table against match_command and the dispatcher. Each entry of
 * COMMAND_NAMES must be distinct and must map back to the CommandId at its own index. Close
 * misspellings must match nothing. An unknown name makes command_dispatcher return false without
 * answering the resolver or changing the request.
 */
#include "commands/command_names.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "commands/dispatcher.hpp"

namespace kelnir::commands {
namespace {

TEST(CommandNames, EveryNameMatchesItsOwnCommand) {
  // A duplicate entry would collapse in the set, leaving it smaller than COMMAND_COUNT.
  std::set<std::string_view> distinct(COMMAND_NAMES.begin(), COMMAND_NAMES.end());
  EXPECT_EQ(distinct.size(), COMMAND_COUNT);
  for (std::size_t i = 0; i < COMMAND_COUNT; ++i) {
    // This relies on CommandId values running from 0 to COMMAND_COUNT-1 in the same order as
    // COMMAND_NAMES.
    const auto id = static_cast<CommandId>(i);
    const auto matched = match_command(COMMAND_NAMES[i]);
    // ASSERT ends the test here, so an empty optional is never dereferenced on the next line.
    ASSERT_TRUE(matched.has_value()) << COMMAND_NAMES[i];
    EXPECT_EQ(*matched, id) << COMMAND_NAMES[i];
  }
}

TEST(CommandNames, NearMissesMatchNothing) {
  using namespace std::string_literals;
  // Matching is exact: case, separators, blanks, prefixes and longer names all fail. The s suffix
  // keeps the trailing zero byte, which a plain literal would drop.
  const std::string near_misses[] = {
      "Get_api_url",     // one capital
      "GET_APP_CONFIG",  // all capitals
      "get-api-url",     // hyphens for underscores
      "set-sync-interval",
      "get_api_url ",  // trailing blank
      " get_api_url",  // leading blank
      "get_api_url\n",
      "get_api_url\0"s,  // trailing zero byte
      "get_api_ur",      // 10 bytes
      "",
      "plugin:window|close",
      "set_sync_intervals",            // 18 bytes
      "get_update_status_x",           // 19 bytes, not a command
      "set_deployment_modes",          // 20 bytes
      "install_available_updat",       // 23 bytes
      "get_cloud_config_envelopes",    // 26 bytes
      "store_cloud_config_envelopes",  // 28 bytes
      "get_db_encryption_ke_",         // 21 bytes, one letter off
  };
  for (const auto& name : near_misses) EXPECT_FALSE(match_command(name).has_value()) << '"' << name << '"';
}

TEST(CommandNames, UnknownNameIsLeftUnansweredToTheShell) {
  int answers = 0;
  // The resolver counts every answer it gets, so any reply from the dispatcher would show up in
  // answers.
  shell::CommandRequest request{"get-api-url", nlohmann::json::object(), shell::Window(nullptr), shell::AppHandle(),
                                shell::InvokeResolver([&answers](shell::InvokeResolver::Answer) { ++answers; })};
  // False means the dispatcher did not take the request, so it is left to the shell.
  EXPECT_FALSE(command_dispatcher(request));
  EXPECT_EQ(answers, 0);
  EXPECT_FALSE(request.resolver.answered());
  EXPECT_EQ(request.command, "get-api-url");
}

}  // namespace
}  // namespace kelnir::commands
