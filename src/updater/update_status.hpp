#pragma once
// The page's update commands without dialogs: the status query and the
// install command, and the status check that the background loop repeats.
#include <chrono>
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "shell/result.hpp"

namespace kelnir::updater {

inline constexpr std::string_view kLogTarget = "kelnir_ostrel_lib::updater";
inline constexpr std::chrono::milliseconds UPDATE_RESTART_DELAY_MS{500};

struct UpdateStatus {
  bool available = false;
  std::string current_version;
  std::optional<std::string> version;
  std::optional<std::string> body;
};

// {"available":..,"current_version":..,"version":..,"body":..}, compact.
std::string serialize_update_status(const UpdateStatus& status);

shell::Result<UpdateStatus> fetch_update_status(const shell::AppHandle& app);

// Returns only when the program goes on: the rejection text, or success
// after a restart was asked for.
shell::Status install_available_update(const shell::AppHandle& app);

// Whether the install step ended the program (its installer starts the new
// version): then nothing of the update flow is left to do.
bool program_ended_by_install(const shell::AppHandle& app);

// After an install step that returned: stops the local server and restarts
// the program on a timer a moment later; returns at once.
void restart_after_update(const shell::AppHandle& app, bool log_lines);

}  // namespace kelnir::updater
