// The server bundle: fingerprint, marker decision, stale removal, streaming
// extraction and that nothing lands outside the bundle folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>

#include "sidecar/archive_extract.hpp"
#include "sidecar/standalone_bundle.hpp"
#include "test_support.hpp"
#ifndef _WIN32
#include <sys/stat.h>

#include "support/small_disk.hpp"
#endif

namespace kelnir::sidecar {
namespace {

namespace fs = std::filesystem;
using shell::log::Level;
using test::dir_entry;
using test::file_entry;
using test::hardlink_entry;
using test::symlink_entry;

// Lays out resources/standalone.tar.gz as the input and data/standalone as the bundle folder
// inside one temporary folder. log_ captures every log line of the test.
class BundleTest : public ::testing::Test {
 public:
  fs::path resources() const { return tmp_ / "resources"; }
  fs::path archive() const { return resources() / "standalone.tar.gz"; }
  fs::path bundle() const { return tmp_ / "data" / "standalone"; }
  // The marker file inside the bundle that records which version and archive the folder was
  // extracted from.
  std::string marker_text() const { return test::read_file(bundle() / ".kelnir-desktop-version"); }

  // Default BundleFileOps use the real file system. Tests pass their own ops to simulate remove
  // failures and to record pauses.
  shell::Status prepare(std::string_view version = "1.0.37", const BundleFileOps& ops = {}) {
    return prepare_standalone_bundle_in(resources(), bundle(), version, ops);
  }
  std::string expected_marker(std::string_view version = "1.0.37") {
    return expected_marker_text(version, fingerprint_archive(archive()).value());
  }
  // Extraction is detected by its opening info line, since the bundle folder's contents alone
  // cannot tell a fresh unpack from a kept folder.
  bool extracted_anything() const {
    for (const auto& m : log_.messages(Level::info))
      if (m.starts_with("Extracting standalone bundle from")) return true;
    return false;
  }

