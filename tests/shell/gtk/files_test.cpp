// The per-user files of the facilities: window state and the autostart entry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "shell/gtk/autostart_entry.hpp"
#include "shell/window_state_file.hpp"
#include "support.hpp"
#include "support/small_disk.hpp"

namespace {

namespace fs = std::filesystem;
using shell::read_window_state;
using shell::WindowStateRecord;
using shell::write_window_state;

// The save is asked to create a nested folder that does not exist yet, then read back; the file's
// folder and the file itself must end up readable only by their owner, and no temporary file may
// be left.
TEST(WindowStateFile, RoundTripsAndReplacesTheFileWhole) {
  // The test never creates "sub", so the save has to make the missing folder itself; that folder's
  // permissions are checked below.
  const fs::path file = fs::path(test_support::temp_folder("ws-roundtrip")) / "sub" / ".window-state.json";
  // Two records with a negative coordinate and opposite flags, so the round trip must keep every
  // field of each one and not just the first.
  shell::WindowStateMap states = {{"main", {10, 20, 1280, 800, true, true, false, false}},
                                  {"other", {-5, 0, 900, 600, false, false, true, true}}};
  ASSERT_TRUE(write_window_state(file, states).has_value());
  EXPECT_EQ(read_window_state(file), states);
  // A save goes through a ".tmp" sibling that must be gone once the save has replaced the file.
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  // The user's alone, folder and file.
  EXPECT_EQ(fs::status(file.parent_path()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// A save that fails for want of room keeps the last good file and leaves no
// temporary file behind (which would take the room another save needs).
TEST(WindowStateFile, AFailedSaveKeepsTheLastFileAndNothingElse) {
  using kelnir::test::SmallDisk;
  const shell::WindowStateMap kept = {{"main", {10, 20, 1280, 800, false, true, false, false}}};
  shell::WindowStateMap many;
  // Two thousand records, meant to need more room than the filled disk has left, so the second
  // save has to fail.
  for (int i = 0; i < 2000; ++i) many["window-" + std::to_string(i)] = {i, i, 800, 600, false, true, true, false};
  const fs::path base = test_support::temp_folder("ws-full");
  // Runs the body once on each kind of small disk the support code can make; an empty returned
  // text means that kind passed, and any other text is the failure.
  auto outcomes = SmallDisk::run_each_kind(base, 64 * 1024, [&](const SmallDisk& disk) -> std::string {
    const fs::path file = disk.folder() / "state" / ".window-state.json";
    if (!write_window_state(file, kept)) return "the first save failed";
    disk.fill();
    if (write_window_state(file, many)) return "a save succeeded on a full disk";
    std::string names;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
      names += entry.path().filename().string() + " ";
    // The names are joined with a trailing space, so exactly one entry, the state file, gives this
    // text.
    if (names != ".window-state.json ") return "files afterwards: " + names;
    if (read_window_state(file) != kept) return "the last good state was lost";
    return "";
  });
  for (const auto& outcome : outcomes) {
    // A skipped outcome means this machine could make no small disk, so the whole test is skipped
    // rather than failed.
    if (!outcome.skipped.empty()) GTEST_SKIP() << "neither a tmpfs nor a file size limit: " << outcome.skipped;
    EXPECT_EQ(outcome.failure, "") << "on a " << outcome.how;
  }
}

TEST(WindowStateFile, DamageLosesOnlyWhatIsDamaged) {
  const fs::path dir = test_support::temp_folder("ws-damage");
  struct Case {
    const char* text;
    std::size_t windows;
  };
  // Each text is paired with the number of windows the read must keep: a width of 0 drops "main",
  // and in the last case the malformed "bad" entry is dropped while the valid "main" survives,
  // giving 1.
  const Case cases[] = {
      {"", 0},
      {"not json", 0},
      {"[1,2]", 0},
      {R"({"main": {"x": 1}})", 0},
      {R"({"main": {"x":1,"y":2,"width":0,"height":5,"maximized":false,"visible":true,"decorations":true,"fullscreen":false}})",
       0},
      {R"({"bad": 5, "main": {"x":1,"y":2,"width":900,"height":600,"maximized":false,"visible":true,"decorations":true,"fullscreen":false}})",
       1},
  };
  for (const auto& c : cases) {
    const auto file = dir / "state.json";
    // Each case overwrites the same file; the stream truncates it and closes at the end of the
    // statement, before the read.
    std::ofstream(file) << c.text;
    EXPECT_EQ(read_window_state(file).size(), c.windows) << c.text;
  }
  EXPECT_TRUE(read_window_state(dir / "missing.json").empty());
  // A folder with the file's name can be opened but not read, so the read fails late and must
  // still give an empty map.
  fs::create_directories(dir / "folder.json");  // opens, then fails to read
  EXPECT_TRUE(read_window_state(dir / "folder.json").empty());
}

TEST(AutostartEntry, WritesAnEntryThatStartsTheProgramMinimisedAndRemovesIt) {
  const fs::path folder = fs::path(test_support::temp_folder("autostart")) / "autostart";
  // The program path contains a space, so the Exec line below has to quote it as one argument.
  shell::gtk::AutostartEntry entry(folder, "com.example.app", "Example App", "/opt/Example App/bin/app",
                                   {"--minimized"});
  EXPECT_EQ(entry.is_enabled(), false);
  ASSERT_TRUE(entry.enable().has_value());
  EXPECT_EQ(entry.is_enabled(), true);
  std::string text;
  {
    std::ifstream in(folder / "com.example.app.desktop");
    for (std::string line; std::getline(in, line);) text += line + "\n";
  }
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  // Every part of the command, program and arguments alike, is written in double quotes.
  EXPECT_NE(text.find("\nExec=\"/opt/Example App/bin/app\" \"--minimized\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nName=Example App\n"), std::string::npos);
  ASSERT_TRUE(entry.disable().has_value());
  EXPECT_EQ(entry.is_enabled(), false);

  // Under any umask nobody else may rewrite what runs at the next login.
  const mode_t old_mask = ::umask(0);
  const auto enabled = entry.enable();
  ::umask(old_mask);
  ASSERT_TRUE(enabled.has_value()) << enabled.error();
  struct stat info {};
  ASSERT_EQ(::stat((folder / "com.example.app.desktop").c_str(), &info), 0);
  // Masking with 07777 keeps the setuid, setgid and sticky bits too, so none of those may be set
  // either.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  ASSERT_TRUE(entry.disable().has_value());
  EXPECT_EQ(entry.is_enabled(), false);
  EXPECT_TRUE(entry.disable().has_value());  // already gone counts as done
}

TEST(AutostartEntry, QuotesArgumentsByTheDesktopEntryRules) {
  struct Case {
    const char* arg;
    const char* quoted;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},   {"with space", R"("with space")"},   {"100%", R"("100%%")"},
      {"$HOME", R"("\\$HOME")"}, {"say \"hi\"", R"("say \\"hi\\"")"}, {"back\\slash", R"("back\\\\slash")"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::gtk::quote_exec_argument(c.arg), c.quoted) << c.arg;
  // A program path with a line break would start a second key line in the entry, so text() must
  // give no value at all.
  shell::gtk::AutostartEntry bad(test_support::temp_folder("autostart-bad"), "x", "X", "/bin/app\nExec=evil", {});
  EXPECT_FALSE(bad.text().has_value());
}

}  // namespace

namespace {

TEST(DesktopEntry, BuildMakesAnEntryThatHandsSchemeLinksToTheProgram) {
  // The desktop file comes from the build; its lines must match exactly and in order, with %u
  // standing for the link that is handed over.
  std::ifstream in(SHELL_GTK_TEST_DESKTOP_FILE);
  ASSERT_TRUE(in.good());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::vector<std::string> expected = {"[Desktop Entry]",
                                             "Type=Application",
                                             "Name=Shell Test",
                                             "Exec=shell-test %u",
                                             "Terminal=false",
                                             "NoDisplay=false",
                                             "MimeType=x-scheme-handler/kelnir;x-scheme-handler/other;"};
  EXPECT_EQ(lines, expected);
}

}  // namespace
