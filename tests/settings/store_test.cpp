// The settings store on POSIX files: loads that fall back to defaults, the
// load rules, owner-only modes, full disks and killed writers. The rules that
// hold on every platform are in store_shared_test.cpp.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "settings/config_format.hpp"
#include "settings/keystore_format.hpp"
#include "settings/store.hpp"
#include "support/small_disk.hpp"
#include "store_fixture.hpp"

namespace kelnir::settings {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Loading creates the folder but writes no file, so the generated client_id exists only in memory
// until a save.
TEST_F(Store, FirstStartCreatesTheFolderButNoFile) {
  const AppConfig loaded = load_config(folder());
  EXPECT_TRUE(fs::is_directory(app_dir()));
  EXPECT_FALSE(fs::exists(config_file()));
  AppConfig expected = default_app_config();
  expected.client_id = loaded.client_id;
  EXPECT_EQ(loaded, expected);
  EXPECT_TRUE(check_first_run(folder()));
  EXPECT_EQ(load_keystore(folder()), KeyStore{});
  EXPECT_TRUE(names_in_folder().empty());
}

// The saved bytes are exactly the output of serialize_app_config_pretty, and no temporary or aside
// file remains.
TEST_F(Store, SaveWritesThePrettyTextAndLoadReadsItBack) {
  AppConfig c = default_app_config();
  c.hub_url = "http://10.0.0.2:9000";
  c.setup_completed = true;
  ASSERT_TRUE(save_config(folder(), c));
  EXPECT_EQ(read_file(config_file()), serialize_app_config_pretty(c));
  EXPECT_EQ(load_config(folder()), c);
  EXPECT_FALSE(check_first_run(folder()));
  EXPECT_EQ(names_in_folder(), std::vector<std::string>{"config.json"});
}

// On load, an api_url equal to the legacy address after normalizing is replaced by the default and
// also clears setup_completed, which makes check_first_run true again. An empty api_url only falls
// back. A cloud address that normalizes to empty or to the legacy address falls back to
// DEFAULT_CLOUD_API_URL. A difference in letter case makes an address not legacy.
TEST_F(Store, LoadRulesForTheTwoAddresses) {
  const std::string legacy(LEGACY_API_URL);
  struct Case {
    const char* name;
    std::string api_url, cloud_api_url;
    std::string expected_api, expected_cloud;
    bool expected_setup;
  };
  const std::string dflt(DEFAULT_API_URL);
  const std::vector<Case> cases = {
      {"legacy with blanks and slashes", "  " + legacy + "/// ", "https://c", dflt, "https://c", false},
      {"legacy with other letter case", "https://Kelnir" + legacy.substr(14) + "/", "https://c",
       "https://Kelnir" + legacy.substr(14), "https://c", true},
      {"empty api_url", "", "https://c", dflt, "https://c", true},
      {"cloud empty", "http://a", "", "http://a", dflt, true},
      {"cloud blank", "http://a", " \t ", "http://a", dflt, true},
      {"cloud only slashes", "http://a", "///", "http://a", dflt, true},
      {"cloud legacy", "http://a", legacy, "http://a", dflt, true},
  };
  for (const auto& tc : cases) {
    AppConfig stored = default_app_config();
    stored.api_url = tc.api_url;
    stored.cloud_api_url = tc.cloud_api_url;
    stored.setup_completed = true;
    const std::string text = serialize_app_config_pretty(stored);
    write_config(text);
    const AppConfig loaded = load_config(folder());
    EXPECT_EQ(loaded.api_url, tc.expected_api) << tc.name;
    EXPECT_EQ(loaded.cloud_api_url, tc.expected_cloud) << tc.name;
    EXPECT_EQ(loaded.setup_completed, tc.expected_setup) << tc.name;
    EXPECT_EQ(loaded.client_id, stored.client_id) << tc.name;
    EXPECT_EQ(check_first_run(folder()), !tc.expected_setup) << tc.name;
    EXPECT_EQ(read_file(config_file()), text) << tc.name << ": loading never writes";
  }
}

// A resolver failure makes loads return defaults and makes saves return the reason after a prefix.
// A path below a plain file fails when the folder is created, which gives the system's "Not a
// directory" text.
TEST_F(Store, PathFailuresGiveDefaultsOnLoadAndTextsOnSave) {
  const DataFolder broken([]() -> shell::Result<fs::path> { return shell::fail("no roaming folder"); });
  EXPECT_EQ(load_config(broken).api_url, DEFAULT_API_URL);
  EXPECT_TRUE(check_first_run(broken));
  EXPECT_EQ(save_config(broken, default_app_config()).error(), "Failed to get app data dir: no roaming folder");
  EXPECT_EQ(save_keystore(broken, KeyStore{}).error(), "Failed to get app data dir: no roaming folder");

  write_file(temp_.path() / "plain-file", "x");
  const DataFolder blocked = DataFolder::at(temp_.path() / "plain-file" / "app");
  // The keystore loads empty at such a path rather than failing.
  EXPECT_EQ(load_keystore(blocked), KeyStore{});
  EXPECT_EQ(save_config(blocked, default_app_config()).error(), "Failed to create app data dir: Not a directory");
  EXPECT_EQ(config_path(blocked).error(), "Failed to create app data dir: Not a directory");
}

// Any path resolver with app_data_dir() serves, e.g. the window shell's.
TEST_F(Store, FolderFromAPathResolver) {
  // DataFolder::of accepts any type that has a const app_data_dir() returning
  // shell::Result<fs::path>.
  struct FakeResolver {
    fs::path dir;
    shell::Result<fs::path> app_data_dir() const { return dir; }
  };
  const FakeResolver resolver{app_dir() / "nested"};
  const DataFolder via_resolver = DataFolder::of(resolver);
  ASSERT_TRUE(save_config(via_resolver, default_app_config()));
  // Saving creates the missing nested folder.
  EXPECT_TRUE(fs::exists(app_dir() / "nested" / "config.json"));
  EXPECT_EQ(config_path(via_resolver), app_dir() / "nested" / "config.json");
}

// Only the permission and special bits are kept. A failed stat gives 0, which none of the
// expectations below match.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST_F(Store, KeystoreIsOwnerOnly) {
  // With umask 0 nothing is masked off, so the 0600 checked below comes from the store itself. The
  // pre-existing 0644 file shows that a save narrows an older mode.
  const mode_t old_mask = ::umask(0);
  fs::create_directories(app_dir());
  write_file(keystore_file(), "{}");
  fs::permissions(keystore_file(), fs::perms(0644));
  ASSERT_TRUE(save_keystore(folder(), KeyStore{"k", "", "", "u", "p"}));
  ::umask(old_mask);
  EXPECT_EQ(mode_of(keystore_file()), 0600u);
  EXPECT_EQ(load_keystore(folder()), (KeyStore{"k", "", "", "u", "p"}));
}