  test::TempDir tmp_;
  test::LogCapture log_;
};

TEST(Fingerprint, EmptyFileIsTheOffsetBasisAndChunksDoNotMatter) {
  test::TempDir tmp;
  test::write_file(tmp / "empty", "");
  // An empty file folds no bytes, so the fingerprint is the offset basis written as 16 hex digits.
  EXPECT_EQ(fingerprint_archive(tmp / "empty").value(), "cbf29ce484222325");

  // Three and a half chunks: the per-chunk fold equals one fold of it all.
  std::string data(FINGERPRINT_CHUNK_BYTES * 3 + FINGERPRINT_CHUNK_BYTES / 2, '\0');
  // A varying byte pattern, so that folding chunks in a wrong order or twice would change the
  // hash.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 7));
  test::write_file(tmp / "data", data);
  auto whole = fnv1a_update(FNV1A_OFFSET_BASIS, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // The fingerprint is the 64-bit hash as 16 lowercase hex digits with leading zeros.
  EXPECT_EQ(fingerprint_archive(tmp / "data").value(), fmt::format("{:016x}", whole));
  // A known vector: FNV-1a 64 of "a".
  test::write_file(tmp / "a", "a");
  EXPECT_EQ(fingerprint_archive(tmp / "a").value(), "af63dc4c8601ec8c");

  auto missing = fingerprint_archive(tmp / "nope");
  ASSERT_FALSE(missing);
  // A file that cannot be opened is an error, not an empty fingerprint.
  EXPECT_TRUE(missing.error().text().starts_with("Failed to open archive for fingerprinting: ")) << missing.error();
}

TEST_F(BundleTest, FreshExtractionWritesMarkerLastAndSecondStartExtractsNothing) {
  test::write_tar_gz(archive(), test::minimal_bundle());
  ASSERT_TRUE(prepare());
  // The marker is the expected text followed by one newline.
  EXPECT_EQ(marker_text(), expected_marker() + "\n");
  EXPECT_TRUE(extracted_anything());
  // Progress lines appear only at multiples of 500 entries, so a small bundle logs none.
  EXPECT_TRUE(log_.contains(Level::info, "Extracted 4 files so far...") == false);
  EXPECT_EQ(log_.messages(Level::warn).size(), 0u);
  for (const auto& m : log_.messages(Level::info))
    EXPECT_FALSE(m.starts_with("Standalone marker mismatch")) << "no server.js yet: nothing to compare";

  // A fresh capture sees only the second call. It must log a single info line naming version,
  // fingerprint and folder, and no extraction.
  test::LogCapture second;
  ASSERT_TRUE(prepare());
  auto fp = fingerprint_archive(archive()).value();
  EXPECT_THAT(second.messages(Level::info),
              ::testing::ElementsAre(
                  fmt::format("Standalone already extracted for v1.0.37 ({}) at: {}", fp, bundle().string())));
}

TEST_F(BundleTest, MarkerDecisions) {
  struct Case {
    const char* name;
    std::function<void(BundleTest&)> change;
    bool extracts;
  };
  // Each case first prepares a good bundle, then changes one thing, then prepares again. extracts
  // says whether that second call must re-extract.
  const Case cases[] = {
      {"marker with CR LF and blanks matches",
       [](BundleTest& t) {
         // Leading blanks and a CR LF around the expected text still match, so the marker is
         // compared after trimming whitespace.
         test::write_file(t.bundle() / ".kelnir-desktop-version", "  " + t.expected_marker() + "\r\n");
       },
       false},
      {"marker missing", [](BundleTest& t) { fs::remove(t.bundle() / ".kelnir-desktop-version"); }, true},
      {"marker not UTF-8",
       [](BundleTest& t) { test::write_file(t.bundle() / ".kelnir-desktop-version", "version=\xFF"); }, true},
      {"marker is a folder (opens, then fails to read)",
       [](BundleTest& t) {
         // A folder where the marker belongs can be opened but not read, which must count as a
         // mismatch and not as a failure.
         fs::remove(t.bundle() / ".kelnir-desktop-version");
         fs::create_directories(t.bundle() / ".kelnir-desktop-version" / "inside");
       },
       true},
      {"archive bytes differ",
       [](BundleTest& t) {
         auto entries = test::minimal_bundle();
         entries.push_back(file_entry("extra.txt"));
         // Adding an entry changes the archive bytes and so its fingerprint, even though the
         // version string stays the same.
         test::write_tar_gz(t.archive(), entries);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from an empty temporary folder, so one case's folder cannot affect the
    // next.
    fs::remove_all(tmp_.path());
    fs::create_directories(tmp_.path());
    test::write_tar_gz(archive(), test::minimal_bundle());
    ASSERT_TRUE(prepare());
    // stale.txt is not in the archive, so it survives only if the folder is kept.
    test::write_file(bundle() / "stale.txt", "old");
    c.change(*this);
    // Read before the second call, so the no-extraction case can check that the marker was not
    // rewritten.
    std::string found = test::read_file(bundle() / ".kelnir-desktop-version");
    test::LogCapture log;
    ASSERT_TRUE(prepare());
    bool mismatch = false;
    for (const auto& m : log.messages(Level::info)) mismatch = mismatch || m.starts_with("Standalone marker mismatch");
    EXPECT_EQ(mismatch, c.extracts);
    // Re-extraction removes the whole old folder first, so files the archive no longer holds
    // disappear.
    EXPECT_EQ(fs::exists(bundle() / "stale.txt"), !c.extracts) << "a stale folder is removed before extraction";
    if (c.extracts)
      EXPECT_EQ(marker_text(), expected_marker() + "\n");
    else
      EXPECT_EQ(marker_text(), found) << "a matching marker is left alone";
  }
}

TEST_F(BundleTest, NewVersionAndMissingMarkerLogTheMismatch) {
  test::write_tar_gz(archive(), test::minimal_bundle());
  ASSERT_TRUE(prepare("1.0.36"));
  fs::remove(bundle() / ".kelnir-desktop-version");
  {
    test::LogCapture log;
    // A missing marker shows up as an empty extracted value in the mismatch line.
    ASSERT_TRUE(prepare("1.0.36"));
    EXPECT_TRUE(
        log.contains(Level::info, fmt::format("Standalone marker mismatch (extracted='', expected='{}'); re-extracting",
                                              expected_marker("1.0.36"))));
  }
  test::LogCapture log;
  ASSERT_TRUE(prepare("1.0.37"));
  // A version change shows both full markers, the old one read from disk and the new one expected.
  EXPECT_TRUE(
      log.contains(Level::info, fmt::format("Standalone marker mismatch (extracted='{}', expected='{}'); re-extracting",
                                            expected_marker("1.0.36"), expected_marker("1.0.37"))));
}

TEST_F(BundleTest, IncompleteFolderWithMatchingMarkerIsExtractedAgain) {
  test::write_tar_gz(archive(), test::minimal_bundle());
  ASSERT_TRUE(prepare());
  // The marker still matches, but a required path is gone.
  fs::remove_all(bundle() / ".next" / "static" / "media");
  test::LogCapture log;
  ASSERT_TRUE(prepare());
  auto media = bundle() / ".next" / "static" / "media";
  // One warning names the missing path. The mismatch line that follows shows identical markers on
  // both sides, since the folder is re-extracted anyway.
  EXPECT_THAT(log.messages(Level::warn),
              ::testing::ElementsAre(fmt::format("Standalone marker matched but extracted bundle is incomplete: "
                                                 "Required standalone path missing: {}; re-extracting",
                                                 media.string())));
  EXPECT_TRUE(log.contains(
      Level::info,
      fmt::format("Standalone marker mismatch (extracted='{0}', expected='{0}'); re-extracting", expected_marker())));
  EXPECT_TRUE(fs::exists(media));
}

// Without server.js the folder is not treated as an earlier extraction: nothing is removed, user
// files stay, and archive files overwrite their old versions.
TEST_F(BundleTest, FolderWithoutServerScriptIsExtractedOverWithoutRemoval) {
  test::write_tar_gz(archive(), test::minimal_bundle());
  test::write_file(bundle() / "keep.txt", "mine");
  test::write_file(bundle() / "node_modules" / "next" / "package.json", "old");
  ASSERT_TRUE(prepare());
  EXPECT_EQ(test::read_file(bundle() / "keep.txt"), "mine");
  EXPECT_EQ(test::read_file(bundle() / "node_modules" / "next" / "package.json"), "{}");
}

TEST_F(BundleTest, ArchiveWithoutARequiredPathWritesNoMarker) {
  auto entries = test::minimal_bundle();
  // The last entry of the minimal bundle is the required media folder.
  entries.pop_back();  // no .next/static/media
  test::write_tar_gz(archive(), entries);
  auto result = prepare();
  ASSERT_FALSE(result);
  // The required-path check runs after unpacking and before the marker, so an incomplete archive
  // never gets a marker.
  EXPECT_EQ(result.error(), "Required standalone path missing: " + (bundle() / ".next" / "static" / "media").string());
  EXPECT_FALSE(fs::exists(bundle() / ".kelnir-desktop-version"));
}

TEST_F(BundleTest, ArchiveErrors) {
  auto missing = prepare();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "standalone.tar.gz not found at: " + archive().string() + ". Is the archive bundled?");

  // A failed resource-folder lookup is passed in as an error value and reported with a prefix.
  auto no_resources = prepare_standalone_bundle_in(shell::fail("no exe"), bundle(), "1");
  EXPECT_EQ(no_resources.error(), "Failed to get resource dir: no exe");

  test::write_file(archive(), "this is not gzip data at all");
  auto garbage = prepare();
  ASSERT_FALSE(garbage);
  // Bytes that are not gzip fail while reading entries, not while writing them.
  EXPECT_TRUE(garbage.error().text().starts_with("Failed to read archive entries: ")) << garbage.error();

  // A valid gzip stream cut in the middle of the tar data.
  std::vector<test::ArchiveEntry> entries = test::minimal_bundle();
  // 600,000 bytes in two runs of a single letter make a large tar with a small compressed stream,
  // so half of the compressed bytes ends inside the tar data.
  entries.push_back(file_entry("big.bin", std::string(300000, 'z') + std::string(300000, 'q')));
  test::write_tar_gz(archive(), entries);
  std::string bytes = test::read_file(archive());
  // Keeps only the first half of the compressed file.
  test::write_file(archive(), bytes.substr(0, bytes.size() / 2));
  auto cut = prepare();
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().text().starts_with("Failed to read entry: ")) << cut.error();
  // The half-written bundle folder is removed, so a later start does not find a partial folder.
  EXPECT_FALSE(fs::exists(bundle())) << "a failed extraction leaves nothing behind";
}

#ifndef _WIN32
// A full disk: the library reports a failed write as a mere warning.
TEST_F(BundleTest, WriteErrorsFailTheExtractionAndWriteNoMarker) {
  // A 4 MiB entry (4 << 20) comes first, onto a disk limited to 1 MiB (1 << 20).
  std::vector<test::ArchiveEntry> entries{file_entry("big.bin", std::string(std::size_t{4} << 20, 'z'))};
  for (const auto& entry : test::minimal_bundle()) entries.push_back(entry);
  test::write_tar_gz(archive(), entries);
  using kelnir::test::SmallDisk;
  auto outcomes =
      SmallDisk::run_each_kind(tmp_.path(), std::size_t{1} << 20, [&](const SmallDisk& disk) -> std::string {
        // A passing shortage: room comes back once the big entry is done, so
        // the later entries (and a marker) could be written.
        const fs::path reserve = disk.folder() / "reserve";
        // On a tmpfs, a 512 KiB reserve takes half the room. It is removed when the callback gets
        // 1, so later entries would find space and a missed write error would let extraction
        // succeed.
        if (disk.kind() == SmallDisk::Kind::tmpfs) test::write_file(reserve, std::string(512 * 1024, 'r'));
        fs::create_directories(disk.folder() / "passing");
        auto count = extract_archive(archive(), disk.folder() / "passing", [&](std::uint32_t n) {
          std::error_code ec;
          if (n == 1) fs::remove(reserve, ec);
        });
        // Success here would mean the library's write warning was taken for success.
        if (count) return "a 4 MiB entry on 1 MiB extracted";
        if (!count.error().text().starts_with("Failed to extract entry: ")) return "unexpected error: " + count.error();

        const fs::path target = disk.folder() / "standalone";
        // The full prepare onto the same small disk must fail the same way, write no marker and
        // leave no partial big.bin.
        auto prepared = prepare_standalone_bundle_in(resources(), target, "1.0.37");
        if (prepared) return "a 4 MiB entry on 1 MiB prepared";
        if (!prepared.error().text().starts_with("Failed to extract entry: "))
          return "unexpected error: " + prepared.error();
        if (fs::exists(target / ".kelnir-desktop-version")) return "the marker was written";
        if (fs::exists(target / "big.bin")) return "the partial file stayed";
        return "";
      });
  for (const auto& outcome : outcomes) {
    // Skips when the machine offers neither kind of small disk.
    if (!outcome.skipped.empty()) GTEST_SKIP() << "neither a tmpfs nor a file size limit: " << outcome.skipped;
    // An empty string means every check in the lambda held. how names the disk kind for the
    // failure message.
    EXPECT_EQ(outcome.failure, "") << "on a " << outcome.how;
  }
}

// The bundle is the user's alone; executables stay executable.
TEST_F(BundleTest, ExtractedFilesAndFoldersAreOwnerOnly) {
  auto entries = test::minimal_bundle();
  auto tool = file_entry("node_modules/.bin/tool", "#!/bin/sh\n");
  // 04755 is setuid plus rwx for everyone. Only the owner's bits may survive, so the expected mode
  // is 0700: setuid dropped, execute kept.
  tool.mode = 04755;
  entries.push_back(tool);
  entries.push_back(dir_entry("public/"));
  auto shared = file_entry("public/shared.txt");
  // World-writable in the archive, yet it must land as 0600.
  shared.mode = 0666;
  entries.push_back(shared);
  test::write_tar_gz(archive(), entries);
  // With umask 0 the resulting modes come from the extractor alone, not from the process mask. The
  // old mask is restored right after.
  const mode_t old_mask = ::umask(0);
  auto prepared = prepare();
  ::umask(old_mask);
  ASSERT_TRUE(prepared) << prepared.error();
  const std::pair<fs::path, unsigned> expected[] = {
      {tmp_ / "data", 0700},  // made for the bundle
      {bundle(), 0700},
      {bundle() / "server.js", 0600},
      {bundle() / "node_modules", 0700},  // made for an entry below it
      {bundle() / "node_modules/.bin/tool", 0700},
      {bundle() / "public", 0700},
      {bundle() / "public/shared.txt", 0600},
      {bundle() / ".kelnir-desktop-version", 0600},
  };
  for (const auto& [path, mode] : expected) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Masking with 07777 keeps the setuid, setgid and sticky bits, so a kept setuid bit would fail
    // the comparison.
    EXPECT_EQ(info.st_mode & 07777, mode) << path;
  }
}

// The writer keeps the folders of the last entry open: entries that jump
// between folders, come back, or find an old file where a folder must go
// still land where they name; a folder the archive marks read-only takes
// its files first and its mode last.
TEST_F(BundleTest, EntriesInAnyFolderOrderLandWhereTheyName) {
  // A plain file sits where the archive needs the lib folder; extraction must replace it.
  test::write_file(bundle() / "lib", "an old file where the archive wants a folder");
  auto entries = test::minimal_bundle();
  auto locked = dir_entry("locked/");
  // 0500 makes the folder read-only for its owner, yet locked/7.js still has to be written into
  // it.
  locked.mode = 0500;
  // The order jumps between sibling folders, goes deeper, returns to folders already left and
  // repeats lib/c/2.js.
  for (const auto& entry :
       {file_entry("lib/a/b/1.js", "1"), file_entry("lib/c/2.js", "2"), file_entry("lib/a/b/3.js", "3"),
        file_entry("lib/a/4.js", "4"), file_entry("top.js", "5"), file_entry("lib/a/b/c/d/6.js", "6"), locked,
        file_entry("locked/7.js", "7"), file_entry("lib/c/2.js", "2 again")})
    entries.push_back(entry);
  test::write_tar_gz(archive(), entries);
  auto prepared = prepare();
  ASSERT_TRUE(prepared) << prepared.error();
  const std::pair<const char*, const char*> expected[] = {
      {"lib/a/b/1.js", "1"}, {"lib/c/2.js", "2 again"}, {"lib/a/b/3.js", "3"}, {"lib/a/4.js", "4"},
      {"top.js", "5"},       {"lib/a/b/c/d/6.js", "6"}, {"locked/7.js", "7"},
  };
  for (const auto& [path, content] : expected) EXPECT_EQ(test::read_file(bundle() / path), content) << path;
  struct stat info {};
  ASSERT_EQ(::stat((bundle() / "locked").c_str(), &info), 0);
  // The folder ends with 0500, so its mode was applied only after its files were written.
  EXPECT_EQ(info.st_mode & 07777, 0500u);
  // Restores owner write access so the temporary folder can be removed afterwards.
  fs::permissions(bundle() / "locked", fs::perms::owner_all);  // so the fixture can remove it
}

#endif

// The bundle as it ships, packed by an ordinary tar tool: unpacked whole,
// every file with its bytes and its time.
TEST_F(BundleTest, ShippedArchiveIsUnpackedWhole) {
  fs::create_directories(resources());
  fs::copy_file(KELNIR_FIXTURE_ARCHIVE, archive());
  ASSERT_TRUE(prepare());
  // struct is needed because the fixture's member function archive() hides libarchive's type name.
  struct archive* reader = archive_read_new();  // the struct: `archive` also names the fixture's path
  archive_read_support_filter_gzip(reader);
  archive_read_support_format_tar(reader);
#ifdef _WIN32
  // The wide-character open keeps non-ASCII temporary paths intact on Windows. 65536 is the read
  // block size.
  ASSERT_EQ(archive_read_open_filename_w(reader, archive().c_str(), 65536), ARCHIVE_OK);
#else
  ASSERT_EQ(archive_read_open_filename(reader, archive().c_str(), 65536), ARCHIVE_OK);
#endif
  int files = 0;
  archive_entry* entry = nullptr;
  while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
    // relative_path drops any root, so each entry is looked up inside the bundle.
    const fs::path unpacked = bundle() / fs::path(archive_entry_pathname(entry)).relative_path();
    SCOPED_TRACE(unpacked.string());
    if (archive_entry_filetype(entry) == AE_IFDIR) {
      EXPECT_TRUE(fs::is_directory(unpacked));
      continue;
    }
    std::string bytes(static_cast<std::size_t>(archive_entry_size(entry)), '\0');
    ASSERT_EQ(archive_read_data(reader, bytes.data(), bytes.size()), static_cast<la_ssize_t>(bytes.size()));
    EXPECT_EQ(test::read_file(unpacked), bytes);
    // Converts the file time to system time and compares whole seconds with the entry's mtime.
    const auto written = std::chrono::file_clock::to_sys(fs::last_write_time(unpacked));
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(written.time_since_epoch()).count(),
              archive_entry_mtime(entry));
    ++files;
  }
  archive_read_free(reader);
  // At least 5 files, so an empty or nearly empty fixture does not pass.
  EXPECT_GE(files, 5);
  EXPECT_EQ(marker_text(), expected_marker() + "\n");
}

