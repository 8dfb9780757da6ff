// The self-update facility against a loopback HTTPS server.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <random>

#include "test_support.hpp"
#include "updater/facility.hpp"

namespace kelnir::updater {
namespace {

using nlohmann::json;
using testing::fixtures;

// Each test gets a fresh temporary folder and its own loopback HTTPS server; config() points the
// facility at that server with the fixtures' key and CA file and hands it the shared
// RecordingInstallStep, so a test can see afterwards which packages would have been installed.
class Facility : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::make_temp_dir("kelnir-facility"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A fresh config on each call, so a test may change its fields freely; the current version
  // 1.0.37 makes the 1.0.38 that manifest() offers a newer one.
  std::shared_ptr<FacilityConfig> config(PlatformFacts platform = {"linux", "x86_64", std::nullopt}) {
    auto c = std::make_shared<FacilityConfig>();
    c->settings.endpoints = {server_.url("/updates")};
    c->settings.pubkey = fixtures().pubkey_base64;
    c->current_version = *shell::parse_semver("1.0.37");
    c->product_name = "Kelnir Ostrel";
    c->platform = std::move(platform);
    c->arguments = {"--minimized"};
    c->http.ca_file = fixtures().ca_file;
    c->install_step = install_step_;
    return c;
  }

  // A package of `size` bytes at /pkg with its signature; answers the manifest.
  std::string serve_package(std::size_t size, bool other_key = false, json extra_route = json::object()) {
    // Byte i is the low 8 bits of i * 7 (i = 37 gives 259, stored as 3), so a lost, doubled or
    // reordered chunk shows up when the installed bytes are compared.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7);
    const auto file = dir_ / "package.bin";
    testing::write_file(file, bytes);
    const auto signature = testing::sign(file, false, other_key);
    // The server sends the file 4096 bytes at a time; extra_route is merged over this, so a test
    // can add keys such as "chunked" or replace "status".
    json pkg = {{"file", file.string()}, {"chunk", 4096}};
    pkg.update(extra_route);
    server_.set_routes(
        {{"/updates", {{"status", 200}, {"body", manifest("1.0.38", signature).dump()}}}, {"/pkg", pkg}});
    return bytes;
  }

  // Offers `version` with a single linux-x86_64 entry, whose URL is this server's /pkg, matching
  // the default platform of config().
  json manifest(const std::string& version, const std::string& signature) const {
    return {{"version", version},
            {"notes", "Bug fixes"},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", server_.url("/pkg")}, {"signature", signature}}}}}};
  }

  std::filesystem::path dir_;
  testing::UpdateServer server_;
  std::shared_ptr<testing::RecordingInstallStep> install_step_ = std::make_shared<testing::RecordingInstallStep>();
};

TEST_F(Facility, CheckOutcomesByServerAnswer) {
  const json platforms = {{"linux-x86_64", {{"url", "https://u.example/p"}, {"signature", "c2ln"}}}};
  struct Case {
    const char* name;
    json route;
    std::optional<std::string> offered;  // nullopt: no update
    std::optional<std::string> error;
  };
  // The outer expected of check() carries transport and parse errors, the inner optional whether
  // an update is offered: 204, same and older versions offer nothing without failing, a leading
  // "v" is accepted, and a missing platform entry fails even when the version is not newer.
  const Case cases[] = {
      {"204", {{"status", 204}}, std::nullopt, std::nullopt},
      {"404", {{"status", 404}, {"body", "{}"}}, std::nullopt, "Could not fetch a valid release JSON from the remote"},
      {"500", {{"status", 500}}, std::nullopt, "Could not fetch a valid release JSON from the remote"},
      {"not json", {{"status", 200}, {"body", "<html>"}}, std::nullopt, "error decoding response body"},
      {"newer",
       {{"status", 200}, {"body", json{{"version", "v1.0.38"}, {"platforms", platforms}}.dump()}},
       "1.0.38",
       std::nullopt},
      {"same",
       {{"status", 200}, {"body", json{{"version", "1.0.37"}, {"platforms", platforms}}.dump()}},
       std::nullopt,
       std::nullopt},
      {"older",
       {{"status", 200}, {"body", json{{"version", "1.0.36"}, {"platforms", platforms}}.dump()}},
       std::nullopt,
       std::nullopt},
      {"same without entry",
       {{"status", 200}, {"body", json{{"version", "1.0.37"}, {"platforms", json::object()}}.dump()}},
       std::nullopt,
       "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object"},
      {"no version",
       {{"status", 200}, {"body", json{{"platforms", platforms}}.dump()}},
       std::nullopt,
       "missing field `version`"},
  };
  for (const auto& c : cases) {
    server_.set_routes({{"/updates", c.route}});
    auto result = UpdateFacility(config()).check();
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
    ASSERT_EQ(result->has_value(), c.offered.has_value()) << c.name;
    if (c.offered) {
      EXPECT_EQ((*result)->version, *c.offered) << c.name;
    }
  }
  // The server records each request as its path and Accept header; every check asked /updates for
  // JSON.
  for (const auto& line : server_.requests()) EXPECT_EQ(line, "/updates application/json");
}

TEST_F(Facility, OfferCarriesNotesAndTheInstallerKindsEntry) {
  const json body = {{"version", "1.0.38"},
                     {"notes", "Line one\nLine \"two\""},
                     {"platforms",
                      {{"windows-x86_64", {{"url", "https://u.example/plain"}, {"signature", "cGxhaW4="}}},
                       {"windows-x86_64-nsis", {{"url", "https://u.example/nsis"}, {"signature", "bnNpcw=="}}}}}};
  server_.set_routes({{"/updates", {{"status", 200}, {"body", body.dump()}}}});
  // With installer kind "nsis" the entry suffixed with that kind is preferred; with "msi", which
  // has no entry of its own, the plain windows-x86_64 entry is used.
  auto offered = UpdateFacility(config({"windows", "x86_64", "nsis"})).check();
  ASSERT_TRUE(offered.has_value() && offered->has_value()) << (offered ? "no update" : offered.error());
  EXPECT_EQ((*offered)->package_url, "https://u.example/nsis");
  EXPECT_EQ((*offered)->notes, "Line one\nLine \"two\"");

  auto plain = UpdateFacility(config({"windows", "x86_64", "msi"})).check();
  ASSERT_TRUE(plain.has_value() && plain->has_value());
  EXPECT_EQ((*plain)->package_url, "https://u.example/plain");
}

TEST_F(Facility, UntrustedOrUnreachableServerFailsTheCheck) {
#ifndef _WIN32  // Windows takes no CA file: its own tests have a server of another authority
  server_.set_routes({{"/updates", {{"status", 204}}}});
  auto other_ca = config();
  // The certificate check fails during the handshake, so the server records no request at all.
  other_ca->http.ca_file = fixtures().other_ca_file;  // verification on, wrong authority
  auto refused = UpdateFacility(other_ca).check();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "error sending request for url (" + server_.url("/updates") + ")");
  EXPECT_TRUE(server_.requests().empty());
#endif

  auto unreachable = config();
  // Nothing is expected to accept a connection on port 1 of the loopback address; the error text
  // is the same as for the untrusted server.
  unreachable->settings.endpoints = {"https://127.0.0.1:1/updates"};
  auto failed = UpdateFacility(unreachable).check();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "error sending request for url (https://127.0.0.1:1/updates)");
}

// A server that stalls or trickles fails the check or the download within
// its limits instead of holding it for ever; each case would take half a
// minute or more without them.
TEST_F(Facility, StallingOrTricklingServerFailsWithinTheLimits) {
  // At 2 bytes every 200 ms these 300 bytes would take 30 seconds, far past the 1500 ms whole-time
  // limit.
  const std::string trickle(300, ' ');
  struct Case {
    const char* name;
    json route;
    bool download;  // the package route, after a good manifest
    const char* error_tail;
    // The manifest's stall window: longer than its whole time where only the
    // whole time is meant to end it (a loaded machine may pause the server).
    std::chrono::seconds manifest_stall = std::chrono::seconds(1);
    // And the other way round: where only the stall is meant to end it, the
    // whole time leaves room for a TLS handshake that takes most of a second
    // (under Wine).
    std::chrono::milliseconds manifest_total = std::chrono::milliseconds(1500);
  };
  // Each case sets its limits so only one of them can end it: the first has a 1 second stall
  // window under a 10 second whole time, the second a 10 second stall window under the default
  // 1500 ms, and the package case sends 4 bytes every 100 ms, about 40 bytes per second, under the
  // 1024 bytes per second floor.
  const Case cases[] = {
      {"manifest never answers",
       {{"stall", true}},
       false,
       " sent nothing for 1 second",
       std::chrono::seconds(1),
       std::chrono::seconds(10)},
      {"manifest trickles",
       {{"status", 200}, {"body", trickle}, {"chunk", 2}, {"interval", 200}},
       false,
       " did not answer within 1500 ms",
       std::chrono::seconds(10)},
      {"package trickles",
       {{"file", (dir_ / "package.bin").string()}, {"chunk", 4}, {"interval", 100}},
       true,
       " sent less than 1024 bytes per second for 1 second"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto limited = config();
    limited->manifest_limits.total = c.manifest_total;
    limited->manifest_limits.stall = c.manifest_stall;
    limited->download_limits.stall = std::chrono::seconds(1);
    const std::string path = c.download ? "/pkg" : "/updates";
    if (c.download) {
      // serve_package writes package.bin; the routes are then replaced so that /pkg takes the
      // case's slow route over the same file, signed with the configured key.
      serve_package(10000);  // the package file, its manifest
      const auto signature = testing::sign(dir_ / "package.bin");
      server_.set_routes(
          {{"/updates", {{"status", 200}, {"body", manifest("1.0.38", signature).dump()}}}, {"/pkg", c.route}});
    } else {
      server_.set_routes({{"/updates", c.route}});
    }
    const auto started = std::chrono::steady_clock::now();
    shell::Status outcome;
    auto offered = UpdateFacility(limited).check();
    if (c.download) {
      ASSERT_TRUE(offered.has_value() && offered->has_value());
      outcome = download_and_install(**offered, nullptr, nullptr);
    } else {
      ASSERT_FALSE(offered.has_value());
      // The check's error is turned into a Status so both paths are compared against the same
      // expected text below.
      outcome = shell::fail(offered.error());
    }
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), "The update server at " + server_.url(path) + c.error_tail);
    EXPECT_LT(took, std::chrono::seconds(15)) << "the limit did not end the transfer";
    EXPECT_TRUE(install_step_->packages.empty());
  }
}

