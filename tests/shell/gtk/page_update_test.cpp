// The page drives an update in the real window under the program's own
// permission table: check, download with progress events, install; against a
// loopback HTTPS server with a throwaway CA and minisign keys. A package that
// does not match its signature is never installed.
#ifdef SHELL_GTK_TEST_WITH_UPDATE_SERVER
#include <gtest/gtest.h>

#include <cstdlib>

#include "../../updater/test_support.hpp"
#include "config/app_context.hpp"
#include "config/embedded_assets.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "support.hpp"
#include "updater/updater_plugin.hpp"

namespace {

namespace ut = kelnir::updater::testing;
using namespace std::chrono_literals;

constexpr std::size_t kPackageSize = 200000;  // a few progress events of 64 KiB

// Parses an answer as JSON; text that is not JSON (parse without exceptions yields a discarded
// value) is kept as a JSON string, so it can still be compared and printed.
nlohmann::json value_of(const std::string& json_text) {
  auto value = nlohmann::json::parse(json_text, nullptr, false);
  return value.is_discarded() ? nlohmann::json(json_text) : value;
}

// Runs `updater:<operation>` in the page with empty arguments and wraps the outcome as `{ok:
// result}` or `{err: message}`, so a success and a rejection both come back as comparable JSON.
nlohmann::json call(WebKitWebView* view, const std::string& operation) {
  return value_of(test_support::eval_js(view, "try { return {ok: await window.__KELNIR__.invoke('updater:" + operation +
                                                  "', {})}; } catch (e) { return {err: String(e)}; }"));
}

TEST(PageDrivenUpdate, RealWindowInstallsOnlyAVerifiedPackage) {
  // Loopback only: no proxy from the environment may carry the requests.
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  const auto dir = ut::make_temp_dir("kelnir-page-update");
  const auto package = dir / "package.bin";
  ut::UpdateServer updates;
  // Serves version 99.0.0, signed with the test key, or altered after signing.
  auto offer = [&](bool altered) {
    ut::write_file(package, std::string(kPackageSize, 'k'));
    const auto signature = ut::sign(package);
    // The signature is taken over the 'k' bytes before they are overwritten with 'x' bytes of the
    // same size, so an altered offer keeps a valid-looking signature for content it no longer
    // serves.
    if (altered) ut::write_file(package, std::string(kPackageSize, 'x'));
    const nlohmann::json manifest = {
        {"version", "99.0.0"},
        {"notes", "Bug fixes"},
        {"platforms", {{"linux-x86_64", {{"url", updates.url("/pkg")}, {"signature", signature}}}}}};
    // Routes are replaced on each offer, so the second check sees the altered package under the
    // same URLs.
    updates.set_routes({{"/updates", {{"status", 200}, {"body", manifest.dump()}}},
                        {"/pkg", {{"file", package.string()}, {"chunk", 16384}}}});
  };

  auto context = kelnir::config::create_app_context(kelnir::config::embedded_assets());
  ASSERT_TRUE(context.has_value()) << context.error();
  // The updater reads its manifest URL and the fixture public key from these plugin settings.
  context->plugin_settings["updater"] = ut::settings_for(updates.url("/updates"), ut::fixtures().pubkey_base64);
  const auto current = shell::app_version_text(*context);
  // The same shared step is handed out by `make_install_step`, so the test can read its `packages`
  // and `requests` under `mutex` after the run.
  auto step = std::make_shared<ut::RecordingInstallStep>();
  kelnir::updater::UpdaterOptions options;
  options.ca_file = ut::fixtures().ca_file;
  // Fixed to linux and x86_64 to match the manifest's only platform key.
  options.platform = kelnir::updater::PlatformFacts{"linux", "x86_64", std::nullopt};
  options.make_install_step = [step](const shell::AppHandle&) { return step; };

  test_support::HttpServer pages("127.0.0.1");
  pages.add("/page.html", "<!doctype html><title>update</title><p>page</p>");
  shell::AppBuilder builder;
  builder.backend(shell::gtk::make_gtk_backend());
  builder.plugin(std::make_shared<kelnir::updater::UpdaterPlugin>(options));
  nlohmann::json checked, downloaded, progress, installed, tampered, after_tampered;
  std::size_t installs_after_first = 0;
  builder.setup([&](shell::AppHandle& app) -> shell::Status {
    // The page work is posted to the backend, so it runs from the loop after setup returns; `app`
    // is copied into the task.
    app.backend().post([&, app]() mutable {
      auto main = app.get_window("main");
      WebKitWebView* view = shell::gtk::native_web_view("main");
      const auto url = pages.url("/page.html");
      // Origins are admitted before navigating; the wait below then confirms the loopback page got
      // `window.__KELNIR__`.
      app.admit_page_origins({pages.origin()});
      // If navigation fails, the waits are skipped and the later calls fail their expectations
      // instead of hanging here.
      if (main->navigate(url)) {
        test_support::wait_until([&] { return !webkit_web_view_is_loading(view) && main->url() == url; });
        test_support::wait_until(
            [&] { return test_support::eval_js(view, "return typeof window.__KELNIR__;") == "\"object\""; });
      }
      test_support::eval_js(view,
                            "window.__progress = [];"
                            "window.__KELNIR__.listen('updater://download-progress',"
                            " e => window.__progress.push(e.payload)); return 0;");
      offer(false);
      checked = call(view, "check");
      downloaded = call(view, "download");
      // The events travel through the main loop after the answer.
      test_support::wait_until(
          [&] {
            const auto seen = value_of(test_support::eval_js(view, "return window.__progress;"));
            // Waits for the final event: its `received` equals the package size. A missing field
            // counts as 0.
            return !seen.empty() && seen.back().value("received", 0u) == kPackageSize;
          },
          10s);
      progress = value_of(test_support::eval_js(view, "return window.__progress;"));
      installed = call(view, "install");
      {
        std::lock_guard lock(step->mutex);
        // Read under the step's mutex; after the first install it must hold exactly one package.
        installs_after_first = step->packages.size();
      }
      // Second round: the package now differs from its signature.
      offer(true);
      call(view, "check");
      // `download-and-install` must reject, and the next `install` must find no verified download,
      // so a failed download is not kept.
      tampered = call(view, "download-and-install");
      after_tampered = call(view, "install");
      // Ends the loop so `builder.run` returns.
      app.exit(0);
    });
    return {};
  });
  auto code = builder.run(std::move(*context));
  ASSERT_TRUE(code.has_value()) << code.error();

  // `date` is null because the manifest gives none; `currentVersion` comes from the same context
  // the app runs with.
  EXPECT_EQ(checked, value_of(R"({"ok":{"version":"99.0.0","currentVersion":")" + current +
                              R"(","date":null,"notes":"Bug fixes"}})"));
  EXPECT_EQ(downloaded, value_of(R"({"ok":null})"));
  ASSERT_TRUE(progress.is_array() && progress.size() >= 2) << progress.dump();
  std::uint64_t last = 0;
  // Every event carries the full total and a strictly greater `received` than the one before.
  for (const auto& event : progress) {
    EXPECT_EQ(event["total"], kPackageSize) << progress.dump();
    EXPECT_GT(event["received"].get<std::uint64_t>(), last) << progress.dump();
    last = event["received"].get<std::uint64_t>();
  }
  EXPECT_EQ(last, kPackageSize);
  EXPECT_EQ(installed, value_of(R"({"ok":null})"));
  EXPECT_EQ(installs_after_first, 1u);
  EXPECT_EQ(tampered, value_of(R"({"err":"The signature verification failed"})"));
  EXPECT_EQ(after_tampered, value_of(R"({"err":"No verified update is downloaded: download it first"})"));
  std::lock_guard lock(step->mutex);
  // Still one package: the altered one never reached the install step.
  ASSERT_EQ(step->packages.size(), 1u) << "the altered package was installed";
  EXPECT_EQ(step->packages[0], std::vector<std::uint8_t>(kPackageSize, 'k'));
  EXPECT_EQ(step->requests[0].version, "99.0.0");
  std::filesystem::remove_all(dir);
}

}  // namespace
#endif
