// The update routines in a running application on the headless back end:
// page commands, the manual check's boxes and log lines, the background loop.
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "updater/background_check.hpp"
#include "updater/manual_check.hpp"
#include "updater/update_status.hpp"
#include "updater/updater_plugin.hpp"

namespace kelnir::updater {
namespace {

using nlohmann::json;
using testing::fixtures;

// Each test builds an application on the headless back end against a local UpdateServer.
// install_step_ records packages instead of installing them, and app_ is reset before the temp
// folder is removed, so nothing still uses it.
class Routines : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::make_temp_dir("kelnir-routines"); }
  void TearDown() override {
    app_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A null version leaves the app without one, and with_settings false leaves it without
  // endpoints. Calling start again replaces app_, ending the earlier application. The Linux x86_64
  // facts make the manifest's "linux-x86_64" entry the one used.
  testing::UpdaterApp& start(std::optional<std::string> version = "1.0.37", bool with_settings = true) {
    testing::UpdaterApp::Options options;
    if (with_settings)
      options.updater_settings = testing::settings_for(server_.url("/updates"), fixtures().pubkey_base64);
    options.version = std::move(version);
    options.updater.ca_file = fixtures().ca_file;
    options.updater.platform = PlatformFacts{"linux", "x86_64", std::nullopt};
    // The factory captures its own copy of the shared pointer, so every install step it returns is
    // the same recorder the test inspects.
    auto step = install_step_;
    options.updater.make_install_step = [step](const shell::AppHandle&) { return step; };
    // A factory set by the test replaces the recording one; it must be set before start().
    if (make_step_) options.updater.make_install_step = make_step_;
    options.runtime = runtime_;
    app_ = std::make_unique<testing::UpdaterApp>(std::move(options));
    return *app_;
  }

  // Serves a 10000-byte package for 1.0.38, signed with the test key or another.
  void offer_update(std::optional<std::string> notes = "Bug fixes", bool other_key = false) {
    const auto file = dir_ / "package.bin";
    // 10000 bytes served in 4096-byte chunks give progress at 4096, 8192 and 10000.
    testing::write_file(file, std::string(10000, 'k'));
    const auto signature = testing::sign(file, false, other_key);
    json manifest = {{"version", "1.0.38"},
                     {"platforms", {{"linux-x86_64", {{"url", server_.url("/pkg")}, {"signature", signature}}}}}};
    // With null notes the manifest has no "notes" key at all, which is different from empty notes.
    if (notes) manifest["notes"] = *notes;
    server_.set_routes({{"/updates", {{"status", 200}, {"body", manifest.dump()}}},
                        {"/pkg", {{"file", file.string()}, {"chunk", 4096}}}});
  }
  // A 204 answer to the manifest request means no update.
  void no_update() { server_.set_routes({{"/updates", {{"status", 204}}}}); }

  std::vector<std::string> updater_lines() const { return log_.lines(); }
  // stop_sidecar ran: the state refuses to start another server.
  bool sidecar_stopped() {
    // start_and_store_child is called with a factory that only records being called. After
    // stop_sidecar the state refuses without calling it, so true means it was refused and never
    // asked.
    bool started = false;
    auto result = app_->sidecar_state()->start_and_store_child([&started]() -> shell::Result<sidecar::SharedChild> {
      started = true;
      return shell::fail("not in tests");
    });
    return !started && !result.has_value();
  }
  std::size_t package_requests() const {
    std::size_t n = 0;
    // Package downloads are the requests whose recorded line starts with the package path.
    for (const auto& line : server_.requests()) n += line.starts_with("/pkg");
    return n;
  }

  std::filesystem::path dir_;
  testing::UpdateServer server_;
  testing::LogCapture log_;
  std::shared_ptr<testing::RecordingInstallStep> install_step_ = std::make_shared<testing::RecordingInstallStep>();
  std::optional<shell::AsyncRuntime::Options> runtime_;                             // set before start()
  std::function<std::shared_ptr<InstallStep>(const shell::AppHandle&)> make_step_;  // set before start()
  std::unique_ptr<testing::UpdaterApp> app_;
};

// The endpoint is checked while the plugin starts, so run itself fails and no window is ever
// created.
TEST(UpdaterStart, RefusesAnEndpointThatIsNotHttps) {
  auto backend = std::make_shared<shell::headless::HeadlessBackend>();
  shell::AppBuilder builder;
  builder.backend(shell::headless::shared_backend(backend)).plugin(std::make_shared<UpdaterPlugin>());
  shell::AppContext context;
  context.identity.product_name = "Kelnir Ostrel";
  context.identity.identifier = "com.kelnir.updater-test";
  context.plugin_settings["updater"] = testing::settings_for("http://updates.example/updates", "a2V5");
  auto result = builder.run(std::move(context));
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().text().find("The configured updater endpoint must use a secure protocol like `https`."),
            std::string::npos)
      << result.error();
  EXPECT_TRUE(backend->window_labels().empty());  // the program never got to its window
}