TEST_F(BundleTest, ProgressLinesEvery500Entries) {
  auto entries = test::minimal_bundle();
  // Pads the archive with files up to 1234 entries in total.
  for (int i = entries.size(); i < 1234; ++i) entries.push_back(file_entry(fmt::format("files/f{}.txt", i)));
  test::write_tar_gz(archive(), entries);
  ASSERT_TRUE(prepare());
  std::vector<std::string> progress;
  bool closing = false;
  for (const auto& m : log_.messages(Level::info)) {
    if (m.ends_with("files so far...")) progress.push_back(m);
    // The closing line reports the total count and the elapsed time, ending in "s".
    if (m.starts_with("Extracted 1234 files in ") && m.ends_with("s")) closing = true;
  }
  // Lines appear at 500 and 1000 only; 1234 is reported by the closing line, not by a progress
  // line.
  EXPECT_THAT(progress, ::testing::ElementsAre("Extracted 500 files so far...", "Extracted 1000 files so far..."));
  EXPECT_TRUE(closing);
}

TEST_F(BundleTest, StaleFolderThatCannotBeRemovedIsTriedFiveTimes) {
  test::write_tar_gz(archive(), test::minimal_bundle());
  ASSERT_TRUE(prepare());
  fs::remove(bundle() / ".kelnir-desktop-version");

  std::vector<std::chrono::milliseconds> pauses;
  BundleFileOps ops;
  // Every removal attempt fails as busy, as when another process holds files in the folder.
  ops.remove_all = [](const fs::path&, std::error_code& ec) {
    ec = std::make_error_code(std::errc::device_or_resource_busy);
  };
  // Records each pause instead of sleeping, so the test runs without delay.
  ops.pause = [&](std::chrono::milliseconds d) { pauses.push_back(d); };
  test::LogCapture log;
  auto result = prepare("1.0.37", ops);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not remove stale standalone dir " + bundle().string() +
                                "; files are locked. Close any running Kelnir processes and try again.");
  using namespace std::chrono_literals;
  // The pause grows by 500 ms per attempt (500 × attempt), five attempts in all.
  EXPECT_THAT(pauses, ::testing::ElementsAre(500ms, 1000ms, 1500ms, 2000ms, 2500ms));
  auto warns = log.messages(Level::warn);
  ASSERT_EQ(warns.size(), 5u);
  // Each failed attempt logs one warning with its number out of 5 and the system's error text.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(warns[i], fmt::format("Failed to remove stale standalone dir {} (attempt {}/5): {}", bundle().string(),
                                    i + 1, std::make_error_code(std::errc::device_or_resource_busy).message()));
  }
  // After giving up, no extraction starts.
  EXPECT_FALSE(log.contains(Level::info,
                            "Extracting standalone bundle from " + archive().string() + " to " + bundle().string()));
}

