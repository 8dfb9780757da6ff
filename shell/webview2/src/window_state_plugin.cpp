#include "shell/webview2/window_state_plugin.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "shell/acl/vocabulary.hpp"
#include "shell/app_handle.hpp"
#include "shell/log.hpp"
#include "shell/window.hpp"
#include "webview2_window.hpp"

namespace shell::webview2 {
namespace {

constexpr std::string_view kLogTarget = "shell::window_state";

double scale_of(HWND window) {
  const UINT dpi = GetDpiForWindow(window);
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

int logical(LONG physical, double scale) { return static_cast<int>(std::lround(physical / scale)); }
LONG physical(int logical_pixels, double scale) { return static_cast<LONG>(std::lround(logical_pixels * scale)); }

}  // namespace

WindowStateRecord capture_window_state(HWND window, bool decorated, WindowStateRecord saved) {
  // Full screen keeps the placement it goes back to: that one is saved.
  auto* ours = WebView2Window::of(window);
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (ours) {
    auto normal = ours->normal_placement();
    if (!normal) return saved;
    placement = *normal;
  } else if (!GetWindowPlacement(window, &placement)) {
    return saved;
  }
  WindowStateRecord r = saved;
  r.fullscreen = ours && ours->fullscreen();
  r.maximized = r.fullscreen ? placement.showCmd == SW_SHOWMAXIMIZED : IsZoomed(window) != FALSE;
  r.visible = IsWindowVisible(window) != FALSE;
  r.decorations = decorated;
  // The normal frame, also while maximised or minimised.
  const double scale = scale_of(window);
  const RECT& normal = placement.rcNormalPosition;
  r.x = logical(normal.left, scale);
  r.y = logical(normal.top, scale);
  r.width = logical(normal.right - normal.left, scale);
  r.height = logical(normal.bottom - normal.top, scale);
  return r;
}

void restore_window_state(HWND window, const WindowStateRecord& s, std::uint32_t flags) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (!GetWindowPlacement(window, &placement)) return;
  const double scale = scale_of(window);
  RECT& normal = placement.rcNormalPosition;
  if (flags & gtk::state_size) {
    normal.right = normal.left + physical(s.width, scale);
    normal.bottom = normal.top + physical(s.height, scale);
  }
  if (flags & gtk::state_position) {
    RECT moved{physical(s.x, scale), physical(s.y, scale), 0, 0};
    moved.right = moved.left + (normal.right - normal.left);
    moved.bottom = moved.top + (normal.bottom - normal.top);
    if (MonitorFromRect(&moved, MONITOR_DEFAULTTONULL) != nullptr) normal = moved;
  }
  const bool visible = IsWindowVisible(window) != FALSE || ((flags & gtk::state_visible) && s.visible);
  const bool maximized = (flags & gtk::state_maximized) && s.maximized;
  placement.flags = maximized ? WPF_RESTORETOMAXIMIZED : 0;
  placement.showCmd = !visible ? SW_HIDE : maximized ? SW_SHOWMAXIMIZED : (IsZoomed(window) ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
  SetWindowPlacement(window, &placement);
}

WindowStatePlugin::WindowStatePlugin(std::uint32_t flags, std::string file_name)
    : flags_(flags), file_name_(std::move(file_name)) {}

Status WindowStatePlugin::initialize(AppHandle& app, const nlohmann::ordered_json&) {
  auto dir = app.path().app_data_dir();
  if (!dir) return fail(dir.error());
  file_ = *dir / file_name_;
  states_ = gtk::read_window_state(file_);
  return {};
}

void WindowStatePlugin::restore(const std::string& label) {
  auto* window = WebView2Window::on_this_thread(label);
  auto it = states_.find(label);
  if (!window || it == states_.end()) return;
  if (flags_ & gtk::state_decorations) (void)window->set_decorations(it->second.decorations);
  restore_window_state(window->hwnd(), it->second, flags_);
  if ((flags_ & gtk::state_fullscreen) && it->second.fullscreen) (void)window->set_fullscreen(true);
}

void WindowStatePlugin::capture(const std::string& label) {
  auto* window = WebView2Window::on_this_thread(label);
  if (!window) return;
  auto facts = window->facts();
  const auto saved = states_.contains(label) ? states_[label] : WindowStateRecord{};
  const auto r = capture_window_state(window->hwnd(), facts ? facts->decorated : saved.decorations, saved);
  if (r.width > 0 && r.height > 0) states_[label] = r;
}

Status WindowStatePlugin::save_all() {
  for (const auto& label : labels_) capture(label);
  return gtk::write_window_state(file_, states_);
}

void WindowStatePlugin::on_window_created(const Window& window) {
  if (std::ranges::find(labels_, window.label()) == labels_.end()) labels_.push_back(window.label());
  restore(window.label());
}

void WindowStatePlugin::on_window_event(const Window& window, WindowEvent& event) {
  if (event.kind == WindowEvent::Kind::close_requested) {
    capture(window.label());
    if (auto s = gtk::write_window_state(file_, states_); !s) log::warn(kLogTarget, "{}", s.error());
  }
}

void WindowStatePlugin::on_exit(AppHandle&) {
  if (auto s = save_all(); !s) log::warn(kLogTarget, "{}", s.error());
}

OperationTable WindowStatePlugin::operations() {
  namespace op = acl::vocab::window_state;
  OperationTable table;
  table.add(op::filename, [this](CommandRequest& request) { request.resolver.resolve(file_name_); });
  table.add(op::save_window_state, [this](CommandRequest& request) {
    if (auto s = save_all(); s) request.resolver.resolve(nullptr);
    else request.resolver.reject(s.error());
  });
  table.add(op::restore_state, [this](CommandRequest& request) {
    std::string label = request.window.label();
    if (const auto* args = std::get_if<nlohmann::json>(&request.body); args && args->is_object()) {
      if (auto it = args->find("label"); it != args->end() && it->is_string()) label = it->get<std::string>();
    }
    restore(label);
    request.resolver.resolve(nullptr);
  });
  return table;
}

}  // namespace shell::webview2