TEST(UpdateStatusRecord, WritesFourKeysInOrder) {
  EXPECT_EQ(serialize_update_status(UpdateStatus{false, "1.0.37", std::nullopt, std::nullopt}),
            R"({"available":false,"current_version":"1.0.37","version":null,"body":null})");
  EXPECT_EQ(
      serialize_update_status(UpdateStatus{true, "unknown", "1.0.38", "Fixes:\n- \"quotes\" \\ and \x01 \xc3\xa9"}),
      R"({"available":true,"current_version":"unknown","version":"1.0.38","body":"Fixes:\n- \"quotes\" \\ and \u0001 )"
      "\xc3\xa9\"}");
  // Notes that are not UTF-8 still give an answer.
  EXPECT_EQ(serialize_update_status(UpdateStatus{true, "1.0.37", "1.0.38", std::string("a\xff")}),
            "{\"available\":true,\"current_version\":\"1.0.37\",\"version\":\"1.0.38\",\"body\":\"a\xef\xbf\xbd\"}");
  EXPECT_EQ(update_notification_body("1.2.3"),
            "Version 1.2.3 is ready to install. Open Settings or the tray menu to update.");
  // Without a version, "a new version" is put in the version's place, after "Version".
  EXPECT_EQ(update_notification_body(std::nullopt),
            "Version a new version is ready to install. Open Settings or the tray menu to update.");
}

// Every call to the status command fetches the manifest again: three calls, three requests, and
// none for the package.
TEST_F(Routines, StatusCommandAnswersTheRecordOrTheFacilityText) {
  auto& app = start();
  no_update();
  auto none = app.call("get_update_status");
  ASSERT_TRUE(none && none->has_value());
  EXPECT_EQ((*none)->dump(), R"({"available":false,"current_version":"1.0.37","version":null,"body":null})");

  offer_update(std::nullopt);
  auto offered = app.call("get_update_status");
  ASSERT_TRUE(offered && offered->has_value());
  EXPECT_EQ((*offered)->dump(), R"({"available":true,"current_version":"1.0.37","version":"1.0.38","body":null})");

  server_.set_routes({{"/updates", {{"status", 500}}}});
  auto failed = app.call("get_update_status");
  ASSERT_TRUE(failed && !failed->has_value());
  EXPECT_EQ(failed->error(), "Could not fetch a valid release JSON from the remote");
  EXPECT_EQ(server_.requests().size(), 3u);  // nothing cached: one check per call
  EXPECT_EQ(package_requests(), 0u);
}

TEST_F(Routines, WithoutVersionOrEndpointsTheStatusSaysSo) {
  {
    auto& app = start(std::nullopt);
    no_update();
    auto unknown = app.call("get_update_status");
    ASSERT_TRUE(unknown && unknown->has_value());
    // With no version the status still answers, naming the current version "unknown".
    EXPECT_EQ((*unknown)->at("current_version"), "unknown");
  }
  auto& app = start("1.0.37", false);
  // Without settings, the status and install commands both answer with the same facility text.
  for (const char* command : {"get_update_status", "install_available_update"}) {
    auto answer = app.call(command);
    ASSERT_TRUE(answer && !answer->has_value()) << command;
    EXPECT_EQ(answer->error(), "Updater unavailable: Updater does not have any endpoints set.") << command;
  }
}

