// The settings and key command bodies: answers, refusal texts, and what each
// leaves in the two files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <vector>

#include "settings/commands.hpp"
#include "settings/config_format.hpp"
#include "settings/keystore_format.hpp"
#include "settings/store.hpp"
#include "shell/log.hpp"
#include "temp_folder.hpp"

namespace kelnir::settings {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// Each test gets its own temporary folder and keeps the app data one level down in "app", so a
// test can tell whether a command created the data folder at all; the helpers read both files back
// through the real parsers.
class Commands : public ::testing::Test {
 protected:
  fs::path app_dir() const { return temp_.path() / "app"; }
  DataFolder folder() const { return DataFolder::at(app_dir()); }
  fs::path config_file() const { return app_dir() / "config.json"; }
  fs::path keystore_file() const { return app_dir() / "keystore.json"; }
  // Reads config.json back through the strict reader; a parse failure is recorded as a test
  // failure, yet a default AppConfig is still returned so the calling test goes on to its own
  // checks.
  AppConfig stored_config() const {
    auto parsed = parse_app_config(read_file(config_file()));
    EXPECT_TRUE(parsed);
    return parsed.value_or(AppConfig{});
  }
  // Same as stored_config, for keystore.json: a failed parse fails the test but answers an empty
  // KeyStore.
  KeyStore stored_keys() const {
    auto parsed = parse_keystore(read_file(keystore_file()));
    EXPECT_TRUE(parsed);
    return parsed.value_or(KeyStore{});
  }

