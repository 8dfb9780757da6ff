#pragma once
// The back end's main thread: a Win32 message loop, and the tasks other
// threads hand it, run in order through a message-only window.
#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/result.hpp"

namespace shell::webview2 {

class MainLoop {
 public:
  MainLoop() = default;
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;
  ~MainLoop();

  // On the thread that will run the loop.
  Status attach();
  bool is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Any thread. Tasks posted once the loop has ended are dropped unrun.
  void post(std::function<void()> task);
  // Runs messages until quit(); the first quit's code wins.
  int run();
  void quit(int code);  // any thread

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void run_next_task();

  std::thread::id main_thread_;
  HWND window_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::optional<int> quit_code_;
  bool ended_ = false;
  bool signalled_ = false;  // a message to run the next task is on its way
};

}  // namespace shell::webview2