TEST_F(Routines, InstallCommandRefusesWithoutUpdateOrVerifiedPackage) {
  auto& app = start();
  no_update();
  auto none = app.call("install_available_update");
  ASSERT_TRUE(none && !none->has_value());
  EXPECT_EQ(none->error(), "No update is currently available.");

  // The package is signed with another key, so verification refuses it before the install step:
  // nothing is recorded, nothing restarts and the server stays up.
  offer_update("Fixes", true);
  auto refused = app.call("install_available_update");
  ASSERT_TRUE(refused && !refused->has_value());
  EXPECT_EQ(refused->error(), "The signature was created with a different key than the one provided");
  EXPECT_TRUE(install_step_->packages.empty());
  EXPECT_EQ(app.launcher().launches.load(), 0);
  EXPECT_FALSE(sidecar_stopped());       // the local server keeps running
  EXPECT_TRUE(updater_lines().empty());  // the page commands write no log line
}

TEST_F(Routines, InstallCommandInstallsThenRestarts) {
  auto& app = start();
  offer_update();
  // Asked from the main window at the page's origin, as the page itself would ask. The app ends
  // with code 0, and the launcher starts it again exactly once.
  auto pending =
      app.backend().invoke_from("main", "http://127.0.0.1:50872/login", "install_available_update", json::object());
  EXPECT_EQ(app.wait_for_end(), 0);
  EXPECT_EQ(install_step_->packages.size(), 1u);
  EXPECT_TRUE(sidecar_stopped());
  EXPECT_EQ(app.launcher().launches.load(), 1);
}

#ifndef _WIN32
// The program's own install step on Linux: the verified installer starts,
// the local server is stopped and the program ends with code 0, unanswered.
TEST_F(Routines, DefaultInstallStepStartsTheInstallerAndEndsTheProgram) {
  const auto marker = dir_ / "installer-ran";
  const auto script = dir_ / "installer.sh";
  // The script writes each argument followed by "|" into the marker, so the marker shows exactly
  // what the installer was started with.
  testing::write_file(script, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + marker.string() + "'\n");
  const auto signature = testing::sign(script);
  json manifest = {{"version", "1.0.38"},
                   {"platforms", {{"linux-x86_64", {{"url", server_.url("/pkg")}, {"signature", signature}}}}}};
  server_.set_routes(
      {{"/updates", {{"status", 200}, {"body", manifest.dump()}}}, {"/pkg", {{"file", script.string()}}}});

  testing::UpdaterApp::Options options;
  options.updater_settings = testing::settings_for(server_.url("/updates"), fixtures().pubkey_base64);
  // A product name unique to this process makes its temporary folders easy to find and remove
  // afterwards.
  options.product_name = "kelnir-updater-default-" + std::to_string(::getpid());
  options.updater.ca_file = fixtures().ca_file;
  options.updater.platform = PlatformFacts{"linux", "x86_64", std::nullopt};
  app_ = std::make_unique<testing::UpdaterApp>(std::move(options));

  auto pending =
      app_->backend().invoke_from("main", "http://127.0.0.1:50872/login", "install_available_update", json::object());
  EXPECT_EQ(app_->wait_for_end(), 0);
  EXPECT_TRUE(sidecar_stopped());
  EXPECT_EQ(app_->launcher().launches.load(), 0);  // the installer, not the program, starts the new version
  // No answer: the page is going away with the program (a request let go
  // unanswered is no answer either).
  if (pending.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready) {
    // A ready future whose get throws future_error means the promise was dropped: the request was
    // let go unanswered.
    EXPECT_THROW(pending.get(), std::future_error) << "the page got an answer";
  }
  // Waits up to five seconds for the script to write its marker.
  for (int i = 0; i < 500 && testing::read_file(marker).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string expected = "--update|--args|";  // then the program's own arguments
  const auto command = shell::current_process_command();
  ASSERT_TRUE(command.has_value());
  for (const auto& argument : command->arguments) expected += argument + "|";
  EXPECT_EQ(testing::read_file(marker), expected);
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
    if (entry.path().filename().string().starts_with("kelnir-updater-default-" + std::to_string(::getpid())))
      std::filesystem::remove_all(entry.path());
}

// An installer that cannot start leaves the program as it was: the local
// server keeps running, the program does not end, and the page hears why.
TEST_F(Routines, InstallerThatCannotStartKeepsTheServerRunning) {
  struct Case {
    const char* name;
    std::string package;
    const char* error;
  };
  // Plain text cannot be executed (error 8), and a shebang naming a missing interpreter fails as a
  // missing file (error 2). The exec error's own text is what the page receives.
  const Case cases[] = {
      {"not a program", "this is a signed text, not a program\n", "Exec format error (os error 8)"},
      {"missing interpreter", "#!/nonexistent/kelnir-interpreter\n", "No such file or directory (os error 2)"},
  };
  const std::string product = "kelnir-updater-failing-" + std::to_string(::getpid());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto package = dir_ / "installer.bin";
    testing::write_file(package, c.package);
    json manifest = {
        {"version", "1.0.38"},
        {"platforms", {{"linux-x86_64", {{"url", server_.url("/pkg")}, {"signature", testing::sign(package)}}}}}};
    server_.set_routes(
        {{"/updates", {{"status", 200}, {"body", manifest.dump()}}}, {"/pkg", {{"file", package.string()}}}});

    testing::UpdaterApp::Options options;
    options.updater_settings = testing::settings_for(server_.url("/updates"), fixtures().pubkey_base64);
    options.product_name = product;
    options.updater.ca_file = fixtures().ca_file;
    options.updater.platform = PlatformFacts{"linux", "x86_64", std::nullopt};
    app_ = std::make_unique<testing::UpdaterApp>(std::move(options));
    // A stand-in local server the failed install must leave alone.
    auto server = app_->sidecar_state()->start_and_store_child([]() -> shell::Result<sidecar::SharedChild> {
      // A sleeping child stands in for the local server, so the test can see whether the failed
      // install stopped it.
      auto child = sidecar::start_shared_child(sidecar::ProcessSpec{"sleep", {"60"}, {}, {}, -1, -1});
      if (!child) return shell::fail(child.error().message);
      return *child;
    });
    ASSERT_TRUE(server.has_value()) << server.error();

    auto answer = app_->call("install_available_update");
    ASSERT_TRUE(answer && !answer->has_value());
    EXPECT_EQ(answer->error(), c.error);
    EXPECT_EQ(app_->wait_for_end(std::chrono::milliseconds(300)), std::nullopt) << "the program ended";
    // try_wait gives no exit status while the child is still running.
    auto still_running = (*server)->try_wait();
    ASSERT_TRUE(still_running.has_value());
    EXPECT_EQ(*still_running, std::nullopt) << "the local server was stopped";
    EXPECT_FALSE(sidecar_stopped());
    // The failed install must remove its temporary folder, whose name starts with the product
    // name.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(product)) << "left behind: " << entry.path();
    // The app is ended before the next case, which builds a new one.
    app_.reset();
  }
}
#endif