TEST_F(BundleTest, FolderGoneBeforeRemovalCountsAsRemoved) {
  test::write_tar_gz(archive(), test::minimal_bundle());
  ASSERT_TRUE(prepare());
  fs::remove(bundle() / ".kelnir-desktop-version");
  BundleFileOps ops;
  int tries = 0;
  // The folder really disappears but the call reports no_such_file_or_directory, as when something
  // else removed it first. That must count as removed.
  ops.remove_all = [&](const fs::path& p, std::error_code& ec) {
    ++tries;
    fs::remove_all(p);
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  };
  ASSERT_TRUE(prepare("1.0.37", ops));
  // A single try: the missing folder is not retried.
  EXPECT_EQ(tries, 1);
  EXPECT_TRUE(fs::exists(bundle() / "server.js"));
}

// Hostile entries: nothing may appear outside the bundle folder.
class HostileArchiveTest : public BundleTest {
 protected:
  // The data folder, the bundle's parent, is the nearest place an escaping entry could land.
  fs::path outside() const { return tmp_ / "data"; }
  std::vector<fs::path> files_outside_bundle() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(tmp_.path())) {
      // Relative to the bundle, a path inside starts with a name and one outside with "..". For
      // example, data/keystore.json gives ../keystore.json.
      auto rel = fs::relative(e.path(), bundle());
      bool inside = !rel.empty() && *rel.begin() != "..";
      // The bundle's ancestors, the resources folder and the archive are expected outside;
      // anything else outside is reported.
      bool known = e.path() == resources() || e.path() == archive() || e.path() == outside() || e.path() == bundle();
      if (!inside && !known) found.push_back(e.path());
    }
    return found;
  }
};

