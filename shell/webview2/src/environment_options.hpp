#pragma once
// The options the WebView2 environment is made with: the app-content scheme
// registered as a secure scheme with an authority ("appshell://localhost"),
// so its pages are served by the window's resource handler and count as
// secure contexts, as on Linux.
#include <windows.h>

#include <WebView2.h>
#include <wrl/client.h>

namespace shell::webview2 {

Microsoft::WRL::ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options();

}  // namespace shell::webview2
