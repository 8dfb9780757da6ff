// The once-per-version purge of the web view's service-worker data and caches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sidecar/test_support.hpp"
#include "webview_cache_purge.hpp"
#ifdef _WIN32
#include <windows.h>

#include "shell/paths.hpp"
#endif

namespace kelnir {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::log::Level;
using sidecar::test::LogCapture;
using sidecar::test::TempDir;
using sidecar::test::write_file;

class WebviewPurgeTest : public ::testing::Test {
 protected:
  fs::path data() const { return tmp_ / "config" / "example.kelnir.ostrel"; }
  fs::path local() const { return tmp_ / "share" / "example.kelnir.ostrel"; }
  fs::path worker() const { return local() / "EBWebView" / "Default" / "Service Worker"; }
  fs::path caches() const { return local() / "EBWebView" / "Default" / "CacheStorage"; }
  fs::path marker(std::string_view version = "1.0.37") const {
    return data() / (".webview-data-purged-" + std::string(version));
  }
  void purge(std::string_view version = "1.0.37", const WebviewPurgeOps& ops = {}) {
    purge_webview_worker_cache_in(data(), local(), version, ops);
  }
  TempDir tmp_;
};

TEST(WebviewPurgeMarker, ContentCarriesVersionAndWindowsFileTime) {
  // 1970-01-01 + 1 s: 116444736000000000 + 10,000,000 intervals.
  auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1));
  // The marker text is two newline-terminated lines: the version, then the time as 100 ns
  // intervals counted from 1601 in a SystemTime-style wrapper.
  EXPECT_EQ(webview_purge_marker_content("1.0.37", t),
            "version=1.0.37\npurged_at=SystemTime { intervals: 116444736010000000 }\n");
}

// Only the Service Worker and CacheStorage folders go. The Cookies file beside them must survive,
// and the marker written afterwards makes the next start with the same version skip removal.
TEST_F(WebviewPurgeTest, FirstStartRemovesBothTargetsSecondStartOnlyLogs) {
  write_file(worker() / "ScriptCache" / "index", "x");
  write_file(caches() / "db", "x");
  write_file(local() / "EBWebView" / "Default" / "Cookies", "keep");
  {
    LogCapture log;
    purge();
    EXPECT_THAT(log.messages(Level::info), ::testing::ElementsAre("Removed WebView cache dir " + worker().string(),
                                                                  "Removed WebView cache dir " + caches().string()));
  }
  EXPECT_FALSE(fs::exists(worker()));
  EXPECT_FALSE(fs::exists(caches()));
  EXPECT_TRUE(fs::exists(local() / "EBWebView" / "Default" / "Cookies"));
  // The intervals number depends on the clock, so only its frame and its digits are checked, not
  // its value.
  std::string content = sidecar::test::read_file(marker());
  // Checked by hand: GoogleTest's regular expressions on Windows know no classes.
  const std::string_view head = "version=1.0.37\npurged_at=SystemTime { intervals: ", tail = " }\n";
  ASSERT_TRUE(content.starts_with(head) && content.ends_with(tail)) << content;
  // The digits are what lies between the fixed head and tail: the content length minus both of
  // their lengths.
  const std::string intervals = content.substr(head.size(), content.size() - head.size() - tail.size());
  EXPECT_TRUE(!intervals.empty() && intervals.find_first_not_of("0123456789") == std::string::npos) << content;

  // The new file under the worker folder shows that the existing marker, not the absence of data,
  // stops the second purge.
  write_file(worker() / "again", "x");
  LogCapture log;
  purge();
  EXPECT_THAT(log.messages(Level::info),
              ::testing::ElementsAre("WebView service worker data already purged for v1.0.37"));
  EXPECT_TRUE(fs::exists(worker() / "again"));

  // A new version purges once more.
  LogCapture next;
  // The marker name carries the version, so 1.0.38 finds no marker and removes the worker folder
  // again.
  purge("1.0.38");
  EXPECT_FALSE(fs::exists(worker()));
  EXPECT_TRUE(fs::exists(marker("1.0.38")));
}

// Missing folders count as nothing to remove: there is no info or warn line, yet the version is
// still recorded as purged.
TEST_F(WebviewPurgeTest, AbsentTargetsLogNothingButTheMarkerIsWritten) {
  LogCapture log;
  purge("unknown");
  EXPECT_TRUE(log.records().empty());
  EXPECT_TRUE(fs::exists(marker("unknown")));
}

