// Facility "window": queries and the few actions a page may take on its
// windows. Every operation acts on the calling page's window, or on the
// window named by the optional argument `label`.
#include "app_core.hpp"
#include "core_facilities.hpp"
#include "shell/acl/vocabulary.hpp"

namespace shell::detail {
namespace {

namespace op = acl::vocab::window;
using Json = nlohmann::ordered_json;

// The target window's slot, or the refusal.
Result<std::shared_ptr<WindowSlot>> target_window(const CommandRequest& request) {
  // Reads the request's JSON object; a body that is not an object behaves as if it had no keys.
  OperationArgs args(request);
  // With no `label`, or a null one, the calling page's own window is the target; a label of any
  // other non-string type is refused instead of falling back.
  auto label = args.string_or("label", request.window.label());
  if (!label) return fail(label.error());
  auto slot = request.app.core()->find_window(*label);
  // A slot still in the map but marked destroyed gets the same refusal as an unknown label.
  if (!slot || slot->destroyed.load()) return fail("Window " + *label + " not found");
  return slot;
}

// A body that answers `answer(facts, request)` from the target's facts.
template <class Answer>
OperationBody from_facts(Answer answer) {
  // Facts are fetched once per request, so each answer comes from a single snapshot of the native
  // window; a bad label and a failed fetch both reject instead of resolving.
  return [answer](CommandRequest& request) {
    auto slot = target_window(request);
    if (!slot) return request.resolver.reject(slot.error());
    auto facts = (*slot)->native->facts();
    if (!facts) return request.resolver.reject(facts.error());
    request.resolver.resolve(answer(*facts, request));
  };
}

// A body that runs `act` on the target window and answers null.
template <class Act>
OperationBody on_window(Act act) {
  // Shared by every action: the action receives the slot and the request, so it can read further
  // arguments itself. Any failing Status rejects, and success always resolves null.
  return [act](CommandRequest& request) {
    auto slot = target_window(request);
    if (!slot) return request.resolver.reject(slot.error());
    auto done = act(**slot, request);
    if (!done) return request.resolver.reject(done.error());
    request.resolver.resolve(nullptr);
  };
}

// Registers the operation so a lookup finds it, but every call rejects with a text that names the
// command and `why`.
OperationBody no_meaning(std::string why) {
  return [why](CommandRequest& request) { request.resolver.reject(no_meaning_text(request.command, why)); };
}

}  // namespace

Json position_json(const PhysicalPosition& p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json size_json(const PhysicalSize& s) { return Json{{"width", s.width}, {"height", s.height}}; }

// The work area is nested as its own position and size, next to the full bounds of the monitor.
Json monitor_json(const Monitor& m) {
  return Json{{"name", m.name},
              {"position", position_json(m.position)},
              {"size", size_json(m.size)},
              {"workArea", Json{{"position", position_json(m.work_position)}, {"size", size_json(m.work_size)}}},
              {"scaleFactor", m.scale_factor}};
}

// Each entry goes through OperationTable::add, so the vocabulary names are stored in dashed form.
OperationTable window_operations() {
  OperationTable table;
  table.add(op::get_all, [](CommandRequest& request) {
    auto core = request.app.core();
    Json labels = Json::array();
    // The lock is held for the whole loop, so the list reflects one state of the shared map. No
    // destroyed check is made here, so a slot marked destroyed but still in the map has its label
    // listed.
    std::scoped_lock lock(core->windows_mutex);
    for (const auto& [label, slot] : core->windows) labels.push_back(label);
    request.resolver.resolve(labels);
  });
  table.add(op::scale_factor, from_facts([](const WindowFacts& f, auto&) { return Json(f.scale_factor); }));
  table.add(op::inner_position,
            from_facts([](const WindowFacts& f, auto&) { return position_json(f.inner_position); }));
  table.add(op::outer_position,
            from_facts([](const WindowFacts& f, auto&) { return position_json(f.outer_position); }));
  table.add(op::inner_size, from_facts([](const WindowFacts& f, auto&) { return size_json(f.inner_size); }));
  table.add(op::outer_size, from_facts([](const WindowFacts& f, auto&) { return size_json(f.outer_size); }));
  table.add(op::is_fullscreen, from_facts([](const WindowFacts& f, auto&) { return Json(f.fullscreen); }));
  table.add(op::is_minimized, from_facts([](const WindowFacts& f, auto&) { return Json(f.minimized); }));
  table.add(op::is_maximized, from_facts([](const WindowFacts& f, auto&) { return Json(f.maximized); }));
  table.add(op::is_focused, from_facts([](const WindowFacts& f, auto&) { return Json(f.focused); }));
  table.add(op::is_decorated, from_facts([](const WindowFacts& f, auto&) { return Json(f.decorated); }));
  table.add(op::is_resizable, from_facts([](const WindowFacts& f, auto&) { return Json(f.resizable); }));
  table.add(op::is_maximizable, from_facts([](const WindowFacts& f, auto&) { return Json(f.maximizable); }));
  table.add(op::is_minimizable, from_facts([](const WindowFacts& f, auto&) { return Json(f.minimizable); }));
  table.add(op::is_closable, from_facts([](const WindowFacts& f, auto&) { return Json(f.closable); }));
  table.add(op::is_visible, from_facts([](const WindowFacts& f, auto&) { return Json(f.visible); }));
  table.add(op::is_enabled, from_facts([](const WindowFacts& f, auto&) { return Json(f.enabled); }));
  table.add(op::is_always_on_top, from_facts([](const WindowFacts& f, auto&) { return Json(f.always_on_top); }));
  table.add(op::title, from_facts([](const WindowFacts& f, auto&) { return Json(f.title); }));
  // Resolves null when the facts carry no current monitor.
  table.add(op::current_monitor, from_facts([](const WindowFacts& f, auto&) {
              return f.current_monitor ? monitor_json(*f.current_monitor) : Json(nullptr);
            }));
  table.add(op::primary_monitor, [](CommandRequest& request) {
    // Monitor queries ask the backend's display directly and need no target window, so `label` is
    // not read.
    auto display = request.app.backend().display();
    if (!display) return request.resolver.reject(display.error());
    // `primary` is an index into `monitors`; with no primary the answer is null rather than a
    // refusal.
    request.resolver.resolve(display->primary ? monitor_json(display->monitors.at(*display->primary)) : Json(nullptr));
  });
  table.add(op::available_monitors, [](CommandRequest& request) {
    auto display = request.app.backend().display();
    if (!display) return request.resolver.reject(display.error());
    Json out = Json::array();
    for (const auto& m : display->monitors) out.push_back(monitor_json(m));
    request.resolver.resolve(out);
  });
  // Both coordinates are required numbers, checked before the display is queried.
  table.add(op::monitor_from_point, [](CommandRequest& request) {
    OperationArgs args(request);
    auto x = args.number("x");
    if (!x) return request.resolver.reject(x.error());
    auto y = args.number("y");
    if (!y) return request.resolver.reject(y.error());
    auto display = request.app.backend().display();
    if (!display) return request.resolver.reject(display.error());
    for (const auto& m : display->monitors) {
      const double left = m.position.x, top = m.position.y;
      // Each rectangle is half-open and uses the full bounds, not the work area. With a monitor at
      // x 0 and width 1920, x = 1919 is inside it and x = 1920 is not. The first monitor in list
      // order that matches wins, and a point on no monitor resolves null.
      if (*x >= left && *x < left + m.size.width && *y >= top && *y < top + m.size.height)
        return request.resolver.resolve(monitor_json(m));
    }
    request.resolver.resolve(nullptr);
  });
  table.add(op::cursor_position, [](CommandRequest& request) {
    auto position = request.app.backend().cursor_position();
    if (!position) return request.resolver.reject(position.error());
    request.resolver.resolve(position_json(*position));
  });
  table.add(op::theme, [](CommandRequest& request) {
    auto theme = request.app.backend().theme();
    if (!theme) return request.resolver.reject(theme.error());
    request.resolver.resolve(*theme);
  });
  // These platform-specific queries always refuse here.
  table.add(op::activity_name, no_meaning("Android activities exist only on Android"));
  table.add(op::scene_identifier, no_meaning("scenes exist only on iOS"));
  table.add(op::internal_toggle_maximize, on_window([](WindowSlot& slot, CommandRequest&) -> Status {
              auto facts = slot.native->facts();
              if (!facts) return fail(facts.error());
              // Facts are read fresh for the toggle, so the choice between maximize and unmaximize
              // follows the window's current state. A window that is not resizable gets no call
              // and still resolves null.
              if (!facts->resizable) return {};  // a window of fixed size stays as it is
              return facts->maximized ? slot.native->unmaximize() : slot.native->maximize();
            }));
  // The same close-request path as the window manager's close button.
  table.add(op::close, on_window([](WindowSlot& slot, CommandRequest&) -> Status {
              // The slot holds the application weakly; once it is gone, closing is refused instead
              // of running.
              auto self = slot.app.lock();
              if (!self) return fail("The application has ended");
              // The slot is looked up again by its label and wrapped in a Window, so the close
              // goes through Window::close rather than a direct native call.
              return Window(self->find_window(slot.label)).close();
            }));
  table.add(op::hide, on_window([](WindowSlot& slot, CommandRequest&) { return slot.native->hide(); }));
  table.add(op::show, on_window([](WindowSlot& slot, CommandRequest&) { return slot.native->show(); }));
  table.add(op::maximize, on_window([](WindowSlot& slot, CommandRequest&) { return slot.native->maximize(); }));
  table.add(op::minimize, on_window([](WindowSlot& slot, CommandRequest&) { return slot.native->minimize(); }));
  table.add(op::set_title, on_window([](WindowSlot& slot, CommandRequest& request) -> Status {
              OperationArgs args(request);
              // The title is required and capped at kMaxLabelBytes bytes, counted in bytes rather
              // than characters.
              auto title = args.text("title", kMaxLabelBytes);
              if (!title) return fail(title.error());
              return slot.native->set_title(*title);
            }));
  return table;
}

// Each window is reported as carrying exactly one webview: the webview's label is the window's
// label, and its position and size come from the same window facts.
OperationTable webview_operations() {
  namespace wv = acl::vocab::webview;
  OperationTable table;
  table.add(wv::get_all, [](CommandRequest& request) {
    auto core = request.app.core();
    Json views = Json::array();
    std::scoped_lock lock(core->windows_mutex);
    // The same lock and loop as the window list, so both lists show the same labels.
    for (const auto& [label, slot] : core->windows) views.push_back(Json{{"label", label}, {"windowLabel", label}});
    request.resolver.resolve(views);
  });
  table.add(wv::position, from_facts([](const WindowFacts& f, auto&) { return position_json(f.webview_position); }));
  table.add(wv::size, from_facts([](const WindowFacts& f, auto&) { return size_json(f.webview_size); }));
  // Goes through on_window, so it targets the `label` window and answers null.
  table.add(wv::internal_toggle_devtools,
            on_window([](WindowSlot& slot, CommandRequest&) { return slot.native->toggle_devtools(); }));
  return table;
}

}  // namespace shell::detail
