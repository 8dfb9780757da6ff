#pragma once
// The application definition the window shell runs with. The shell owns the
// record after `run`; nothing writes it after it is built.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/acl/permission_table.hpp"

namespace shell {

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

// Application page path ("index.html") or an external address.
struct WindowDefinition {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, focus = true, focusable = true, transparent = false;
  bool maximized = false, visible = true, decorations = true;
  bool always_on_bottom = false, always_on_top = false, skip_taskbar = false;
  bool shadow = true;
  // Further settings of the definition are carried by src/config.
};

enum class CspSourceKind { script, style };
struct CspSource {
  CspSourceKind kind;
  std::string text;
};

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
  std::string dev_url;
  std::string frontend_folder;
};

struct Icon {
  std::uint32_t width = 0, height = 0;
  std::span<const std::uint8_t> rgba;
};

struct AppContext {
  AppIdentity identity;
  WindowDefinition main_window;
  SecurityPolicy security;
  BuildSettings build_settings;
  std::vector<std::string> bundle_icons;
  nlohmann::ordered_json plugin_settings = nlohmann::ordered_json::object();
  EmbeddedAssets assets;
  Icon default_window_icon;
  std::vector<std::string_view> page_api_scripts;
  acl::PermissionTable permissions;
};

// "unknown" when the definition holds no version.
inline std::string app_version_text(const AppContext& ctx) {
  return ctx.identity.version.value_or("unknown");
}

}  // namespace shell