// A manifest above the cap is refused without reading it whole, whether or
// not its length is announced.
TEST_F(Facility, OversizedManifestIsRefused) {
  // About 3 MiB of notes, three times the 1 MiB cap.
  const std::string huge = "{\"version\":\"1.0.38\",\"notes\":\"" + std::string(3 * 1024 * 1024, 'n') + "\"}";
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "with Content-Length" : "chunked");
    json route = {{"status", 200}, {"body", huge}, {"chunk", 65536}};
    // Without a Content-Length the cap can only be found while reading the body.
    if (!announced) route["chunked"] = true;
    server_.set_routes({{"/updates", route}});
    auto refused = UpdateFacility(config()).check();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "The release manifest at " + server_.url("/updates") + " is larger than 1048576 bytes");
  }
  // Right at the cap it is still read.
  auto at_cap = manifest("1.0.38", "c2ln");
  at_cap["notes"] = "";
  const std::size_t room = 1024 * 1024 - at_cap.dump().size();
  at_cap["notes"] = std::string(room, 'n');
  ASSERT_EQ(at_cap.dump().size(), 1024u * 1024u);
  server_.set_routes({{"/updates", {{"status", 200}, {"body", at_cap.dump()}}}});
  auto read = UpdateFacility(config()).check();
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->notes->size(), room);
}