TEST_F(HostileArchiveTest, ParentReferencesAreSkippedAndCountedAbsolutePathsMadeRelative) {
  auto entries = test::minimal_bundle();
  // Parent references, directly or after a folder name, are skipped rather than unpacked.
  entries.push_back(file_entry("../escaped.txt", "evil"));
  entries.push_back(file_entry("public/../../escaped2.txt", "evil"));
  // The leading slash is dropped, so the entry lands at abs/inside.txt inside the bundle.
  entries.push_back(file_entry("/abs/inside.txt", "fine"));
  // "./" names the bundle folder itself.
  entries.push_back(dir_entry("./"));
  test::write_tar_gz(archive(), entries);
  ASSERT_TRUE(prepare());
  EXPECT_THAT(files_outside_bundle(), ::testing::IsEmpty());
  EXPECT_EQ(test::read_file(bundle() / "abs" / "inside.txt"), "fine");
  bool counted = false;
  // 8 = the minimal bundle's four entries + the four added here, skipped ones included.
  for (const auto& m : log_.messages(Level::info)) counted = counted || m.starts_with("Extracted 8 files in ");
  EXPECT_TRUE(counted) << "skipped entries still count";
}

TEST_F(HostileArchiveTest, LinksLeavingTheFolderAreRefused) {
  struct Case {
    const char* name;
    std::vector<test::ArchiveEntry> extra;
  };
  const Case cases[] = {
      {"absolute symlink", {symlink_entry("out", "/etc")}},
      {"relative symlink climbing out", {symlink_entry("a/out", "../../..")}},
      {"symlink with .. after a component",
       {symlink_entry("a/self", "."), symlink_entry("a/out", "self/self/../../..")}},
      {"hard link to a file outside", {hardlink_entry("hard", "../../outside.txt")}},
  };
  // A file just outside the data folder, for the hard link to aim at.
  test::write_file(tmp_ / "outside.txt", "secret");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts without a bundle folder.
    fs::remove_all(bundle());
    auto entries = test::minimal_bundle();
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    test::write_tar_gz(archive(), entries);
    auto result = prepare();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text().starts_with("Failed to extract entry: ")) << result.error();
    EXPECT_FALSE(fs::exists(bundle() / ".kelnir-desktop-version"));
    EXPECT_FALSE(fs::exists("/tmp/planted.txt"));
    std::vector<fs::path> outside = files_outside_bundle();
    // outside.txt was placed there by the test itself, so it is taken out before the check.
    outside.erase(std::remove(outside.begin(), outside.end(), tmp_ / "outside.txt"), outside.end());
    EXPECT_THAT(outside, ::testing::IsEmpty());
  }
}