TEST_F(Routines, ManualCheckUpToDateShowsInfoBoxAndAnswersNull) {
  auto& app = start();
  no_update();
  auto answer = app.call("check_for_updates");
  ASSERT_TRUE(answer && answer->has_value());
  EXPECT_TRUE((*answer)->is_null());
  // The command answers null before the user sees anything; the info box is waited for separately.
  auto dialogs = app.wait_for_dialogs(1);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, "Kelnir Ostrel is up to date");
  EXPECT_EQ(dialogs[0].message, "You're running the latest version (v1.0.37).");
  EXPECT_EQ(dialogs[0].kind, shell::DialogKind::info);
  EXPECT_EQ(dialogs[0].buttons, shell::DialogButtons::ok);
  EXPECT_EQ(updater_lines(), (std::vector<std::string>{"INFO Manual update check started (current version: 1.0.37)",
                                                       "INFO No update available (current: 1.0.37)"}));

  // quiet: the line, but no box
  run_manual_update_check(app.app(), true);
  EXPECT_EQ(updater_lines().size(), 4u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(app.backend().dialogs().size(), 1u);
}

TEST_F(Routines, ManualCheckFailuresShowErrorBoxes) {
  {
    auto& app = start("1.0.37", false);
    // Without endpoints there is one error box with the facility text and a single ERROR line,
    // with no "started" line before it.
    run_manual_update_check(app.app(), false);
    auto dialogs = app.wait_for_dialogs(1);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Update check failed");
    EXPECT_EQ(dialogs[0].message, "Updater unavailable: Updater does not have any endpoints set.");
    EXPECT_EQ(dialogs[0].kind, shell::DialogKind::error);
    EXPECT_EQ(updater_lines(),
              std::vector<std::string>{"ERROR Updater unavailable: Updater does not have any endpoints set."});
  }
  auto& app = start();
  // A 404 for the manifest is wrapped in the longer message telling the user to check the
  // connection.
  server_.set_routes({{"/updates", {{"status", 404}}}});
  run_manual_update_check(app.app(), false);
  auto dialogs = app.wait_for_dialogs(1);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, "Update check failed");
  EXPECT_EQ(dialogs[0].message,
            "Could not check for updates.\n\nCould not fetch a valid release JSON from the remote\n\nMake sure you're "
            "connected to the internet and try again.");
  EXPECT_EQ(updater_lines().back(), "ERROR Update check failed: Could not fetch a valid release JSON from the remote");
}

