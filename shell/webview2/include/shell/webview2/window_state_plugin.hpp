#pragma once
// The window-state facility on Windows: each window's position, size and
// modes kept in ".window-state.json" in the application-data folder,
// restored when the window is created, saved when it closes and when the
// program ends. Operations: filename, save-window-state, restore-state.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/gtk/window_state_file.hpp"

namespace shell::webview2 {

using gtk::WindowStateMap;
using gtk::WindowStateRecord;

// The state of `window` now: its normal (not maximised) frame in logical
// pixels, and its modes; `saved` gives what `window` cannot tell.
WindowStateRecord capture_window_state(HWND window, bool decorated, WindowStateRecord saved = {});

// Puts `state` back on `window` as far as `flags` (gtk::StateFlags) allow; a
// position on no monitor now is not restored, and a window is only ever
// shown, never hidden.
void restore_window_state(HWND window, const WindowStateRecord& state, std::uint32_t flags);

class WindowStatePlugin final : public Plugin {
 public:
  explicit WindowStatePlugin(std::uint32_t flags = gtk::state_all, std::string file_name = gtk::kWindowStateFileName);
  std::string_view name() const override { return "window-state"; }
  Status initialize(AppHandle& app, const nlohmann::ordered_json& settings) override;
  OperationTable operations() override;
  void on_window_created(const Window& window) override;
  void on_window_event(const Window& window, WindowEvent& event) override;
  void on_exit(AppHandle& app) override;

  // Main thread.
  Status save_all();
  void restore(const std::string& label);

 private:
  void capture(const std::string& label);
  std::uint32_t flags_;
  std::string file_name_;
  std::filesystem::path file_;
  WindowStateMap states_;
  std::vector<std::string> labels_;
};

}  // namespace shell::webview2