#ifdef _WIN32
// Windows reads more into a name than POSIX does: backslashes separate
// folders, a drive makes a path absolute, a colon names a stream, and some
// names are devices.
TEST_F(HostileArchiveTest, WindowsNamesStayInsideOrAreRefused) {
  struct Case {
    const char* name;
    std::vector<test::ArchiveEntry> extra;
    const char* lands;  // where the entry's "fine" ends up, if it is unpacked
    std::string error;  // how the extraction fails, if it does
  };
  const Case cases[] = {
      {"climbing by backslashes is skipped",
       {file_entry("..\\escaped.txt", "evil"), file_entry("public\\..\\..\\escaped2.txt", "evil")},
       nullptr,
       ""},
      {"drive-absolute path", {file_entry("C:\\abs\\inside.txt", "fine")}, "abs/inside.txt", ""},
      {"drive-relative path", {file_entry("C:inside.txt", "fine")}, "inside.txt", ""},
      {"backslash-rooted path", {file_entry("\\rooted\\inside.txt", "fine")}, "rooted/inside.txt", ""},
      {"device name",
       {file_entry("public/CON")},
       nullptr,
       "Failed to extract entry: public/CON is not a valid Windows file name"},
      {"device name with an extension",
       {file_entry("public/Lpt1.js")},
       nullptr,
       "Failed to extract entry: public/Lpt1.js is not a valid Windows file name"},
      {"name ending in a dot",
       {file_entry("public/readme.")},
       nullptr,
       "Failed to extract entry: public/readme. is not a valid Windows file name"},
      {"names that only look like devices",
       {file_entry("public/console.js", "fine"), file_entry("public/com10")},
       "public/console.js",
       ""},
      {"alternate data stream",
       {file_entry("server.js:hidden", "evil")},
       nullptr,
       "Failed to extract entry: server.js:hidden is not a valid Windows file name"},
      {"wildcard in a name",
       {file_entry("public/a*b.txt")},
       nullptr,
       "Failed to extract entry: public/a*b.txt is not a valid Windows file name"},
      {"hard link inside",
       {file_entry("public/a.txt", "fine"), hardlink_entry("public/b.txt", "public\\a.txt")},
       "public/b.txt",
       ""},
      {"symbolic link inside",
       {symlink_entry("node_modules/.bin/tsc", "..\\typescript\\bin\\tsc")},
       nullptr,
       "Failed to extract entry: symbolic link node_modules/.bin/tsc cannot be unpacked on Windows"},
      // libarchive hands link targets on with forward slashes.
      {"symbolic link to a drive",
       {symlink_entry("out", "C:\\windows")},
       nullptr,
       "Failed to extract entry: symbolic link out points outside the bundle folder (C:/windows)"},
      {"symbolic link climbing by backslashes",
       {symlink_entry("a\\out", "..\\..\\..")},
       nullptr,
       "Failed to extract entry: symbolic link a/out points outside the bundle folder (../../..)"},
      {"hard link climbing by backslashes",
       {hardlink_entry("hard", "..\\..\\outside.txt")},
       nullptr,
       "Failed to extract entry: hard link hard points outside the bundle folder (../../outside.txt)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bundle());
    auto entries = test::minimal_bundle();
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    test::write_tar_gz(archive(), entries);
    auto result = prepare();
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      // A null lands means the case has no "fine" content to check.
      if (c.lands != nullptr) {
        EXPECT_EQ(test::read_file(bundle() / c.lands), "fine");
      }
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      EXPECT_FALSE(fs::exists(bundle() / ".kelnir-desktop-version"));
    }
    // Whether the case succeeds or fails, nothing may appear outside the bundle.
    EXPECT_THAT(files_outside_bundle(), ::testing::IsEmpty());
  }
}
#endif