// Removal is injected to fail for the worker folder only, and pauses are recorded instead of
// slept. That makes the retry timing observable and the test instant.
TEST_F(WebviewPurgeTest, FailingRemovalIsTriedThreeTimesAndTheMarkerStillWritten) {
  write_file(worker() / "x", "x");
  write_file(caches() / "x", "x");
  std::vector<std::chrono::milliseconds> pauses;
  WebviewPurgeOps ops;
  ops.remove_all = [&](const fs::path& p, std::error_code& ec) {
    if (p == worker())
      ec = std::make_error_code(std::errc::permission_denied);
    else
      fs::remove_all(p, ec);
  };
  ops.pause = [&](std::chrono::milliseconds d) { pauses.push_back(d); };
  LogCapture log;
  purge("1.0.37", ops);
  // Three pauses, each 150 ms longer than the last, precede the single warning for the worker
  // folder. The caches folder is still removed, and a failed removal does not hold back the
  // marker.
  EXPECT_THAT(pauses, ::testing::ElementsAre(150ms, 300ms, 450ms));
  EXPECT_THAT(log.messages(Level::warn),
              ::testing::ElementsAre("Failed to remove WebView cache dir " + worker().string() + ": " +
                                     std::make_error_code(std::errc::permission_denied).message()));
  EXPECT_THAT(log.messages(Level::info), ::testing::ElementsAre("Removed WebView cache dir " + caches().string()));
  EXPECT_TRUE(fs::exists(marker()));
}

// Each folder arrives as a result that may carry an error. A failed data folder is reported as a
// warning naming the marker.
TEST_F(WebviewPurgeTest, UnresolvableFolders) {
  {
    LogCapture log;
    purge_webview_worker_cache_in(shell::fail("no HOME"), local(), "1.0.37");
    EXPECT_THAT(log.messages(Level::warn),
                ::testing::ElementsAre("Could not resolve app data dir for WebView purge marker: no HOME"));
  }
  LogCapture log;
  // A failed local folder is reported as a warning about the cache purge and skips removal, but
  // the marker is still written into the data folder.
  purge_webview_worker_cache_in(data(), shell::fail("no HOME"), "1.0.37");
  EXPECT_THAT(log.messages(Level::warn),
              ::testing::ElementsAre("Could not resolve local app data dir for WebView cache purge: no HOME"));
  EXPECT_TRUE(fs::exists(marker())) << "the marker is written without a local folder too";
}

TEST_F(WebviewPurgeTest, MarkerFolderThatCannotBeMadeLeavesNoMarker) {
  // A plain file at the config path makes creating the marker's parent folder fail, and exactly
  // one warning reports it.
  write_file(tmp_ / "config", "a file where the folder should be");
  LogCapture log;
  purge();
  auto warns = log.messages(Level::warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_TRUE(warns[0].starts_with("Failed to create WebView purge marker dir: ")) << warns[0];
}

#ifdef _WIN32
// The program's own folders on Windows: the web view profile EBWebView in the
// local application-data folder, the marker in the roaming one.
TEST(WebviewPurgeOnWindows, ProfileInLocalAppDataAndMarkerInRoamingAppData) {
  // The process id makes the folder name unique, so runs do not share the real per-user folders
  // that this test creates and then removes.
  const std::string identifier = "example.kelnir.ostrel.purge-" + std::to_string(GetCurrentProcessId());
  const shell::PathResolver paths(identifier);
  const fs::path local = paths.app_local_data_dir().value();
  const fs::path roaming = paths.app_data_dir().value();
  EXPECT_EQ(local, fs::path(_wgetenv(L"LOCALAPPDATA")) / identifier);
  EXPECT_EQ(roaming, fs::path(_wgetenv(L"APPDATA")) / identifier);
  const fs::path profile = local / "EBWebView" / "Default";
  write_file(profile / "Service Worker" / "ScriptCache" / "index", "x");
  write_file(profile / "CacheStorage" / "db", "x");
  write_file(profile / "Cookies", "keep");

  purge_webview_worker_cache_in(paths.app_data_dir(), paths.app_local_data_dir(), "1.0.37");
  EXPECT_FALSE(fs::exists(profile / "Service Worker"));
  EXPECT_FALSE(fs::exists(profile / "CacheStorage"));
  EXPECT_TRUE(fs::exists(profile / "Cookies"));
  EXPECT_TRUE(fs::exists(roaming / ".webview-data-purged-1.0.37"));
  // These are real folders under the user's profile, so they are removed by hand at the end.
  fs::remove_all(local);
  fs::remove_all(roaming);
}
#endif

}  // namespace
}  // namespace kelnir
