// The program's log file: lines at the chosen level and above, one line per
// record, cut over at its size limit with the chosen number of older files,
// and readable by the user alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "log_file.hpp"
#include "sidecar/test_support.hpp"

namespace kelnir {
namespace {

namespace fs = std::filesystem;
using shell::log::Level;
using sidecar::test::read_file;
using sidecar::test::TempDir;

TEST(LogFile, LevelsFromTheSetting) {
  const std::pair<const char*, Level> cases[] = {
      {"debug", Level::debug}, {"info", Level::info}, {"warn", Level::warn},
      {"error", Level::error}, {"", Level::info},     {"DEBUG-ALL", Level::info},
  };
  for (const auto& [setting, level] : cases) EXPECT_EQ(log_level_from(setting), level) << setting;
  EXPECT_EQ(log_level_from(std::nullopt), Level::info);
}

TEST(LogFile, WritesLinesAtItsLevelAndRotatesBySize) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "local" / "logs";
  auto file = LogFile::open(folder, 400, 2);
  ASSERT_TRUE(file) << file.error();
  install_log_sink(*file, Level::info);
  shell::log::debug("kelnir_ostrel_lib", "left out at info");
  shell::log::error("kelnir_ostrel_lib::settings", "two\nlines");
  const std::string first = read_file(folder / "kelnir-ostrel.log");
  EXPECT_EQ(first.find("left out"), std::string::npos);
  EXPECT_NE(first.find(" ERROR kelnir_ostrel_lib::settings: two\\nlines\n"), std::string::npos) << first;

  // 20 lines of about 80 bytes: the current file and two older ones, each
  // within the limit, the oldest lines gone.
  for (int line = 0; line < 20; ++line)
    shell::log::warn("kelnir_ostrel_lib", "line {:02} {}", line, std::string(40, 'x'));
  shell::log::set_sink({});
  const fs::path current = folder / "kelnir-ostrel.log";
  const fs::path newer = folder / "kelnir-ostrel.1.log";
  const fs::path older = folder / "kelnir-ostrel.2.log";
  for (const auto& path : {current, newer, older}) {
    ASSERT_TRUE(fs::exists(path)) << path;
    EXPECT_LE(fs::file_size(path), 400u) << path;
#ifndef _WIN32
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << path;
#endif
  }
  EXPECT_FALSE(fs::exists(folder / "kelnir-ostrel.3.log"));
  EXPECT_NE(read_file(current).find("line 19"), std::string::npos);
  EXPECT_EQ(read_file(current).find("line 00"), std::string::npos);
#ifndef _WIN32
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
}

// An earlier file is appended to, and narrowed to the user when it was not.
TEST(LogFile, AppendsToTheFileOfTheRunBefore) {
  TempDir tmp;
  fs::create_directories(tmp.path());
  sidecar::test::write_file(tmp.path() / "kelnir-ostrel.log", "before\n");
  fs::permissions(tmp.path() / "kelnir-ostrel.log", fs::perms(0644));
  auto file = LogFile::open(tmp.path());
  ASSERT_TRUE(file) << file.error();
  (*file)->write({Level::info, "t", "after"});
  const std::string text = read_file(tmp.path() / "kelnir-ostrel.log");
  EXPECT_TRUE(text.starts_with("before\n")) << text;
  EXPECT_NE(text.find(" INFO t: after\n"), std::string::npos) << text;
#ifndef _WIN32
  EXPECT_EQ(fs::status(tmp.path() / "kelnir-ostrel.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
}

}  // namespace
}  // namespace kelnir