  TempFolder temp_;
};

// Refused input is answered before anything is looked up, read or written.
TEST_F(Commands, RefusalsTouchNoFile) {
  // Each expected text is the exact error a command answers, compared whole, so a change of
  // wording in the commands has to be made here too.
  const std::string api = "API URL must start with http:// or https://";
  const std::string hub = "Hub URL must start with http:// or https://";
  // A 44-character text of 43 ASCII letters and one two-byte character is 45 bytes; it is refused,
  // so 44 characters alone do not make a valid key.
  const std::string fernet = "Fernet key must be 44 characters (base64-encoded)";
  // An envelope of blanks only, even 70003 bytes of them, or of no-break spaces, gets this empty
  // answer rather than the size answer, so the blank test comes before the size test.
  const std::string empty_env = "Cloud configuration envelope cannot be empty";
  const std::string big_env = "Cloud configuration envelope exceeds 64 KiB";
  const std::string valid_key(44, 'k');
  struct Case {
    std::string name;
    std::function<shell::Status()> call;
    std::string expected;
  };
  // set_api_url and set_hub_url answer a value rather than a bare status; this folds either kind
  // of result into shell::Status so every case fits the one std::function type.
  auto status = [](auto result) -> shell::Status {
    if (result) return {};
    return shell::fail(result.error());
  };
  const DataFolder f = folder();
  // Leading blanks, an upper-case scheme and "http:/" are all refused, so the scheme check runs on
  // the raw text, case-sensitively, before any trimming.
  const std::vector<Case> cases = {
      {"api leading blank", [&] { return status(set_api_url(f, " https://a")); }, api},
      {"api capital scheme", [&] { return status(set_api_url(f, "HTTPS://a")); }, api},
      {"api empty", [&] { return status(set_api_url(f, "")); }, api},
      {"api bare host", [&] { return status(set_api_url(f, "api.example")); }, api},
      {"api scheme cut short", [&] { return status(set_api_url(f, "http:/")); }, api},
      {"hub bare host", [&] { return status(set_hub_url(f, "hub.local")); }, hub},
      {"hub single slash", [&] { return status(set_hub_url(f, "/")); }, hub},
      {"hub ftp", [&] { return status(set_hub_url(f, "ftp://hub")); }, hub},
      {"hub config bad scheme", [&] { return save_hub_config(f, "hub.local:8080", "fac", "org"); }, hub},
      {"fernet 43", [&] { return set_fernet_key(f, std::string(43, 'k')); }, fernet},
      {"fernet 45", [&] { return set_fernet_key(f, std::string(45, 'k')); }, fernet},
      {"fernet empty", [&] { return set_fernet_key(f, ""); }, fernet},
      {"fernet 44 characters, one beyond ASCII", [&] { return set_fernet_key(f, std::string(43, 'k') + "\xC3\xBC"); },
       fernet},
      {"envelope empty", [&] { return store_cloud_config_envelope(f, ""); }, empty_env},
      {"envelope blanks beyond the limit",
       [&] { return store_cloud_config_envelope(f, std::string(70000, ' ') + "\t\r\n"); }, empty_env},
      {"envelope no-break spaces", [&] { return store_cloud_config_envelope(f, "\xC2\xA0\xC2\xA0"); }, empty_env},
      // The API address goes into the local server's environment: 200 KiB
      // there once made every later start fail.
      {"api 200 KiB", [&] { return status(set_api_url(f, "https://" + std::string(200 << 10, 'a'))); },
       "API URL exceeds 4 KiB"},
      {"api one byte over", [&] { return status(set_api_url(f, "https://" + std::string(4089, 'a'))); },
       "API URL exceeds 4 KiB"},
      {"hub over", [&] { return status(set_hub_url(f, "http://" + std::string(4090, 'h'))); }, "Hub URL exceeds 4 KiB"},
      {"hub config hub over", [&] { return save_hub_config(f, "http://" + std::string(4090, 'h'), "f", "o"); },
       "Hub URL exceeds 4 KiB"},
      {"hub config facility over", [&] { return save_hub_config(f, "http://hub", std::string(1025, 'f'), "o"); },
       "Facility ID exceeds 1 KiB"},
      {"hub config organization over", [&] { return save_hub_config(f, "http://hub", "f", std::string(1025, 'o')); },
       "Organization ID exceeds 1 KiB"},
      {"facility over", [&] { return set_facility_id(f, std::string(1025, 'f')); }, "Facility ID exceeds 1 KiB"},
      {"organization over", [&] { return set_organization_id(f, std::string(1025, 'o')); },
       "Organization ID exceeds 1 KiB"},
      {"username over", [&] { return store_credentials(f, std::string(4097, 'u'), "p"); }, "Username exceeds 4 KiB"},
      {"password over", [&] { return store_credentials(f, "u", std::string(4097, 'p')); }, "Password exceeds 4 KiB"},
      {"envelope 65537 bytes", [&] { return store_cloud_config_envelope(f, std::string(65537, 'e')); }, big_env},
      {"envelope 21846 three-byte characters",
       [&] {
         // 21846 appends of a three-byte character give 65538 bytes, two past 65536, which is
         // refused although the character count is only 21846.
         std::string text;
         for (int i = 0; i < 21846; ++i) text += "\xE2\x82\xAC";
         return store_cloud_config_envelope(f, text);
       },
       big_env},
  };
  // After every refusal the app folder must still be missing: no command may create the data
  // folder, or read or write a file, before its input is accepted.
  for (const auto& tc : cases) {
    auto got = tc.call();
    ASSERT_FALSE(got) << tc.name;
    EXPECT_EQ(got.error(), tc.expected) << tc.name;
    EXPECT_FALSE(fs::exists(app_dir())) << tc.name;
  }
}

// Texts at their bounds are stored; a stored address beyond its bound (an
// older version's, a hand edit) loads as absent, so it never reaches the
// server's environment.
TEST_F(Commands, TextsAtTheBoundAreKeptAndLongerStoredOnesLoadAsAbsent) {
  const DataFolder f = folder();
  // The 8 bytes of scheme plus 4088 make exactly 4096, the longest API address accepted; the hub
  // at 7 plus 4089, the two ids at 1024 and the credentials at 4096 are the matching bounds.
  const std::string api = "https://" + std::string(4088, 'a');
  ASSERT_EQ(set_api_url(f, api), api);
  ASSERT_TRUE(save_hub_config(f, "http://" + std::string(4089, 'h'), std::string(1024, 'f'), std::string(1024, 'o')));
  ASSERT_TRUE(store_credentials(f, std::string(4096, 'u'), std::string(4096, 'p')));
  EXPECT_EQ(get_api_url(f), api);
  EXPECT_EQ(stored_config().facility_id.size(), 1024u);
  EXPECT_EQ(stored_keys().saved_password.size(), 4096u);

  // The file is then rewritten with values past their bounds, as an older build or a hand edit
  // could leave them, to see what loading makes of each.
  AppConfig long_one = stored_config();
  long_one.api_url = "https://" + std::string(200 << 10, 'a');
  long_one.hub_url = "http://" + std::string(5000, 'h');
  long_one.facility_id = std::string(2000, 'f');
  long_one.organization_id = "org";
  write_file(config_file(), serialize_app_config_pretty(long_one));
  const auto loaded = get_app_config(f);
  ASSERT_TRUE(loaded);
  // An API address past 4 KiB loads as the default address and an over-long hub address as empty,
  // while the 2000-byte facility id comes back unchanged: the load bound applies to the addresses
  // only.
  EXPECT_EQ(loaded->api_url, default_app_config().api_url);
  EXPECT_EQ(loaded->hub_url, "");
  EXPECT_EQ(loaded->facility_id, long_one.facility_id);  // only files hold it
  EXPECT_EQ(loaded->organization_id, "org");
  // client_id passes through the bound checks untouched and round-trips from the rewritten file.
  EXPECT_EQ(loaded->client_id, long_one.client_id);
}

TEST_F(Commands, ApiUrlIsNormalisedAndCompletesSetup) {
  const DataFolder f = folder();
  // Before any write there is no config.json, so this counts as a first run and the getter answers
  // the built-in default.
  EXPECT_EQ(is_first_run(f), true);
  EXPECT_EQ(get_api_url(f), std::string(DEFAULT_API_URL));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://api.example.org/ \t//", "https://api.example.org/ \t"},
      {"https://api.example.org// \n", "https://api.example.org"},
      {"https://", "https:"},
      {std::string(LEGACY_API_URL) + "//", std::string(DEFAULT_API_URL)},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(set_api_url(f, in), out) << in;
    EXPECT_EQ(stored_config().api_url, out) << in;
    EXPECT_TRUE(stored_config().setup_completed);
    // The getter normalises the stored text again, so its answer is compared with
    // normalize_api_url of the stored value rather than with the stored value itself.
    EXPECT_EQ(get_api_url(f), normalize_api_url(out));
  }
  // Any accepted set_api_url marks the setup as done, which ends the first-run state.
  EXPECT_EQ(is_first_run(f), false);
}

