/*
 * Window is a handle onto a shared WindowSlot. Each operation first checks that the application
 * and the window still exist, then runs the native call on the main thread. On the main thread the
 * call runs at once. From any other thread it is posted to the window backend, and the caller
 * blocks on a promise until the loop answers or stops running. close differs: it is always posted
 * and returns before the window closes.
 */
#include "shell/window.hpp"

#include <chrono>
#include <future>

#include "app_core.hpp"

namespace shell {

namespace {
using detail::AppCore;
using detail::WindowSlot;

// The application is checked first, so after the application ends that is what the caller is told,
// even if the window was destroyed too.
Result<std::shared_ptr<AppCore>> live_core(const WindowSlot& slot) {
  auto core = slot.app.lock();
  if (!core) return fail("The application has ended");
  if (slot.destroyed.load()) return fail("Window " + slot.label + " no longer exists");
  return core;
}

// Off the main thread the caller waits for the loop's answer; it gives up
// only when the loop ends, never on a guessed time-out.
template <class T>
Result<T> answer_from_loop(AppCore& core, const std::shared_ptr<WindowSlot>& slot,
                           std::function<Result<T>(NativeWindow&)> op) {
  auto answer = std::make_shared<std::promise<Result<T>>>();
  auto future = answer->get_future();
  // destroyed is checked again inside the posted job because the window can be destroyed between
  // posting and running.
  core.window_backend->post([slot, op = std::move(op), answer] {
    if (slot->destroyed.load())
      answer->set_value(fail("Window " + slot->label + " no longer exists"));
    else
      answer->set_value(op(*slot->native));
  });
  // The 50 ms wait serves only to notice the loop ending; a running loop is waited for however
  // long it takes.
  while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (!core.loop_running()) return fail("The event loop is not running");
  }
  try {
    // get throws future_error when the job was destroyed without setting a value.
    return future.get();
  } catch (const std::future_error&) {  // the loop ended and dropped the request unrun
    return fail("The event loop is not running");
  }
}

// On the main thread: run now. Elsewhere: the loop runs it, and the caller
// gets its real result.
Status on_main(const std::shared_ptr<WindowSlot>& slot, std::function<Status(NativeWindow&)> op) {
  auto core = live_core(*slot);
  if (!core) return fail(core.error());
  if ((*core)->window_backend->is_main_thread()) return op(*slot->native);
  // Checked before posting, so a call after the loop stops fails at once instead of posting work
  // that nothing will run.
  if (!(*core)->loop_running()) return fail("The event loop is not running");
  // Status carries no value, so the op is wrapped as Result<bool> for answer_from_loop and turned
  // back into Status below.
  auto done = answer_from_loop<bool>(**core, slot, [op = std::move(op)](NativeWindow& w) -> Result<bool> {
    auto status = op(w);
    if (!status) return fail(status.error());
    return true;
  });
  if (!done) return fail(done.error());
  return {};
}
}  // namespace

Window::Window(std::shared_ptr<detail::WindowSlot> slot) : slot_(std::move(slot)) {}

const std::string& Window::label() const { return slot_->label; }
// Reads the native window directly, without the liveness check or the main-thread hop used by the
// calls below.
std::string Window::url() const { return slot_->native->url(); }

Status Window::show() {
  return on_main(slot_, [](NativeWindow& w) { return w.show(); });
}
Status Window::unminimize() {
  return on_main(slot_, [](NativeWindow& w) { return w.unminimize(); });
}
Status Window::set_focus() {
  return on_main(slot_, [](NativeWindow& w) { return w.set_focus(); });
}
Status Window::minimize() {
  return on_main(slot_, [](NativeWindow& w) { return w.minimize(); });
}
Status Window::maximize() {
  return on_main(slot_, [](NativeWindow& w) { return w.maximize(); });
}
Status Window::unmaximize() {
  return on_main(slot_, [](NativeWindow& w) { return w.unmaximize(); });
}
Status Window::start_dragging() {
  return on_main(slot_, [](NativeWindow& w) { return w.start_dragging(); });
}
Status Window::set_decorations(bool on) {
  return on_main(slot_, [on](NativeWindow& w) { return w.set_decorations(on); });
}
Status Window::set_title_strip(bool shown) {
  return on_main(slot_, [shown](NativeWindow& w) { return w.set_title_strip(shown); });
}
Status Window::navigate(std::string url) {
  return on_main(slot_, [url = std::move(url)](NativeWindow& w) { return w.navigate(url); });
}
Status Window::eval(std::string script) {
  return on_main(slot_, [script = std::move(script)](NativeWindow& w) { return w.eval(script); });
}

Result<bool> Window::is_maximized() {
  auto core = live_core(*slot_);
  if (!core) return fail(core.error());
  if ((*core)->window_backend->is_main_thread()) return slot_->native->is_maximized();
  if (!(*core)->loop_running()) return fail("The event loop is not running");
  return answer_from_loop<bool>(**core, slot_, [](NativeWindow& w) { return w.is_maximized(); });
}

// Always queued, also on the main thread, so a handler that closes a window
// never has the window vanish under its own feet.
Status Window::close() {
  auto core = live_core(*slot_);
  if (!core) return fail(core.error());
  // Success means only that the close was queued; run_close_path runs later, and not at all if the
  // application has ended by then.
  if (!(*core)->loop_running()) return fail("The event loop is not running");
  std::weak_ptr<AppCore> weak = *core;
  (*core)->window_backend->post([weak, label = slot_->label] {
    if (auto c = weak.lock()) c->run_close_path(label);
  });
  return {};
}

}  // namespace shell
