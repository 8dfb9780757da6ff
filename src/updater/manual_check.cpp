/*
 * Runs the interactive update check and trims release notes for its prompt. The check goes in a
 * fixed order: obtain the updater facility, check for an offer, ask the user, download and
 * install, then restart. Each failure is logged, shown in an error box and ends the check there.
 * The tray entry point only queues that check, keeping a weak reference to the application core.
 */
#include "updater/manual_check.hpp"

#include <fmt/format.h>

#include <memory>

#include "shell/log.hpp"
#include "updater/dialogs.hpp"
#include "updater/update_status.hpp"
#include "updater/updater_plugin.hpp"

namespace kelnir::updater {

std::string shown_release_notes(std::string_view notes) {
  std::size_t end = 0;
  std::size_t lines = 1;
  while (end < notes.size() && end < kShownNotesBytes) {
    // lines starts at 1, so the 30th newline raises it to 31 and stops the scan on that newline:
    // exactly the first 30 lines are kept, without the line end of the last one.
    if (notes[end] == '\n' && ++lines > kShownNotesLines) break;
    ++end;
  }
  // Notes that ran out before either budget come back unchanged, with no ellipsis.
  if (end == notes.size()) return std::string(notes);
  // Back to the start of a character: continuation bytes are 10xxxxxx.
  while (end > 0 && (static_cast<unsigned char>(notes[end]) & 0xC0) == 0x80) --end;
  // The three-byte ellipsis is added only after a cut, so the result can be up to 2003 bytes long.
  return std::string(notes.substr(0, end)) + "\u2026";
}

void start_tray_update_check(const shell::AppHandle& app) {
  // Held weakly while it waits its turn: a handle queued in the runtime
  // would keep the application, and so the runtime, alive.
  app.runtime().spawn_blocking([weak_app = std::weak_ptr<shell::detail::AppCore>(app.core())] {
    // If the application is already gone when the task runs, the check is skipped without a word.
    if (auto core = weak_app.lock()) run_manual_update_check(shell::AppHandle(std::move(core)), false);
  });
}

void run_manual_update_check(const shell::AppHandle& app, bool quiet) {
  const std::string current = shell::app_version_text(app.context());

  auto facility = obtain_facility(app);
  if (!facility) {
    const auto text = fmt::format("Updater unavailable: {}", facility.error());
    shell::log::error(kLogTarget, "{}", text);
    show_error_dialog(app, "Update check failed", text);
    return;
  }
  shell::log::info(kLogTarget, "Manual update check started (current version: {})", current);

  // The result has two layers: a failure carries an error text, while a success with no offer
  // means the current version is the latest.
  auto offered = facility->check();
  if (!offered) {
    shell::log::error(kLogTarget, "Update check failed: {}", offered.error());
    show_error_dialog(app, "Update check failed",
                      fmt::format("Could not check for updates.\n\n{}\n\nMake sure you're connected to the internet "
                                  "and try again.",
                                  offered.error()));
    return;
  }
  if (!*offered) {
    shell::log::info(kLogTarget, "No update available (current: {})", current);
    if (!quiet)
      show_info_dialog(app, "Kelnir Ostrel is up to date",
                       fmt::format("You're running the latest version (v{}).", current));
    return;
  }

  const auto& update = **offered;
  const std::string notes = shown_release_notes(update.notes.value_or(std::string(kNoReleaseNotes)));
  shell::log::info(kLogTarget, "Update available: {} -> {}", current, update.version);

  const auto prompt = fmt::format(
      "A new version of Kelnir Ostrel is available.\n\nCurrent: v{}\nNew: v{}\n\nRelease notes:\n{}\n\nInstall now? "
      "The app will restart automatically once the update is applied.",
      current, update.version, notes);
  if (!ask_install_update(app, prompt)) {
    shell::log::info(kLogTarget, "User declined update to {}", update.version);
    return;
  }

  // received adds up chunk sizes only for the debug log; a line is logged only for chunks that
  // come with a known total.
  std::uint64_t received = 0;
  auto installed = download_and_install(
      update,
      [&received](std::size_t chunk, std::optional<std::uint64_t> total) {
        received += chunk;
        if (total) shell::log::debug(kLogTarget, "Update download progress: {} / {} bytes", received, *total);
      },
      [] { shell::log::info(kLogTarget, "Update download complete; installing..."); });
  if (!installed) {
    shell::log::error(kLogTarget, "Update install failed: {}", installed.error());
    show_error_dialog(app, "Update failed",
                      fmt::format("The update to v{} could not be installed.\n\n{}\n\nThe current version is still "
                                  "running.",
                                  update.version, installed.error()));
    return;
  }
  // The restart runs only when program_ended_by_install says the program has not already been
  // ended by the install.
  if (program_ended_by_install(app)) return;
  shell::log::info(kLogTarget, "Update installed; preparing to restart app");
  restart_after_update(app, true);
}

}  // namespace kelnir::updater
