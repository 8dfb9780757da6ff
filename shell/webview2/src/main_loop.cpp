/*
 * Runs the main thread's Win32 message loop and a queue of tasks that any thread can post. post()
 * queues a task under the mutex, and it sends a kRunTasks message to a message-only window only
 * when none is already pending; the window procedure then runs one task per message. quit() stores
 * the first code and posts kQuit, which ends the loop; run() then drops the unrun tasks and
 * returns that code. attach() must come first, on the loop's thread.
 */
#include "main_loop.hpp"

#include <exception>
#include <utility>

#include "shell/boundary_guard.hpp"
#include "shell/log.hpp"
#include "shell/wide_text.hpp"

namespace shell::webview2 {
namespace {

constexpr wchar_t kClassName[] = L"KelnirShellTasks";
constexpr UINT kRunTasks = WM_APP + 1;
constexpr UINT kQuit = WM_APP + 2;

}  // namespace

MainLoop::~MainLoop() {
  if (window_) DestroyWindow(window_);
}

Status MainLoop::attach() {
  main_thread_ = std::this_thread::get_id();
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = shell::guarded<&MainLoop::procedure>;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = kClassName;
  if (!RegisterClassExW(&type) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return fail("Failed to register the task window class: " + last_windows_error_text());
  // HWND_MESSAGE makes a window that is never shown and only receives messages.
  window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance, this);
  if (!window_) return fail("Failed to create the task window: " + last_windows_error_text());
  // This lets procedure() find the loop; messages that arrive before this point find no loop and
  // go to DefWindowProcW.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return {};
}

void MainLoop::post(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (ended_ || !window_) return;  // dropped outside the lock below
  tasks_.push_back(std::move(task));
  // signalled_ keeps one message in flight for many posts instead of one message per task.
  const bool signal = !signalled_;
  signalled_ = true;
  lock.unlock();
  if (signal) PostMessageW(window_, kRunTasks, 0, 0);
}

// One task per message, and the message for the next one is posted before
// the task runs: a task that opens a modal loop (a message box) leaves the
// tasks behind it to that loop instead of holding them until it ends.
void MainLoop::run_next_task() {
  std::function<void()> task;
  bool more = false;
  {
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) {
      // Clearing the flag when the queue is empty makes the next post() send a new message.
      signalled_ = false;
      return;
    }
    task = std::move(tasks_.front());
    tasks_.pop_front();
    more = !tasks_.empty();
    signalled_ = more;
  }
  if (more) PostMessageW(window_, kRunTasks, 0, 0);
  try {
    task();
  } catch (const std::exception& e) {
    log::error("shell::webview2", "a main-thread task failed: {}", e.what());
  } catch (...) {
    log::error("shell::webview2", "a main-thread task failed");
  }
}

int MainLoop::run() {
  {
    std::lock_guard lock(mutex_);
    // When quit() came before run(), the loop never starts.
    if (quit_code_) ended_ = true;
  }
  MSG message{};
  while (!ended_) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    // A WM_QUIT message (0) or an error (-1) also ends the loop.
    if (got == 0 || got == -1) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // `dropped` is declared before the lock, so the tasks are destroyed after the mutex is released;
  // a task's destructor that calls post() cannot deadlock.
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  ended_ = true;
  dropped.swap(tasks_);
  return quit_code_.value_or(0);
}

void MainLoop::quit(int code) {
  {
    std::lock_guard lock(mutex_);
    if (quit_code_) return;
    quit_code_ = code;
    if (!window_) return;
  }
  // The message is posted outside the lock, and only for the first quit.
  PostMessageW(window_, kQuit, 0, 0);
}

LRESULT CALLBACK MainLoop::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<MainLoop*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self && message == kRunTasks) {
    self->run_next_task();
    return 0;
  }
  if (self && message == kQuit) {
    std::lock_guard lock(self->mutex_);
    self->ended_ = true;
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace shell::webview2