TEST_F(Facility, DownloadReportsProgressVerifiesAndInstalls) {
  const auto bytes = serve_package(10000);
  auto offered = UpdateFacility(config()).check();
  ASSERT_TRUE(offered.has_value() && offered->has_value());

  std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> progress;
  int finished = 0;
  auto installed = download_and_install(
      **offered, [&](std::size_t chunk, std::optional<std::uint64_t> total) { progress.emplace_back(chunk, total); },
      [&] {
        ++finished;
        // Checked inside the callback: the package must not have reached the install step when the
        // download reports itself finished.
        EXPECT_TRUE(install_step_->packages.empty());  // finished comes before the install step
      });
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(finished, 1);
  std::size_t sum = 0;
  for (const auto& [chunk, total] : progress) {
    sum += chunk;
    EXPECT_EQ(total, 10000u);
  }
  // The chunk sizes reported must add up to the whole package, each with the announced total of
  // 10000.
  EXPECT_EQ(sum, 10000u);
  ASSERT_EQ(install_step_->packages.size(), 1u);
  EXPECT_EQ(install_step_->packages[0], std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  // The package came as a file of its own folder, gone once installed.
  EXPECT_EQ(install_step_->files[0].filename(), "package");
  EXPECT_FALSE(std::filesystem::exists(install_step_->files[0].parent_path()));
  EXPECT_EQ(install_step_->requests[0].version, "1.0.38");
  EXPECT_EQ(install_step_->requests[0].product_name, "Kelnir Ostrel");
  EXPECT_EQ(install_step_->requests[0].arguments, std::vector<std::string>{"--minimized"});
  EXPECT_EQ(server_.requests().back(), "/pkg application/octet-stream");
}

// An update server sending a package without end once took the program to
// 3 GiB in seconds: the package goes to a file, and past the size limit the
// download stops with a text that says so, its folder removed. A length
// announced over the limit is refused before the body.
TEST_F(Facility, PackageOverTheSizeLimitIsRefusedAndItsFileRemoved) {
  // A random number in the product name keeps folders from other runs from counting as leftovers;
  // leftovers() counts temporary-folder entries whose names start with it.
  const std::string product = "Kelnir Endless " + std::to_string(std::random_device{}());
  auto leftovers = [&] {
    int found = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ec))
      found += entry.path().filename().string().starts_with(product) ? 1 : 0;
    return found;
  };
  for (bool announced : {false, true}) {
    SCOPED_TRACE(announced ? "length announced" : "endless body");
    // 3 << 20 is 3 MiB announced in the length, three times the 1 << 20 limit set below; the other
    // route sends chunks without ever ending.
    json pkg = announced ? json{{"body", std::string(3 << 20, 'p')}, {"chunk", 65536}}
                         : json{{"chunked", true}, {"endless", true}, {"chunk", 65536}};
    server_.set_routes({{"/updates", {{"status", 200}, {"body", manifest("1.0.38", "c2ln").dump()}}}, {"/pkg", pkg}});
    auto limited = config();
    limited->product_name = product;
    limited->download_limits.max_body_bytes = 1 << 20;
    auto offered = UpdateFacility(limited).check();
    ASSERT_TRUE(offered.has_value() && offered->has_value());
    std::uint64_t received = 0;
    auto refused = download_verified(
        **offered, [&](std::size_t chunk, auto) { received += chunk; }, nullptr);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "The update package at " + server_.url("/pkg") +
                                   " is larger than 1048576 bytes, the most an update may take");
    // At most the 1048576-byte limit plus four 65536-byte chunks, 1310720 bytes, may arrive before
    // the download stops.
    EXPECT_LE(received, (1u << 20) + 65536u * 4);
    // The download's folder must be gone after the refusal in both cases.
    EXPECT_EQ(leftovers(), 0);
  }
  EXPECT_TRUE(install_step_->packages.empty());
}