// A damaged file kept aside may hold keys, whatever mode it had.
TEST_F(Store, FilesKeptAsideAreOwnerOnly) {
  // Loading keeps the damaged config aside and saving the keystore keeps the damaged keystore
  // aside. So two copies are expected, both 0600.
  fs::create_directories(app_dir());
  write_file(keystore_file(), "{\"db_encryption_key\":\"k\",}");
  write_file(config_file(), "{");
  fs::permissions(keystore_file(), fs::perms(0644));
  fs::permissions(config_file(), fs::perms(0644));
  (void)load_config(folder());
  ASSERT_TRUE(save_keystore(folder(), KeyStore{}));
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(app_dir())) {
    // Only names containing .unreadable- are counted, so config.json and keystore.json are passed
    // over.
    if (entry.path().filename().string().find(".unreadable-") == std::string::npos) continue;
    ++kept;
    EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
  }
  EXPECT_EQ(kept, 2);
}

// Whatever the umask, and whatever an earlier version left: the folder and
// both files are this user's alone.
TEST_F(Store, FolderAndConfigAreOwnerOnlyToo) {
  // A first save creates the folder as 0700 and the file as 0600. A second save after widening
  // both modes narrows them again.
  const mode_t old_mask = ::umask(0);
  ASSERT_TRUE(save_config(folder(), default_app_config()));  // a fresh folder
  EXPECT_EQ(mode_of(app_dir()), 0700u);
  EXPECT_EQ(mode_of(config_file()), 0600u);

  fs::permissions(app_dir(), fs::perms(0755));
  fs::permissions(config_file(), fs::perms(0644));
  ASSERT_TRUE(save_config(folder(), default_app_config()));
  ::umask(old_mask);
  EXPECT_EQ(mode_of(app_dir()), 0700u);
  EXPECT_EQ(mode_of(config_file()), 0600u);
}

