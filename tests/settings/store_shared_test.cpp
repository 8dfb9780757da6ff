// The settings store's rules that hold alike on every platform's files:
// unreadable files load as defaults and are kept aside, a read-only file is
// not replaced, a failed write keeps the old file, and readers never see a
// partial file.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <thread>
#include <vector>

#include "settings/config_format.hpp"
#include "settings/keystore_format.hpp"
#include "settings/store.hpp"
#include "shell/log.hpp"
#include "store_fixture.hpp"

namespace kelnir::settings {
namespace {

namespace fs = std::filesystem;
using namespace testing;

TEST_F(Store, UnreadableFilesLoadAsDefaults) {
  for (const std::string& text : {std::string("{\"api_url\":\"http://a\",\"setup_completed\":true}x"),
                                  std::string("{\"api_url\":\"http://a\xFF\",\"setup_completed\":true}")}) {
    write_config(text);
    const AppConfig loaded = load_config(folder());
    EXPECT_EQ(loaded.api_url, DEFAULT_API_URL);
    EXPECT_FALSE(loaded.setup_completed);
    EXPECT_TRUE(check_first_run(folder()));
  }
  fs::create_directories(keystore_file());  // a folder where the file should be
  EXPECT_EQ(load_keystore(folder()), KeyStore{});
}

TEST_F(Store, UnreadableFileIsKeptAsideBeforeItIsReplaced) {
  const std::string damaged = "{\"api_url\":\"http://mine\",\"setup_completed\":tru";
  write_config(damaged);
  ASSERT_TRUE(save_config(folder(), default_app_config()));
  write_config(damaged);
  ASSERT_TRUE(save_config(folder(), default_app_config()));  // same second: no overwrite of the first copy
  std::vector<std::string> aside;
  for (const auto& name : names_in_folder()) {
    if (name.starts_with("config.json.unreadable-")) aside.push_back(name);
  }
  ASSERT_EQ(aside.size(), 2u);
  for (const auto& name : aside) {
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(config\.json\.unreadable-\d{8}T\d{6}Z(-\d+)?)"))) << name;
    EXPECT_EQ(read_file(app_dir() / name), damaged);
  }
  // A readable file is simply replaced.
  ASSERT_TRUE(save_config(folder(), default_app_config()));
  EXPECT_EQ(names_in_folder().size(), 3u);
}

// A config.json that cannot be read is kept aside at the first load and the
// defaults take its place, so the installation id made then stays the id of
// the following loads (starts).
TEST_F(Store, UnreadableConfigIsKeptAsideAtLoadAndItsIdStaysStable) {
  std::vector<shell::log::Record> records;
  shell::log::set_sink([&](const shell::log::Record& r) { records.push_back(r); });
  const std::string damaged = "{\"api_url\":\"http://mine\",\"facility_id\":\"ward 7\",";
  write_config(damaged);
  const std::string id = load_config(folder()).client_id;
  EXPECT_EQ(load_config(folder()).client_id, id);
  EXPECT_EQ(load_config(folder()).client_id, id);
  shell::log::set_sink({});
  EXPECT_EQ(parse_app_config(read_file(config_file()))->client_id, id);
  std::vector<std::string> aside;
  for (const auto& name : names_in_folder()) {
    if (name.starts_with("config.json.unreadable-")) aside.push_back(name);
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(app_dir() / aside[0]), damaged);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "Kept unreadable config.json aside as " + aside[0]);
}

// A byte-order mark before otherwise sound content (as some editors save)
// is read past: the key in such a keystore.json is the key.
TEST_F(Store, ByteOrderMarkIsReadPast) {
  const std::string bom = "\xEF\xBB\xBF";
  const KeyStore keys{std::string(64, 'a'), "", "", "nurse", ""};
  write_config(bom + R"({"api_url":"http://ward","client_id":"c7"})");
  write_file(keystore_file(), bom + serialize_keystore(keys));
  EXPECT_EQ(load_config(folder()).client_id, "c7");
  EXPECT_EQ(load_keystore(folder()), keys);
  ASSERT_TRUE(save_keystore(folder(), keys));
  EXPECT_EQ(names_in_folder(), (std::vector<std::string>{"config.json", "keystore.json"})) << "nothing kept aside";
}

TEST_F(Store, ReadOnlyFileIsNotReplaced) {
  write_config("{\"api_url\":\"http://old\"}");
  const std::string denied = testing::make_read_only(config_file());
  auto saved = save_config(folder(), default_app_config());
  testing::make_writable(config_file());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Failed to write config: " + denied);
  EXPECT_EQ(read_file(config_file()), "{\"api_url\":\"http://old\"}");
}

TEST_F(Store, FailedWriteLeavesTheOldFileWhole) {
  ASSERT_TRUE(save_config(folder(), default_app_config()));
  const std::string before = read_file(config_file());
  // Block the temporary file's name so the write fails midway.
  fs::create_directories(app_dir() / fmt::format("config.json.tmp-{}", testing::this_process_id()) / "x");
  auto saved = save_config(folder(), AppConfig{});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().text().starts_with("Failed to write config: ")) << saved.error();
  EXPECT_EQ(read_file(config_file()), before);
}

// Savers and a loader race; every load must see one of the saved records,
// never the defaults that an empty or partial file would give.
TEST_F(Store, ConcurrentLoadsNeverSeeAPartialFile) {
  std::vector<AppConfig> versions;
  for (int i = 0; i < 4; ++i) {
    AppConfig c = default_app_config();
    c.client_id = fmt::format("saver-{}", i);
    c.facility_id = std::string(4000 + i * 997, static_cast<char>('a' + i));
    versions.push_back(c);
  }
  ASSERT_TRUE(save_config(folder(), versions[0]));
  std::atomic<bool> stop{false};
  std::vector<std::thread> savers;
  for (int i = 0; i < 3; ++i) {
    savers.emplace_back([&, i] {
      while (!stop) EXPECT_TRUE(save_config(folder(), versions[static_cast<std::size_t>(i + 1)]));
    });
  }
  int bad = 0;
  for (int n = 0; n < 200; ++n) {
    const AppConfig loaded = load_config(folder());
    if (std::find(versions.begin(), versions.end(), loaded) == versions.end()) ++bad;
  }
  stop = true;
  for (auto& t : savers) t.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace kelnir::settings