TEST_F(Commands, HubUrlKeepsBlanksAndClearsWithEmptyText) {
  const DataFolder f = folder();
  // The hub address loses trailing slashes but no white space: with a blank at the end, the slash
  // before it stays too.
  EXPECT_EQ(set_hub_url(f, "http://127.0.0.1:8080///"), "http://127.0.0.1:8080");
  EXPECT_EQ(set_hub_url(f, "http://127.0.0.1:8080/ "), "http://127.0.0.1:8080/ ");
  EXPECT_EQ(stored_config().hub_url, "http://127.0.0.1:8080/ ");
  EXPECT_EQ(set_hub_url(f, "https://"), "https:");
  // Unlike set_api_url, an empty text is accepted here and clears the stored address.
  EXPECT_EQ(set_hub_url(f, ""), "");
  EXPECT_EQ(stored_config().hub_url, "");
  // After all these calls the setup is still not done, so set_hub_url on its own leaves the
  // program in its first run.
  EXPECT_FALSE(stored_config().setup_completed);
  EXPECT_EQ(is_first_run(f), true);
}

TEST_F(Commands, SaveHubConfigCopiesTheHubIntoApiUrlOnlyForLanClients) {
  // Every deployment mode is tried on a fresh folder, removed first so the file from the previous
  // mode cannot carry over.
  for (DeploymentMode mode :
       {DeploymentMode::standalone, DeploymentMode::lan_client, DeploymentMode::lan_hub, DeploymentMode::web_only}) {
    fs::remove_all(app_dir());
    const DataFolder f = folder();
    ASSERT_TRUE(set_deployment_mode(f, mode));
    // The facility id keeps its blanks and an empty organization id is stored as empty; only the
    // hub address is normalised, and saving the hub marks the setup done.
    ASSERT_TRUE(save_hub_config(f, "http://127.0.0.1:8080/", " fac ", ""));
    const AppConfig c = stored_config();
    EXPECT_EQ(c.hub_url, "http://127.0.0.1:8080");
    EXPECT_EQ(c.facility_id, " fac ");
    EXPECT_EQ(c.organization_id, "");
    EXPECT_TRUE(c.setup_completed);
    // Only in lan_client mode is the hub address also written to api_url; every other mode keeps
    // the default API address.
    EXPECT_EQ(c.api_url, mode == DeploymentMode::lan_client ? "http://127.0.0.1:8080" : DEFAULT_API_URL);
  }
  // An empty hub address clears the hub and leaves api_url alone.
  const DataFolder f = folder();
  // This runs on the folder left by the last loop pass, which is in web_only mode.
  ASSERT_TRUE(save_hub_config(f, "", "f2", "o2"));
  const AppConfig c = stored_config();
  EXPECT_EQ(c.hub_url, "");
  EXPECT_EQ(c.api_url, DEFAULT_API_URL);
  EXPECT_EQ(c.facility_id, "f2");
  EXPECT_EQ(c.organization_id, "o2");
}