// A damaged file is kept aside only once the new content is safely on disk:
// a save that fails on a full disk leaves the files as they were.
TEST_F(Store, SaveFailingOnAFullDiskLeavesTheUnreadableFileInPlace) {
  const std::string damaged = "{\"api_url\":\"http://mine\",\"setup_completed\":tru";
  using kelnir::test::SmallDisk;
  // run_each_kind runs the body once for each kind of small disk it can set up. The body returns
  // an empty string on success, or a description of what went wrong.
  auto outcomes = SmallDisk::run_each_kind(temp_.path(), 64 * 1024, [&](const SmallDisk& disk) -> std::string {
    const fs::path app = disk.folder() / "app";
    fs::create_directories(app);
    write_file(app / "config.json", damaged);
    disk.fill();
    auto saved = save_config(DataFolder::at(app), default_app_config());
    if (saved) return "the save succeeded on a full disk";
    if (!saved.error().text().starts_with("Failed to write config: ")) return "unexpected error: " + saved.error();
    std::string names;
    for (const auto& entry : fs::directory_iterator(app)) names += entry.path().filename().string() + " ";
    // Only config.json may remain, with no leftover temporary file and no aside copy.
    if (names != "config.json ") return "files afterwards: " + names;
    if (read_file(app / "config.json") != damaged) return "config.json changed";
    return "";
  });
  for (const auto& outcome : outcomes) {
    // This skip text is shown when neither a tmpfs nor a file size limit could be set up.
    if (!outcome.skipped.empty()) GTEST_SKIP() << "neither a tmpfs nor a file size limit: " << outcome.skipped;
    EXPECT_EQ(outcome.failure, "") << "on a " << outcome.how;
  }
}

// A process killed in the middle of saving leaves either the old or the new
// file, complete.
TEST_F(Store, KilledWriterNeverLeavesAPartialFile) {
  AppConfig a = default_app_config();
  a.client_id = "before";
  // The 20000-byte field makes each write long enough that the kill often lands in the middle of a
  // save.
  a.organization_id = std::string(20000, 'o');
  AppConfig b = a;
  b.client_id = "after";
  ASSERT_TRUE(save_config(folder(), a));
  for (int round = 0; round < 20; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) {
        // Alternating between b and a keeps the file changing. A failed save exits with 3, so the
        // WIFSIGNALED check below can tell it apart from the kill.
        if (!save_config(folder(), i % 2 ? a : b)) ::_exit(3);
      }
    }
    // The wait grows from 5 ms to 62 ms over the 20 rounds, so the kills fall at different points
    // of a save.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + round * 3));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped on its own";
    const std::string text = read_file(config_file());
    EXPECT_TRUE(text == serialize_app_config_pretty(a) || text == serialize_app_config_pretty(b))
        << "round " << round << ": " << text.size() << " bytes";
  }
  // The next save clears what the killed writers left behind.
  const std::string live_writer = fmt::format("config.json.tmp-{}", ::getppid());
  // Temporary files are named config.json.tmp-<pid>. The parent of this test process is alive, so
  // its name stands for a save in progress and must survive. The reaped child's pid has ended, so
  // its file and those of the killed writers must be removed.
  write_file(app_dir() / live_writer, "in progress elsewhere");
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  write_file(app_dir() / fmt::format("config.json.tmp-{}", ended), "partial");
  ASSERT_TRUE(save_config(folder(), a));
  EXPECT_EQ(names_in_folder(), (std::vector<std::string>{"config.json", live_writer}));
}

}  // namespace
}  // namespace kelnir::settings