TEST_F(Routines, ManualCheckPromptDeclinedDownloadsNothing) {
  auto& app = start();
  // Every box is answered as "Cancel", so the update is declined and nothing is downloaded.
  app.backend().answer_dialogs_with(false);
  offer_update(std::nullopt);
  auto answer = app.call("check_for_updates");
  ASSERT_TRUE(answer && answer->has_value());
  auto dialogs = app.backend().dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, "Update available");
  EXPECT_EQ(dialogs[0].message,
            "A new version of Kelnir Ostrel is available.\n\nCurrent: v1.0.37\nNew: v1.0.38\n\nRelease notes:\nNo "
            "release notes provided.\n\nInstall now? The app will restart automatically once the update is applied.");
  EXPECT_EQ(dialogs[0].kind, shell::DialogKind::info);
  EXPECT_EQ(dialogs[0].buttons, shell::DialogButtons::ok_cancel);
  EXPECT_EQ(updater_lines(), (std::vector<std::string>{"INFO Manual update check started (current version: 1.0.37)",
                                                       "INFO Update available: 1.0.37 -> 1.0.38",
                                                       "INFO User declined update to 1.0.38"}));
  EXPECT_EQ(package_requests(), 0u);

  // A box that cannot be shown counts as "Later".
  app.backend().answer_dialogs_with(shell::fail("no display"));
  run_manual_update_check(app.app(), false);
  EXPECT_EQ(updater_lines().back(), "INFO User declined update to 1.0.38");
  EXPECT_EQ(package_requests(), 0u);
}