TEST_F(Commands, ModeChangeDoesNotTouchTheAddresses) {
  const DataFolder f = folder();
  ASSERT_TRUE(save_hub_config(f, "http://hub:1", "f", "o"));
  // Changing mode answers the mode's quoted JSON name and leaves api_url at its default even with
  // a hub stored and lan_client chosen; the copy into api_url is made only by save_hub_config.
  EXPECT_EQ(set_deployment_mode(f, DeploymentMode::lan_client), "\"lan_client\"");
  EXPECT_EQ(stored_config().api_url, DEFAULT_API_URL);
  EXPECT_EQ(stored_config().deployment_mode, DeploymentMode::lan_client);
  auto answer = set_deployment_mode(f, DeploymentMode::lan_hub);
  ASSERT_TRUE(answer);
  // "lan_hub" with its two quotes is 9 characters.
  EXPECT_EQ(answer->size(), 9u);
}

TEST_F(Commands, SimpleSettersStoreTheirValueAsGiven) {
  const DataFolder f = folder();
  // Zero and the largest 64-bit value are both stored as given, so neither interval has a range
  // check.
  ASSERT_TRUE(set_sync_interval(f, 0));
  ASSERT_TRUE(set_backup_interval(f, UINT64_MAX));
  ASSERT_TRUE(set_facility_id(f, ""));
  ASSERT_TRUE(set_organization_id(f, "  org  "));
  const AppConfig c = stored_config();
  EXPECT_EQ(c.sync_interval_secs, 0u);
  EXPECT_EQ(c.backup_interval_mins, UINT64_MAX);
  EXPECT_EQ(c.facility_id, "");
  EXPECT_EQ(c.organization_id, "  org  ");
  EXPECT_EQ(get_app_config(f), load_config(f));
  // None of these completes the setup.
  EXPECT_EQ(is_first_run(f), true);
}