TEST_F(Facility, DownloadWithoutLengthGivesNoTotal) {
  // A chunked body announces no length, so every progress call must get an empty total.
  serve_package(5000, false, {{"chunked", true}});
  auto offered = UpdateFacility(config()).check();
  ASSERT_TRUE(offered.has_value() && offered->has_value());
  bool any_total = false;
  auto installed = download_and_install(
      **offered, [&](std::size_t, std::optional<std::uint64_t> total) { any_total |= total.has_value(); }, [] {});
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_FALSE(any_total);
  EXPECT_EQ(install_step_->packages.size(), 1u);
}

TEST_F(Facility, FailedDownloadOrSignatureInstallsNothing) {
  struct Case {
    const char* name;
    bool other_key;
    json route;
    std::string error;
    int finished;
  };
  // The finished callback runs once the download ends, before the signature check, so it fires for
  // the bad signature but not for an HTTP error status.
  const Case cases[] = {
      {"404", false, {{"status", 404}}, "`Download request failed with status: 404 Not Found`", 0},
      {"599", false, {{"status", 599}}, "`Download request failed with status: 599 <unknown status code>`", 0},
      {"other key", true, json::object(), "The signature was created with a different key than the one provided", 1},
  };
  for (const auto& c : cases) {
    // The case's route is merged over the package route, so its "status" replaces the normal
    // answer for /pkg.
    serve_package(3000, c.other_key, c.route);
    auto offered = UpdateFacility(config()).check();
    ASSERT_TRUE(offered.has_value() && offered->has_value()) << c.name;
    int finished = 0;
    auto installed = download_and_install(**offered, nullptr, [&] { ++finished; });
    ASSERT_FALSE(installed.has_value()) << c.name;
    EXPECT_EQ(installed.error(), c.error) << c.name;
    EXPECT_EQ(finished, c.finished) << c.name;
  }
  EXPECT_TRUE(install_step_->packages.empty());
}

