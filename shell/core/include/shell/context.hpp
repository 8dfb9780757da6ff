#pragma once
// The application definition the window shell runs with. The shell owns the
// record after `run`; nothing writes it after it is built.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl/permission_table.hpp"

namespace shell {

// Release numbers only: pre-release and build parts are not accepted by the
// parser (src/config), so plain member-wise ordering is the precedence.
struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const SemanticVersion&) const = default;
};

struct AppIdentity {
  std::string product_name;
  std::optional<std::string> version;
  std::string identifier;
  SemanticVersion package_version;
  std::string publisher;
  std::string description;
  std::string package_name;
};

// Logical (device-independent) pixels.
struct LogicalSize {
  double width = 0, height = 0;
  bool operator==(const LogicalSize&) const = default;
};
struct LogicalPosition {
  double x = 0, y = 0;
  bool operator==(const LogicalPosition&) const = default;
};
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

// Keep the window inside the monitor's work area, optionally with a margin.
struct PreventOverflow {
  std::optional<LogicalSize> margin;
  bool operator==(const PreventOverflow&) const = default;
};

enum class Theme { light, dark };
enum class TitleBarStyle { visible, transparent, overlay };
enum class BackgroundThrottling { disabled, suspend, throttle };
enum class ScrollBarStyle { engine_default, fluent_overlay };

// Blur and material effects of the window background.
struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Rgba> color;
  bool operator==(const WindowEffects&) const = default;
};

// One window as the shell creates it. The member defaults are the shell's
// own defaults, so a definition states only what it changes. Settings that
// only other window systems use are carried so the record is complete.
struct WindowDefinition {
  std::string label = "main";
  bool create = true;
  // Application page path ("index.html") or an external address.
  std::string url = "index.html";
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x, y;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<PreventOverflow> prevent_overflow;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  std::string title;  // empty: the shell's own title
  bool fullscreen = false;
  bool focus = true, focusable = true;
  bool transparent = false;
  bool maximized = false, visible = true, decorations = true;
  bool always_on_bottom = false, always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<Theme> theme;  // absent: the system's theme
  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  std::optional<LogicalPosition> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<WindowEffects> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;  // absent: the shell's default
  std::optional<Rgba> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::filesystem::path> data_directory;  // absent: the shell's default place
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::engine_default;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
  bool form_autofill = true;

  bool operator==(const WindowDefinition&) const = default;
};

enum class CspSourceKind { script, style };
struct CspSource {
  CspSourceKind kind;
  std::string text;
  bool operator==(const CspSource&) const = default;
};

// The program's own web content: page path -> Brotli-compressed page bytes
// (in the program's constant data), and per page the policy sources the
// shell adds when it serves that page.
struct EmbeddedAssets {
  std::map<std::string, std::span<const std::uint8_t>> pages;  // path -> Brotli bytes
  std::vector<std::string> shared_csp_sources;
  std::map<std::string, std::vector<CspSource>> csp_hashes;
};

struct SecurityPolicy {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool csp_modification_disabled = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  bool isolation_enabled = false;
  std::optional<std::map<std::string, std::string>> extra_headers;
  std::vector<std::string> capabilities;
  bool page_api_enabled = true;
};

struct BuildSettings {
  std::string dev_url;  // validated and normalised when the definition is built
  std::string frontend_folder;
};

struct Icon {
  std::uint32_t width = 0, height = 0;
  std::span<const std::uint8_t> rgba;  // rows top to bottom, 4 bytes per pixel
};

// Facility key -> that facility's settings; facilities without an entry run
// with their own defaults.
using PluginSettings = nlohmann::ordered_json;

struct AppContext {
  AppIdentity identity;
  WindowDefinition main_window;
  SecurityPolicy security;
  BuildSettings build_settings;
  std::vector<std::string> bundle_icons;
  PluginSettings plugin_settings = PluginSettings::object();
  EmbeddedAssets assets;
  Icon default_window_icon;
  // Added after the page object in every admitted page, in order.
  std::vector<std::string_view> page_api_scripts;
  // Pages of the app-content origin (the program's own) get only the page
  // object's invoke, listen and emit (page_api::core_script), without the
  // facilities' calls and page_api_scripts; served pages keep them all.
  bool core_page_api_for_app_pages = false;
  // What a window shows from its first frame until its first page draws (a
  // window definition's own background colour goes first); absent: the
  // window system's default.
  std::optional<Rgba> first_frame_color;
  acl::PermissionTable permissions;
};

// "unknown" when the definition holds no version.
inline std::string app_version_text(const AppContext& ctx) { return ctx.identity.version.value_or("unknown"); }

}  // namespace shell