// A hand-written file (array form, other order, extra members) comes back as
// the twelve-line object after the next change.
TEST_F(Commands, HandWrittenFileIsRewrittenInTheStoredForm) {
  // Two hand-written forms: a positional array, and an object with unknown members, another order
  // and the mode as a one-member object.
  for (const std::string text : {R"(["http://a/","http://c","lan_hub","id-7",5])",
                                 R"({"extra":[1],"client_id":"id-7","api_url":"http://a/","sync_interval_secs":5,)"
                                 R"("deployment_mode":{"lan_hub":null},"cloud_api_url":"http://c","more":{}})"}) {
    fs::create_directories(app_dir());
    write_file(config_file(), text);
    // Each change saves the whole config, so setting only the facility id rewrites the file in the
    // pretty twelve-line form.
    ASSERT_TRUE(set_facility_id(folder(), "fac"));
    // Unknown members are dropped, the trailing slash of the API address is gone, and members the
    // text lacks, such as the backup interval of 30, take their defaults.
    AppConfig expected{"http://a", "http://c", DeploymentMode::lan_hub, "id-7", 5, 30, "", "fac", "", false};
    EXPECT_EQ(read_file(config_file()), serialize_app_config_pretty(expected)) << text;
  }
}

TEST_F(Commands, InstallationIdBecomesStableOnlyOnceSaved) {
  const DataFolder f = folder();
  // With no config.json each call makes a new id and neither call writes the file, so two reads
  // differ.
  auto first = get_installation_id(f);
  auto second = get_installation_id(f);
  EXPECT_NE(first, second);
  EXPECT_FALSE(fs::exists(config_file()));
  // The first save stores the id in use at that moment; from then on every read answers that
  // stored id.
  ASSERT_TRUE(set_facility_id(f, "x"));
  const std::string saved = stored_config().client_id;
  EXPECT_EQ(get_installation_id(f), saved);
  EXPECT_EQ(get_installation_id(f), saved);
  EXPECT_EQ(get_app_config(f)->client_id, saved);
}

TEST_F(Commands, SaveFailurePassesTheStoreTextThrough) {
  // A plain file named "file" stands where a folder is needed, so creating the app data folder
  // fails with the system's not-a-directory text, which each setter passes on after its own
  // prefix.
  write_file(temp_.path() / "file", "x");
  const DataFolder blocked = DataFolder::at(temp_.path() / "file" / "app");
  EXPECT_EQ(set_api_url(blocked, "http://a").error(), "Failed to create app data dir: Not a directory");
  EXPECT_EQ(set_facility_id(blocked, "x").error(), "Failed to create app data dir: Not a directory");
  EXPECT_EQ(store_credentials(blocked, "u", "p").error(), "Failed to create app data dir: Not a directory");
  // Readers on such a folder do not fail: they answer first run and empty credentials.
  EXPECT_EQ(is_first_run(blocked), true);
  EXPECT_EQ(get_credentials(blocked), (std::pair<std::string, std::string>{"", ""}));
}

TEST_F(Commands, DatabaseKeyIsMadeOnceAndKept) {
  const DataFolder f = folder();
  // With no keystore a key is made and stored: 64 lower-case hex digits, the printed form of 32
  // bytes.
  auto key = get_db_encryption_key(f);
  ASSERT_TRUE(key) << key.error();
  EXPECT_TRUE(std::regex_match(*key, std::regex("[0-9a-f]{64}"))) << *key;
  // The inode is read before and after a second call; an unchanged inode shows the file was not
  // replaced when the key was already stored.
  struct stat before {};
  ASSERT_EQ(::stat(keystore_file().c_str(), &before), 0);
  EXPECT_EQ(get_db_encryption_key(f), *key);
  struct stat after {};
  ASSERT_EQ(::stat(keystore_file().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino) << "a stored key is answered without a write";

  // A separate folder gets a different key, so keys are made per folder rather than fixed.
  TempFolder other;
  EXPECT_NE(get_db_encryption_key(DataFolder::at(other.path())), *key);
}

TEST_F(Commands, DatabaseKeyFromKnownBytesAndOtherFormsKept) {
  const DataFolder f = folder();
  // A source that writes i times 8 into byte i: over 32 bytes that is 0, 8, 16, 24 and so on up to
  // 248, which print as 00 08 10 18 ... f8, the expected key.
  const RandomSource counting = [](std::span<std::uint8_t> out) -> shell::Status {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 8);
    return {};
  };
  EXPECT_EQ(get_db_encryption_key(f, counting),
            std::string("0008101820283038404850586068707880889098a0a8b0b8c0c8d0d8e0e8f0f8"));
  // With the file removed, a stored key of another form, six upper-case letters, is answered as
  // stored, neither checked nor replaced.
  fs::remove(keystore_file());
  ASSERT_TRUE(save_keystore(f, KeyStore{"ABCDEF", "", "", "", ""}));
  EXPECT_EQ(get_db_encryption_key(f), "ABCDEF");
}

TEST_F(Commands, FailingRandomSourceStoresAndAnswersNoKey) {
  const DataFolder f = folder();
  // Storing credentials first leaves a keystore to compare, byte for byte, after the failed key
  // request.
  ASSERT_TRUE(store_credentials(f, "u", "p"));
  const std::string before = read_file(keystore_file());
  const RandomSource failing = [](std::span<std::uint8_t> out) -> shell::Status {
    out[0] = 0xAB;  // a partial fill must not leak out either
    return shell::fail("Function not implemented");
  };
  // The source's own error text comes back under the "Failed to generate database key: " prefix
  // and nothing is written.
  auto got = get_db_encryption_key(f, failing);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Failed to generate database key: Function not implemented");
  EXPECT_EQ(read_file(keystore_file()), before);
}

TEST_F(Commands, FailedKeySaveDropsTheKey) {
  const DataFolder f = folder();
  fs::create_directories(app_dir());
  // "{}" reads as a keystore without a key, so the call makes one and tries to write it into a
  // file that is now owner-read only; this assumes the tests do not run as root, whose write would
  // not be refused.
  write_file(keystore_file(), "{}");
  fs::permissions(keystore_file(), fs::perms::owner_read);
  auto first = get_db_encryption_key(f);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "Failed to write keystore: Permission denied");
  // With write permission back, a fresh call makes a key and the keystore then holds exactly that
  // answer.
  fs::permissions(keystore_file(), fs::perms(0600));
  auto second = get_db_encryption_key(f);
  ASSERT_TRUE(second);
  EXPECT_EQ(stored_keys().db_encryption_key, *second);
}