// Links the archive itself lays down: a link judged by its path as written
// may really stand elsewhere once an earlier link sits among its folders.
TEST_F(HostileArchiveTest, EntriesThroughLinksTheArchiveLaidAreRefused) {
  struct Case {
    const char* name;
    std::vector<test::ArchiveEntry> extra;
  };
  const Case cases[] = {
      {"x -> . then x/y -> .. (lands as y -> ..), then a file through it",
       {symlink_entry("x", "."), symlink_entry("x/y", ".."), file_entry("x/y/keystore.json", "planted")}},
      {"two levels: x -> ., x/z -> ., x/z/y -> ../.. (lands as y -> ../..)",
       {symlink_entry("x", "."), symlink_entry("x/z", "."), symlink_entry("x/z/y", "../.."),
        file_entry("x/z/y/data/keystore.json", "planted")}},
      {"hard link reached through an escaping link",
       {symlink_entry("x", "."), symlink_entry("x/y", ".."), hardlink_entry("h", "x/y/keystore.json")}},
  };
  // Sits in the data folder, the bundle's parent: a link laid down as bundle/y -> .. points
  // straight at its folder.
  const fs::path keystore = outside() / "keystore.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bundle());
    test::write_file(keystore, "secret");
    // 0600, so any change to the keystore's mode through a link can be detected.
    fs::permissions(keystore, fs::perms::owner_read | fs::perms::owner_write);
    auto entries = test::minimal_bundle();
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    test::write_tar_gz(archive(), entries);
    auto result = prepare();  // into a folder that does not exist yet
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text().starts_with("Failed to extract entry: ")) << result.error();
    EXPECT_FALSE(fs::exists(bundle() / ".kelnir-desktop-version"));
    EXPECT_EQ(test::read_file(keystore), "secret");
