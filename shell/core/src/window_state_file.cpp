/*
 * Reads and writes the window-geometry file: a JSON object keyed by window label, each entry
 * holding position, size and four flags. Reading never fails; a missing, unreadable or non-object
 * file gives an empty map. Writing builds the whole document and writes it to a sibling ".tmp"
 * file, which is then renamed over the target.
 */
#include "shell/window_state_file.hpp"

#include <nlohmann/json.hpp>

#include <system_error>

#include "shell/private_files.hpp"
#include "shell/read_file.hpp"

namespace shell {

WindowStateMap read_window_state(const std::filesystem::path& file) {
  WindowStateMap out;
  auto text = read_file_bytes(file);
  if (!text) return out;
  // With exceptions off, a parse error yields a discarded value, which is not an object and so
  // gives an empty map.
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object()) return out;
  for (const auto& [label, j] : doc.items()) {
    try {
      WindowStateRecord r;
      // A missing key or a wrong type throws a json exception, caught below, which drops only this
      // label.
      r.x = j.at("x").get<int>();
      r.y = j.at("y").get<int>();
      r.width = j.at("width").get<int>();
      r.height = j.at("height").get<int>();
      r.maximized = j.at("maximized").get<bool>();
      r.visible = j.at("visible").get<bool>();
      r.decorations = j.at("decorations").get<bool>();
      r.fullscreen = j.at("fullscreen").get<bool>();
      // A record with zero or negative width or height is skipped. Example: "width": 0 leaves that
      // label out of the map.
      if (r.width <= 0 || r.height <= 0) continue;
      out.emplace(label, r);
    } catch (const nlohmann::json::exception&) {
      // A damaged entry only loses that window's state.
    }
  }
  return out;
}

Status write_window_state(const std::filesystem::path& file, const WindowStateMap& states) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [label, r] : states) {
    doc[label] = {{"x", r.x},
                  {"y", r.y},
                  {"width", r.width},
                  {"height", r.height},
                  {"maximized", r.maximized},
                  {"visible", r.visible},
                  {"decorations", r.decorations},
                  {"fullscreen", r.fullscreen}};
  }
  if (auto created = create_private_folders(file.parent_path()); !created)
    return fail("Failed to create window state folder: " + created.error());
  // The temporary file sits beside the target, e.g. state.json becomes state.json.tmp, so the
  // rename stays within one folder.
  auto tmp = file;
  tmp += ".tmp";
  // A failed save (a full disk) leaves the last good file and nothing else.
  std::error_code ignored;
  if (auto written = write_private_file(tmp, doc.dump(2)); !written) {
    std::filesystem::remove(tmp, ignored);
    return fail("Failed to write window state " + tmp.string() + ": " + written.error());
  }
  std::error_code ec;
  std::filesystem::rename(tmp, file, ec);
  if (ec) {
    std::filesystem::remove(tmp, ignored);
    return fail("Failed to replace window state " + file.string() + ": " + ec.message());
  }
  return {};
}

}  // namespace shell