#ifndef _WIN32
// The Linux install step runs the verified installer executable, and only a
// verified one.
TEST_F(Facility, InstallerExecutableRunsOnlyAfterTheSignatureVerified) {
  // The script writes each of its arguments followed by "|" into the marker file, which shows
  // later both that it ran and what it was given.
  const auto marker = dir_ / "installer-ran";
  const auto script = dir_ / "installer.sh";
  testing::write_file(script, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + marker.string() + "'\n");
  // The process number keeps this run's temporary folders apart from others', which the checks
  // below find by this prefix.
  const std::string product = "kelnir-updater-test-" + std::to_string(::getpid());
  std::vector<int> ended;
  int stops = 0;
  // The first callback counts how often the program is asked to stop once the installer has
  // started; the second records each installer exit code.
  auto step = make_executable_install_step([&] { ++stops; },  // once the installer has started
                                           [&ended](int code) { ended.push_back(code); });

  // The badly signed package goes first, so a folder or run it wrongly left would show up in the
  // checks of that pass.
  for (bool other_key : {true, false}) {
    const auto signature = testing::sign(script, false, other_key);
    server_.set_routes({{"/updates", {{"status", 200}, {"body", manifest("1.0.38", signature).dump()}}},
                        {"/pkg", {{"file", script.string()}}}});
    auto c = config();
    c->product_name = product;
    c->install_step = step;
    auto offered = UpdateFacility(c).check();
    ASSERT_TRUE(offered.has_value() && offered->has_value());
    auto installed = download_and_install(**offered, nullptr, nullptr);
    if (other_key) {
      EXPECT_FALSE(installed.has_value());
      EXPECT_TRUE(ended.empty());
      EXPECT_EQ(stops, 0);
      // Nothing was written for a package that did not verify.
      bool any_folder = false;
      for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
        any_folder |= entry.path().filename().string().starts_with(product);
      EXPECT_FALSE(any_folder);
      continue;
    }
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(ended, std::vector<int>{0});
    EXPECT_EQ(stops, 1);
  }
  // The installer's shell makes the file before it writes the line: wait for the line.
  for (int i = 0; i < 500 && testing::read_file(marker).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The installer gets --update, then --args followed by the configured arguments.
  EXPECT_EQ(testing::read_file(marker), "--update|--args|--minimized|");
  EXPECT_FALSE(std::filesystem::exists(marker.string() + ".other"));

  // The installer stays behind in a folder named after the product, as product-1.0.38-installer
  // with owner-only rights 0700; the test removes that folder itself.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    if (!entry.path().filename().string().starts_with(product)) continue;
    const auto installer = entry.path() / (product + "-1.0.38-installer");
    EXPECT_TRUE(std::filesystem::exists(installer));
    struct stat info {};
    ASSERT_EQ(::stat(installer.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::filesystem::remove_all(entry.path());
  }
}
#endif

}  // namespace
}  // namespace kelnir::updater