TEST(ShownReleaseNotes, LongNotesAreCutToAReadableLength) {
  std::string many_lines;
  for (int i = 1; i <= 100; ++i) many_lines += "line " + std::to_string(i) + "\n";
  std::string thirty_lines;
  for (int i = 1; i <= 30; ++i) thirty_lines += "line " + std::to_string(i) + (i < 30 ? "\n" : "");
  // "é" is two bytes; the 2000-byte cut would fall inside the 1000th.
  const std::string accents = "x" + [] {
    std::string s;
    for (int i = 0; i < 1500; ++i) s += "\xC3\xA9";
    return s;
  }();
  struct Case {
    const char* name;
    std::string notes;
    std::string shown;
  };
  // The limits are 2000 bytes and 30 lines, whichever comes first, with "…" appended when anything
  // is cut. 100 short lines keep their first 30 without the newline after the 30th, and a 50 MiB
  // line keeps 2000 bytes.
  const Case cases[] = {
      {"short notes stay", "Bug fixes\nFaster start", "Bug fixes\nFaster start"},
      {"exactly the byte limit stays", std::string(2000, 'a'), std::string(2000, 'a')},
      {"one long line", std::string(50 * 1024 * 1024, 'a'), std::string(2000, 'a') + "\u2026"},
      {"many short lines", many_lines, thirty_lines + "\u2026"},
      {"cut on a character boundary", accents, accents.substr(0, 1999) + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_release_notes(c.notes), c.shown) << c.name;
}

TEST_F(Routines, ManualCheckPromptShowsLongNotesCut) {
  auto& app = start();
  app.backend().answer_dialogs_with(false);
  // 900 KiB of notes make the manifest large but still readable; only the box's copy is cut.
  offer_update(std::string(900 * 1024, 'n'));  // a large manifest, still under the cap
  auto answer = app.call("check_for_updates");
  ASSERT_TRUE(answer && answer->has_value());
  auto dialogs = app.backend().dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_NE(dialogs[0].message.find("Release notes:\n" + std::string(2000, 'n') + "\u2026\n\nInstall now?"),
            std::string::npos);
  // 2000 bytes of notes plus the fixed text stay below 2300 bytes.
  EXPECT_LT(dialogs[0].message.size(), 2300u);
}

// Calls are independent: a flood of checks, each asking the user, far more
// than the blocking pool has threads, are all answered.
//
// Under Wine the pool has a single thread. Wine's TLS (secur32's schannel, as
// of Wine 8.0) keeps its table of credential and context handles without a
// lock: connections opened and closed on several threads at once can end up
// sharing a context, and WinHTTP's handshake then asserts
// ("in_bufs[1].cbBuffer < read_buf_size", winhttp/net.c) or faults, and the
// test hangs. One thread makes one connection at a time, and the flood still
// outnumbers the pool: a prompt that held its thread would stall every later
// check.
TEST_F(Routines, ConcurrentChecksWithPromptsAreAllAnswered) {
  if (testing::under_wine()) runtime_ = shell::AsyncRuntime::Options{.max_blocking_threads = 1};
  auto& app = start();
  app.backend().answer_dialogs_with(false);
  offer_update();
  // 200 checks, each opening a prompt answered "Later". Unready answers are skipped rather than
  // awaited, so the count shows how many were lost.
  constexpr int kCalls = 200;
  std::vector<std::future<shell::InvokeResolver::Answer>> answers;
  for (int i = 0; i < kCalls; ++i)
    answers.push_back(
        app.backend().invoke_from("main", "http://127.0.0.1:50872/login", "check_for_updates", json::object()));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  int answered = 0;
  for (auto& answer : answers) {
    if (answer.wait_until(deadline) != std::future_status::ready) continue;
    auto value = answer.get();
    EXPECT_TRUE(value.has_value());
    ++answered;
  }
  EXPECT_EQ(answered, kCalls);
  // One prompt per call: no call was merged with another or dropped before asking.
  EXPECT_EQ(app.backend().dialogs().size(), static_cast<std::size_t>(kCalls));
  EXPECT_EQ(package_requests(), 0u);  // every prompt said "Later"
}

TEST_F(Routines, ManualCheckRefusesAPackageThatDoesNotVerify) {
  auto& app = start();
  // Empty notes are shown as empty, not as "No release notes provided". The package is signed with
  // another key, so the accepted prompt leads to a download that fails verification.
  offer_update("", true);
  auto answer = app.call("check_for_updates");
  ASSERT_TRUE(answer && answer->has_value());
  auto dialogs = app.wait_for_dialogs(2);
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_NE(dialogs[0].message.find("Release notes:\n\n\nInstall now?"), std::string::npos);  // empty notes stay empty
  EXPECT_EQ(dialogs[1].title, "Update failed");
  EXPECT_EQ(dialogs[1].message,
            "The update to v1.0.38 could not be installed.\n\nThe signature was created with a different key than the "
            "one provided\n\nThe current version is still running.");
  EXPECT_EQ(dialogs[1].kind, shell::DialogKind::error);
  const auto lines = updater_lines();
  ASSERT_GE(lines.size(), 2u);
  // The failure is logged after the download completes, and the second box says the current
  // version still runs.
  EXPECT_EQ(lines[lines.size() - 2], "INFO Update download complete; installing...");
  EXPECT_EQ(lines.back(),
            "ERROR Update install failed: The signature was created with a different key than the one provided");
  EXPECT_TRUE(install_step_->packages.empty());
  EXPECT_EQ(app.launcher().launches.load(), 0);
}

TEST_F(Routines, ManualCheckInstallsAndRestarts) {
  auto& app = start();
  offer_update();
  run_manual_update_check(app.app(), false);
  EXPECT_EQ(app.wait_for_end(), 0);
  EXPECT_EQ(app.launcher().launches.load(), 1);
  EXPECT_TRUE(sidecar_stopped());
  ASSERT_EQ(install_step_->packages.size(), 1u);
  std::vector<std::string> tail;
  // The start and "available" lines are filtered out, leaving the download progress, the install
  // and the restart lines in order.
  for (const auto& line : updater_lines())
    if (!line.starts_with("INFO Manual") && !line.starts_with("INFO Update available")) tail.push_back(line);
  EXPECT_EQ(tail, (std::vector<std::string>{"DEBUG Update download progress: 4096 / 10000 bytes",
                                            "DEBUG Update download progress: 8192 / 10000 bytes",
                                            "DEBUG Update download progress: 10000 / 10000 bytes",
                                            "INFO Update download complete; installing...",
                                            "INFO Update installed; preparing to restart app", "INFO Restarting app"}));
}

// An installer that takes over ends the program, as the real install steps
// do through end_program. The thread that ran the install then goes no
// further and lets the runtime end: it returns, nothing restarts.
TEST_F(Routines, AnInstallThatEndsTheProgramLetsTheRuntimeEndWithoutARestart) {
  // Records the package, then ends the program the way the real steps do, and reports success.
  struct EndingStep final : InstallStep {
    EndingStep(std::shared_ptr<testing::RecordingInstallStep> recording, shell::AppHandle handle)
        : record(std::move(recording)), app(std::move(handle)) {}
    shell::Status install(const std::filesystem::path& package, const InstallRequest& request) override {
      if (auto recorded = record->install(package, request); !recorded) return recorded;
      end_program(app, 0);
      return {};
    }
    std::shared_ptr<testing::RecordingInstallStep> record;
    shell::AppHandle app;
  };
  make_step_ = [step = install_step_](const shell::AppHandle& app) { return std::make_shared<EndingStep>(step, app); };
  auto& app = start();
  offer_update();
  auto returned = std::make_shared<std::promise<shell::Status>>();
  auto outcome = returned->get_future();
  // The install runs on the blocking pool. The promise shows its thread returned once the program
  // ended, and no launch shows nothing restarted.
  app.app().runtime().spawn_blocking(
      [handle = app.app(), returned]() mutable { returned->set_value(install_available_update(handle)); });
  EXPECT_EQ(app.wait_for_end(), 0);
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "the install's thread never returned";
  EXPECT_TRUE(outcome.get().has_value());
  EXPECT_EQ(install_step_->packages.size(), 1u);
  EXPECT_EQ(app.launcher().launches.load(), 0);
}

TEST_F(Routines, BackgroundLoopNotifiesEachCycleAndLogsFailures) {
  auto& app = start();
  offer_update();
  // Short timings make the loop go round several times within seconds.
  background_update_start(app.app(), BackgroundTimings{std::chrono::milliseconds(50), std::chrono::milliseconds(150)});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (app.backend().notifications().size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto notes = app.backend().notifications();
  // Each cycle that finds the update sends a notification, and no box is ever opened.
  ASSERT_GE(notes.size(), 2u);
  EXPECT_EQ(notes[0].title, "Kelnir update available");
  EXPECT_EQ(notes[0].body, "Version 1.0.38 is ready to install. Open Settings or the tray menu to update.");
  EXPECT_TRUE(app.backend().dialogs().empty());

  // A failing manifest logs a warning and the loop goes on; a later 204 logs that no newer version
  // was found.
  server_.set_routes({{"/updates", {{"status", 500}}}});
  EXPECT_TRUE(
      log_.wait_for("WARN Background update check failed: Could not fetch a valid release JSON from the remote"));
  no_update();
  EXPECT_TRUE(log_.wait_for("DEBUG Desktop update check found no newer version"));
  EXPECT_EQ(package_requests(), 0u);  // the background check never downloads
  EXPECT_TRUE(app.backend().dialogs().empty());
}

// The tray's check waits on the network and on its "Update available" box,
// the background check on the network: with as many of them as the runtime
// has workers, timers and short tasks still run, and the daily loop goes on.
TEST_F(Routines, ChecksWaitingOnBoxesLeaveTheWorkersToTimersAndTasks) {
  // Two workers and two prompts held open: if a waiting check took a worker, the timer, the
  // spawned task and the loop's notifications would stall.
  runtime_ = shell::AsyncRuntime::Options{.worker_threads = 2};
  auto& app = start();
  app.backend().answer_dialogs_with(false);
  app.backend().hold_dialogs(true);
  offer_update();
  start_tray_update_check(app.app());
  start_tray_update_check(app.app());
  ASSERT_EQ(app.wait_for_dialogs(2).size(), 2u) << "the two prompts never opened";
  background_update_start(app.app(), BackgroundTimings{std::chrono::milliseconds(50), std::chrono::milliseconds(150)});

  auto fired = std::make_shared<std::promise<void>>();
  app.app().runtime().after(std::chrono::milliseconds(20), [fired] { fired->set_value(); });
  EXPECT_EQ(fired->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "a timer did not fire while the boxes were open";
  auto ran = std::make_shared<std::promise<void>>();
  app.app().runtime().spawn([ran] { ran->set_value(); });
  EXPECT_EQ(ran->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "a short task did not run while the boxes were open";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (app.backend().notifications().size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(app.backend().notifications().size(), 2u) << "the daily loop stopped while the boxes were open";

  // Releases both held prompts with their "Later" answer, so no package is fetched.
  app.backend().hold_dialogs(false);  // both prompts answered "Later"
  EXPECT_EQ(package_requests(), 0u);
}

}  // namespace
}  // namespace kelnir::updater

namespace kelnir::updater {
namespace {

// The page drives an update through the facility: check, download with
// progress events, install; only a package whose signature verified reaches
// the install step.
TEST_F(Routines, PageChecksDownloadsAndInstallsOnlyAVerifiedPackage) {
  // Operations go through the "updater:" commands. A call that gets no answer at all becomes an
  // error, so the checks below fail instead of reading an empty answer.
  auto page_call = [&](const std::string& operation) {
    auto answer = app_->call("updater:" + operation);
    EXPECT_TRUE(answer.has_value()) << operation << " got no answer";
    return answer ? *answer : shell::InvokeResolver::Answer(std::unexpected("no answer"));
  };
  auto& app = start();
  no_update();
  auto none = page_call("check");
  ASSERT_TRUE(none) << none.error();
  // With no update, the check answers null, and installing before any download is refused.
  EXPECT_EQ(*none, nullptr);
  auto early = page_call("install");
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), "No verified update is downloaded: download it first");

  offer_update("Bug fixes");
  auto offered = page_call("check");
  ASSERT_TRUE(offered) << offered.error();
  // The page's record uses camelCase keys; date is null because the manifest has no pub_date.
  EXPECT_EQ(offered->dump(), R"({"version":"1.0.38","currentVersion":"1.0.37","date":null,"notes":"Bug fixes"})");
  auto downloaded = page_call("download");
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_TRUE(install_step_->packages.empty());
  // Events reach the page through the main loop, possibly after the answer.
  auto events = app.backend().window("main")->state().events;
  // Polls for up to ten seconds until the last progress event reports all 10000 bytes.
  for (int i = 0; i < 1000 && (events.empty() || events.back().second["received"] != 10000); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    events = app.backend().window("main")->state().events;
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, kDownloadProgressEvent);
  EXPECT_EQ(events.back().second.dump(), R"({"received":10000,"total":10000})");
  auto installed = page_call("install");
  ASSERT_TRUE(installed) << installed.error();
  ASSERT_EQ(install_step_->packages.size(), 1u);
  EXPECT_EQ(install_step_->packages[0].size(), 10000u);
  // A second install is refused, because the first one used up the verified download.
  EXPECT_FALSE(page_call("install")) << "a download is installed once";

  // A package signed with another key is downloaded but never installed.
  offer_update("Bug fixes", /*other_key=*/true);
  ASSERT_TRUE(page_call("check"));
  auto tampered = page_call("download-and-install");
  ASSERT_FALSE(tampered);
  EXPECT_NE(tampered.error().find("signature"), std::string::npos) << tampered.error();
  EXPECT_FALSE(page_call("install"));
  EXPECT_EQ(install_step_->packages.size(), 1u);

  // Signed with the right key but altered on the server after signing.
  offer_update("Bug fixes");
  ASSERT_TRUE(page_call("check"));
  // The file is overwritten after offer_update signed its "k" contents, so the served bytes no
  // longer match the signature.
  testing::write_file(dir_ / "package.bin", std::string(10000, 'x'));
  auto altered = page_call("download-and-install");
  ASSERT_FALSE(altered);
  EXPECT_EQ(install_step_->packages.size(), 1u);

  // Putting back the signed contents lets the combined download and install succeed, the second
  // package installed.
  testing::write_file(dir_ / "package.bin", std::string(10000, 'k'));
  auto both = page_call("download-and-install");
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(install_step_->packages.size(), 2u);
}

}  // namespace
}  // namespace kelnir::updater
