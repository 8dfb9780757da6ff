#include "app_context.hpp"

#include <fmt/format.h>

#include "embedded_assets.hpp"
#include "permissions_table.hpp"
#include "plugin_settings.hpp"
#include "security_policy.hpp"
#include "semantic_version.hpp"
#include "url.hpp"
#include "window_definition.hpp"

namespace kelnir::config {

shell::Result<shell::AppContext> build_app_context_from(const Constants& c, shell::EmbeddedAssets assets) {
  // Everything that can fail comes before the record exists, so a failure
  // leaves nothing half-built.
  shell::AppIdentity identity;
  identity.product_name = std::string(c.product_name);
  if (c.version) identity.version = std::string(*c.version);
  identity.identifier = std::string(c.identifier);

  shell::WindowDefinition window = main_window_definition(std::string(c.product_name));
  shell::SecurityPolicy security = security_policy(c.csp_domains);

  auto dev_url = parse_url(c.dev_url);
  if (!dev_url) return shell::fail(fmt::format("development address: {}", dev_url.error()));
  shell::BuildSettings build{dev_url->text(), std::string(c.frontend_folder)};

  std::vector<std::string> bundle_icons{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.ico", "icons/icon.png"};

  shell::PluginSettings plugins = plugin_settings(c.deep_link_scheme, c.update_endpoint, c.update_pubkey);

  if (c.version) {
    auto parsed = parse_semantic_version(*c.version);
    if (!parsed) return shell::fail(fmt::format("package version: {}", parsed.error()));
    identity.package_version = *parsed;
  }
  identity.publisher = std::string(c.publisher);
  identity.description = std::string(c.description);
  identity.package_name = std::string(c.package_name);

  auto permissions = build_permission_table();
  if (!permissions) return shell::fail(fmt::format("permission table: {}", permissions.error()));

  shell::AppContext context;
  context.identity = std::move(identity);
  context.main_window = std::move(window);
  context.security = std::move(security);
  context.build_settings = std::move(build);
  context.bundle_icons = std::move(bundle_icons);
  context.plugin_settings = std::move(plugins);
  context.assets = std::move(assets);
  context.default_window_icon = default_window_icon();
  // The embedded pages only show the start-up; the loading page asks for the
  // version by name and needs nothing more of the page object.
  context.core_page_api_for_app_pages = true;
  // The loading pages' background, so the window is never a grey frame first.
  context.first_frame_color = shell::Rgba{0x0f, 0x17, 0x2a, 0xff};
  context.permissions = std::move(*permissions);
  return context;
}

shell::Result<shell::AppContext> build_app_context(shell::EmbeddedAssets assets) {
  return build_app_context_from(builtin_constants(), std::move(assets));
}

shell::Result<shell::AppContext> create_app_context(shell::EmbeddedAssets assets) {
  return build_app_context(std::move(assets));
}

}  // namespace kelnir::config