// A damaged keystore.json may still hold the only copy of the database key:
// it is moved aside, byte for byte, before the new key replaces it.
TEST_F(Commands, UnreadableKeystoreIsKeptAsideBeforeANewKey) {
  fs::create_directories(app_dir());
  // The comma before the closing brace makes the text unreadable to the strict reader although a
  // 64-digit key is plainly in it.
  const std::string damaged = "{\n  \"db_encryption_key\": \"" + std::string(64, 'c') + "\",\n}";
  write_file(keystore_file(), damaged);
  std::vector<shell::log::Record> records;
  shell::log::set_sink([&](const shell::log::Record& r) { records.push_back(r); });
  // Log records are captured for this one call; the sink is reset right after so later tests log
  // as usual.
  auto key = get_db_encryption_key(folder());
  shell::log::set_sink({});
  ASSERT_TRUE(key);
  // The call logs two records, the second reporting the new key.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[1].message.starts_with("Made a new database key in place of an unreadable keystore.json"))
      << records[1].message;
  // The key inside the damaged file is not salvaged; a different one is made.
  EXPECT_NE(*key, std::string(64, 'c'));
  std::vector<fs::path> aside;
  // The damaged text must survive as exactly one file whose name starts with
  // "keystore.json.unreadable-", holding the original bytes.
  for (const auto& entry : fs::directory_iterator(app_dir())) {
    if (entry.path().filename().string().starts_with("keystore.json.unreadable-")) aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), damaged);
  EXPECT_EQ(stored_keys().db_encryption_key, *key);
}

