/*
 * Keeps window geometry across runs. initialize loads the state map from a file in the app data
 * folder, and each window created gets its saved record applied. State is captured and written
 * when a window asks to close, and again for every known window at exit. Page commands return the
 * file name, save now, or restore the calling or a named window.
 */
#include "shell/window_state_plugin.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "shell/acl/vocabulary.hpp"
#include "shell/app_handle.hpp"
#include "shell/log.hpp"

namespace shell {
namespace {

constexpr std::string_view kLogTarget = "shell::window_state";

}  // namespace

WindowStatePluginBase::WindowStatePluginBase(std::uint32_t flags, std::string file_name)
    : flags_(flags), file_name_(std::move(file_name)) {}

Status WindowStatePluginBase::initialize(AppHandle& app, const nlohmann::ordered_json&) {
  auto dir = app.path().app_data_dir();
  if (!dir) return fail(dir.error());
  file_ = *dir / file_name_;
  states_ = read_window_state(file_);
  return {};
}

void WindowStatePluginBase::restore(const std::string& label) {
  auto it = states_.find(label);
  if (it == states_.end()) return;
  restore_window(label, it->second, flags_);
}

void WindowStatePluginBase::capture(const std::string& label) {
  // The saved record, or a default one, goes to capture_window as a starting point; a result
  // without a positive size is ignored, so the previous record stays.
  const auto saved = states_.contains(label) ? states_[label] : WindowStateRecord{};
  const auto r = capture_window(label, saved);
  if (r && r->width > 0 && r->height > 0) states_[label] = *r;
}

Status WindowStatePluginBase::save_all() {
  // Only windows seen by on_window_created are captured; records loaded for other labels are
  // written back unchanged.
  for (const auto& label : labels_) capture(label);
  return write_window_state(file_, states_);
}

void WindowStatePluginBase::on_window_created(const Window& window) {
  // labels_ keeps each label once, so a window recreated under the same label is not captured
  // twice.
  if (std::ranges::find(labels_, window.label()) == labels_.end()) labels_.push_back(window.label());
  restore(window.label());
}

void WindowStatePluginBase::on_window_event(const Window& window, WindowEvent& event) {
  if (event.kind == WindowEvent::Kind::close_requested) {
    capture(window.label());
    if (auto s = write_window_state(file_, states_); !s) log::warn(kLogTarget, "{}", s.error());
  }
}

void WindowStatePluginBase::on_exit(AppHandle&) {
  if (auto s = save_all(); !s) log::warn(kLogTarget, "{}", s.error());
}

OperationTable WindowStatePluginBase::operations() {
  namespace op = acl::vocab::window_state;
  OperationTable table;
  table.add(op::filename, [this](CommandRequest& request) { request.resolver.resolve(file_name_); });
  table.add(op::save_window_state, [this](CommandRequest& request) {
    if (auto s = save_all(); s)
      request.resolver.resolve(nullptr);
    else
      request.resolver.reject(s.error());
  });
  table.add(op::restore_state, [this](CommandRequest& request) {
    std::string label = request.window.label();
    // A JSON object body with a string "label" restores that window instead of the caller's; any
    // other body keeps the caller's label. A label with no record does nothing, but the request
    // still resolves.
    if (const auto* args = std::get_if<nlohmann::json>(&request.body); args && args->is_object()) {
      if (auto it = args->find("label"); it != args->end() && it->is_string()) label = it->get<std::string>();
    }
    restore(label);
    request.resolver.resolve(nullptr);
  });
  return table;
}

}  // namespace shell
