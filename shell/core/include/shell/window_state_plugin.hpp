#pragma once
// The window-state facility's bookkeeping, the same on every platform: each
// window's position, size and modes kept in ".window-state.json" in the
// application-data folder, restored when the window is created, saved when
// it closes and when the program ends. Operations: filename,
// save-window-state, restore-state {label?}. A back end only reads a
// window's state and puts it back.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/window_state_file.hpp"

namespace shell {

class WindowStatePluginBase : public Plugin {
 public:
  explicit WindowStatePluginBase(std::uint32_t flags = state_all, std::string file_name = kWindowStateFileName);
  std::string_view name() const override { return "window-state"; }
  Status initialize(AppHandle& app, const nlohmann::ordered_json& settings) override;
  OperationTable operations() override;
  void on_window_created(const Window& window) override;
  void on_window_event(const Window& window, WindowEvent& event) override;
  void on_exit(AppHandle& app) override;

  // Main thread.
  Status save_all();
  void restore(const std::string& label);
  std::filesystem::path file() const { return file_; }

 protected:
  // Main thread: puts `state` back on the window `label`, as far as `flags`
  // (StateFlags) allow; nothing when there is no such window.
  virtual void restore_window(const std::string& label, const WindowStateRecord& state, std::uint32_t flags) = 0;
  // Main thread: the state of the window `label` now, starting from `saved`
  // for what the window cannot tell; nothing when there is no such window.
  virtual std::optional<WindowStateRecord> capture_window(const std::string& label, const WindowStateRecord& saved) = 0;

 private:
  void capture(const std::string& label);
  std::uint32_t flags_;
  std::string file_name_;
  std::filesystem::path file_;
  WindowStateMap states_;
  std::vector<std::string> labels_;
};

}  // namespace shell