TEST_F(Commands, FernetKeyAndCredentials) {
  const DataFolder f = folder();
  // With nothing stored, the Fernet key getter answers an error while the credentials getter
  // answers two empty texts.
  EXPECT_EQ(get_fernet_key(f).error(), "No Fernet key stored");
  EXPECT_EQ(get_credentials(f), (std::pair<std::string, std::string>{"", ""}));
  // 44 '!' characters are not base64, yet they are stored: only the length is checked.
  const std::string not_base64(44, '!');
  ASSERT_TRUE(set_fernet_key(f, not_base64));
  EXPECT_EQ(get_fernet_key(f), not_base64);
  // The username keeps its surrounding blanks and an empty password is allowed.
  ASSERT_TRUE(store_credentials(f, " nurse ", ""));
  EXPECT_EQ(get_credentials(f), (std::pair<std::string, std::string>{" nurse ", ""}));
  // Clearing the credentials keeps the Fernet key, so the keystore ends as that key and empty
  // fields.
  ASSERT_TRUE(clear_credentials(f));
  EXPECT_EQ(stored_keys(), (KeyStore{"", not_base64, "", "", ""}));
}

TEST_F(Commands, ClearCredentialsCreatesTheFile) {
  // On a folder with no keystore, clearing writes the serialised default keystore rather than
  // doing nothing.
  ASSERT_TRUE(clear_credentials(folder()));
  EXPECT_EQ(read_file(keystore_file()), serialize_keystore(KeyStore{}));
}

TEST_F(Commands, CloudEnvelopeIsKeptByteForByte) {
  const DataFolder f = folder();
  // Before any store the envelope reads back as empty text, not as an error.
  EXPECT_EQ(get_cloud_config_envelope(f), "");
  // Exactly 65536 bytes is the largest envelope accepted.
  const std::string at_limit(65536, 'e');
  ASSERT_TRUE(store_cloud_config_envelope(f, at_limit));
  EXPECT_EQ(get_cloud_config_envelope(f), at_limit);
  // Blanks around content and a trailing line feed are kept; the blank-only refusal applies only
  // when nothing else is there.
  ASSERT_TRUE(store_cloud_config_envelope(f, "  {\"v\":1}\n"));
  EXPECT_EQ(get_cloud_config_envelope(f), "  {\"v\":1}\n");
  ASSERT_TRUE(store_cloud_config_envelope(f, "\xE2\x80\x8B"));  // zero-width space is content
  EXPECT_EQ(get_cloud_config_envelope(f), "\xE2\x80\x8B");
}

TEST_F(Commands, NoSecretReachesALogLineOrAnErrorText) {
  std::vector<shell::log::Record> records;
  shell::log::set_sink([&](const shell::log::Record& r) { records.push_back(r); });
  const std::string secret = "S3cret-Passw0rd-Value";
  const DataFolder f = folder();
  fs::create_directories(app_dir());
  // Both files are written damaged with the secret inside, the keystore with a comma before its
  // brace and the config without a closing brace, so the commands meet unreadable files that hold
  // it.
  write_file(keystore_file(), "{\"saved_password\":\"" + secret + "\",}");
  write_file(config_file(), "{\"api_url\":\"" + secret + "\"");
  std::vector<std::string> texts;
  auto note = [&](const auto& result) {
    if (!result) texts.push_back(result.error());
  };
  note(store_credentials(f, "user", secret));
  note(set_facility_id(f, secret));
  note(set_fernet_key(f, secret));
  note(store_cloud_config_envelope(f, secret));
  note(get_db_encryption_key(f));
  // Making the keystore read-only forces the last store to fail, so at least one error text is
  // gathered.
  fs::permissions(keystore_file(), fs::perms::owner_read);
  note(store_credentials(f, "user", secret));
  shell::log::set_sink({});
  EXPECT_FALSE(texts.empty());
  EXPECT_FALSE(records.empty()) << "moving the damaged files aside is logged";
  // No log line and no error text may contain the secret's exact text.
  for (const auto& r : records) EXPECT_EQ(r.message.find(secret), std::string::npos) << r.message;
  for (const auto& t : texts) EXPECT_EQ(t.find(secret), std::string::npos) << t;
}

}  // namespace
}  // namespace kelnir::settings
