/*
 * Turns the build-generated page and icon data into the shell's types: each page's compressed
 * bytes keyed by its path, its script hashes as script sources, and the icon's size and pixels.
 */
#include "embedded_assets.hpp"

#include "embedded_data.hpp"

namespace kelnir::config {

shell::EmbeddedAssets embedded_assets() {
  shell::EmbeddedAssets assets;
  for (const EmbeddedPage& page : embedded_pages()) {
    const std::string path(page.path);
    assets.pages.emplace(path, page.brotli);
    auto& sources = assets.csp_hashes[path];
    for (std::string_view hash : page.script_hashes)
      sources.push_back({shell::CspSourceKind::script, std::string(hash)});
  }
  return assets;
}

shell::Icon default_window_icon() {
  const EmbeddedImage image = embedded_default_window_icon();
  return {image.width, image.height, image.rgba};
}

}  // namespace kelnir::config
