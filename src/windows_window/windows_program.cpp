// The Windows program: one instance per user (a later launch hands its
// command line over and ends with 0), then the WebView2 runtime's check (a
// box naming what to install, exit code 1, when it is missing), then the
// program on the WebView2 back end.
#include "windows_program.hpp"

#include <windows.h>

#include <variant>

#include "autostart_plugin.hpp"
#include "config/identifier.h"
#include "shell/deep_link_plugin.hpp"
#include "log_file.hpp"
#include "missing_runtime.hpp"
#include "process_environment.hpp"
#include "shell/fs_facility.hpp"
#include "shell/single_instance_lock.hpp"
#include "shell/webview2/dialog_plugin.hpp"
#include "shell/webview2/notification_plugin.hpp"
#include "shell/webview2/process_shell_plugins.hpp"
#include "shell/webview2/webview2_backend.hpp"
#include "shell/webview2/window_state_plugin.hpp"
#include "shell/wide_text.hpp"
#include "single_instance_plugin.hpp"
#include "start_application.hpp"
#include "updater/updater_plugin.hpp"

namespace kelnir {
namespace {

// The exit code of a start without the WebView2 runtime.
constexpr int kNoRuntime = 1;

}  // namespace

int run_windows_program(const ContextFactory& create_context) {
  auto acquired = shell::SingleInstanceLock::acquire_for(KELNIR_IDENTIFIER);
  if (!acquired) {
    MessageBoxW(nullptr, shell::to_wide("Kelnir Ostrel could not start: " + acquired.error()).c_str(), L"Kelnir Ostrel",
                MB_OK | MB_ICONERROR);
    return 101;
  }
  if (std::holds_alternative<shell::SingleInstanceLock::HandedOver>(*acquired)) return 0;
  auto lock = std::move(std::get<std::unique_ptr<shell::SingleInstanceLock>>(*acquired));

  if (auto version = shell::webview2::webview2_runtime_version(); !version) {
    lock->release();
    show_missing_runtime(version.error());
    return kNoRuntime;
  }

  settle_process_environment();
  auto context = build_context_on_thread(create_context);
  if (!context) return 101;
  start_program_log(context->identity.identifier, shell::app_version_text(*context));

  StartOptions options;
  options.make_backend = [] { return shell::webview2::make_webview2_backend({}); };
  options.make_plugins = [&lock](StartOptions::SecondLaunch on_second_launch) {
    return std::vector<std::shared_ptr<shell::Plugin>>{
        std::make_shared<WindowsSingleInstance>(std::move(on_second_launch), std::move(lock)),
        std::make_shared<shell::webview2::ShellPlugin>(),
        std::make_shared<shell::FsFacility>(),
        std::make_shared<WindowsAutostart>(std::vector<std::string>{"--minimized"}),
        std::make_shared<shell::webview2::ProcessPlugin>(),
        std::make_shared<updater::UpdaterPlugin>(),
        std::make_shared<shell::webview2::WindowStatePlugin>(),
        std::make_shared<shell::webview2::DialogPlugin>(),
        std::make_shared<shell::webview2::NotificationPlugin>(),
        std::make_shared<shell::DeepLinkPlugin>(&shell::own_command_line),
    };
  };
  return run_with_context(std::move(options), std::move(*context));
}

}  // namespace kelnir
