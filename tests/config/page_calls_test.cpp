// What the grant table lets a page of the local server call, against the two
// places a maker learns it from: the demo app's own calls and the command
// table of docs/page-api.md.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "commands/command_names.hpp"
#include "config/permissions_table.hpp"
#include "shell/acl/decision.hpp"

namespace kelnir::config {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A page of the local server, as window "main" shows it.
bool page_may_call(const shell::acl::PermissionTable& table, std::string_view command) {
  return shell::acl::decide(table, shell::acl::Origin::remote("http://127.0.0.1:50872/settings"), "main", "main",
                            command)
      .allowed();
}

// The program's commands each demo source names in quotes.
std::map<std::string, std::vector<std::string>> demo_calls() {
  std::map<std::string, std::vector<std::string>> calls;
  for (const auto& entry : fs::recursive_directory_iterator(KELNIR_DEMO_SOURCE_DIR)) {
    const std::string path = entry.path().string();
    if (!entry.is_regular_file() || entry.path().extension() != ".js" || path.find("node_modules") != std::string::npos)
      continue;
    const std::string text = read_file(entry.path());
    for (std::string_view name : commands::COMMAND_NAMES)
      for (const char quote : {'\'', '"'})
        if (text.find(quote + std::string(name) + quote) != std::string::npos)
          calls[entry.path().filename().string()].emplace_back(name);
  }
  return calls;
}

TEST(PageCalls, TheDemoCallsOnlyGrantedCommands) {
  auto table = build_permission_table();
  ASSERT_TRUE(table.has_value()) << table.error();
  const auto calls = demo_calls();
  ASSERT_FALSE(calls.empty()) << "no command found in " << KELNIR_DEMO_SOURCE_DIR;
  for (const auto& [file, names] : calls)
    for (const auto& name : names) EXPECT_TRUE(page_may_call(*table, name)) << file << " calls " << name;
}

// The row of the docs' command table for each command: "| `name` | ... |
// yes |" or "... | no |" in the last cell.
TEST(PageCalls, TheDocumentedCommandTableMatchesTheGrants) {
  auto table = build_permission_table();
  ASSERT_TRUE(table.has_value()) << table.error();
  std::map<std::string, std::string> documented;
  std::istringstream docs(read_file(KELNIR_PAGE_API_DOC));
  for (std::string line; std::getline(docs, line);) {
    if (!line.starts_with("| `")) continue;
    const auto name_end = line.find('`', 3);
    const auto last_cell_end = line.rfind('|');
    const auto last_cell_start = line.rfind('|', last_cell_end - 1);
    if (name_end == std::string::npos || last_cell_start == std::string::npos) continue;
    std::string cell = line.substr(last_cell_start + 1, last_cell_end - last_cell_start - 1);
    cell.erase(0, cell.find_first_not_of(' '));
    cell.erase(cell.find_last_not_of(' ') + 1);
    documented[line.substr(3, name_end - 3)] = cell;
  }
  for (std::string_view name : commands::COMMAND_NAMES) {
    SCOPED_TRACE(std::string(name));
    const auto row = documented.find(std::string(name));
    ASSERT_NE(row, documented.end()) << "docs/page-api.md has no row for it";
    EXPECT_EQ(row->second, page_may_call(*table, name) ? "yes" : "no");
  }
}

}  // namespace
}  // namespace kelnir::config