#ifndef _WIN32
    EXPECT_EQ(fs::status(keystore).permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif
    EXPECT_EQ(fs::hard_link_count(keystore), 1u) << "no second name for the keystore inside the bundle";
    // The keystore is the only file outside the bundle, so nothing was planted next to it.
    EXPECT_THAT(files_outside_bundle(), ::testing::ElementsAre(keystore));
  }
}

#ifndef _WIN32
// Windows: Wine cannot make a symbolic link for the test to find, and the
// archive's own symbolic links are refused there.
TEST_F(HostileArchiveTest, NothingIsWrittenThroughALinkAlreadyOnDisk) {
  fs::create_directories(tmp_ / "elsewhere");
  fs::create_directories(bundle());
  // Before extraction, bundle/public is already a link to a folder outside the bundle.
  fs::create_directory_symlink(tmp_ / "elsewhere", bundle() / "public");
  auto entries = test::minimal_bundle();
  entries.push_back(file_entry("public/planted.txt"));
  test::write_tar_gz(archive(), entries);
  auto result = prepare();
  ASSERT_FALSE(result);
  // The entry that would go through the link is refused instead of followed.
  EXPECT_TRUE(result.error().text().starts_with("Failed to extract entry: ")) << result.error();
  EXPECT_FALSE(fs::exists(tmp_ / "elsewhere" / "planted.txt"));
}

TEST_F(HostileArchiveTest, LinksInsideTheFolderAreKept) {
  auto entries = test::minimal_bundle();
  entries.push_back(file_entry("node_modules/typescript/bin/tsc", "#!/bin/sh\n"));
  entries.push_back(symlink_entry("node_modules/.bin/tsc", "../typescript/bin/tsc"));
  // A hard link to a file inside the bundle is allowed and gets the same contents.
  entries.push_back(hardlink_entry("server-copy.js", "server.js"));
  test::write_tar_gz(archive(), entries);
  ASSERT_TRUE(prepare());
  // The link target is kept exactly as written, relative, not resolved.
  EXPECT_EQ(fs::read_symlink(bundle() / "node_modules/.bin/tsc"), "../typescript/bin/tsc");
  EXPECT_EQ(test::read_file(bundle() / "server-copy.js"), "// server\n");
}
#endif

}  // namespace
}  // namespace kelnir::sidecar
