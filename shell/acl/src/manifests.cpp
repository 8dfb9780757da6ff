/*
 * Builds the built-in permission manifests, one per facility, keyed by facility name. Most come
 * from paired, which gives each operation an allow permission and a deny permission, plus a
 * default set of allow permissions. The core manifest holds only a default set made of nine other
 * facilities' default sets. Window, dialog and fs add their own rules. The fs manifest adds
 * grouped read and write permissions, per-folder scope permissions that carry path values, and
 * sets that join a group with a scope. Identifiers come from the vocab helpers, so they agree with
 * the names Resolver looks up.
 */
#include "shell/acl/manifests.hpp"

#include <span>
#include <string_view>

#include "shell/acl/vocabulary.hpp"

namespace shell::acl {
namespace {

namespace v = vocab;
using Names = std::vector<std::string_view>;

// The group gets the default-set name as its identifier, an empty description and the given
// members.
PermissionGroup default_group(std::vector<std::string> members) {
  return PermissionGroup{std::string(v::default_set), "", std::move(members)};
}

// Maps each operation to its allow-permission identifier, keeping the input order.
std::vector<std::string> allow_ids(std::span<const std::string_view> operations) {
  std::vector<std::string> ids;
  ids.reserve(operations.size());
  for (auto op : operations) ids.push_back(v::allow_permission(op));
  return ids;
}

void add(PermissionManifest& manifest, CommandPermission permission) {
  // The identifier is copied first because permission is moved into the table in the same call.
  auto key = permission.identifier;
  manifest.permissions.emplace(std::move(key), std::move(permission));
}

// ending names the two identifiers and operation is the command they cover. The two differ only
// for the dialog ask and confirm kinds.
void add_pair(PermissionManifest& manifest, std::string_view ending, std::string_view operation) {
  add(manifest, {v::allow_permission(ending), {}, {std::string(operation)}, {}, {}, {}});
  add(manifest, {v::deny_permission(ending), {}, {}, {std::string(operation)}, {}, {}});
}

// One allow and one deny permission per operation; the default set allows
// the listed operations in the given order.
PermissionManifest paired(std::span<const std::string_view> operations, std::span<const std::string_view> defaults) {
  // Each default must also be one of the operations. Otherwise the default set names an allow
  // permission that does not exist, and resolving it fails with "unknown permission".
  PermissionManifest manifest;
  for (auto op : operations) add_pair(manifest, op, op);
  manifest.default_set = default_group(allow_ids(defaults));
  return manifest;
}

// Each member is a dispatch name of a facility and the default-set name. Resolver therefore
// expands each one into that facility's default set, one level deeper. The manifest has no
// permissions or sets of its own.
PermissionManifest core_group() {
  PermissionManifest manifest;
  std::vector<std::string> members;
  for (auto facility :
       {v::facility::path, v::facility::event, v::facility::window, v::facility::webview, v::facility::app,
        v::facility::image, v::facility::resources, v::facility::menu, v::facility::tray}) {
    members.push_back(v::dispatch_name(facility, v::default_set));
  }
  manifest.default_set = default_group(std::move(members));
  return manifest;
}

PermissionManifest window_manifest() {
  namespace w = v::window;
  // Operations are ordered as the queries, then the maximise toggle, then the actions.
  Names operations(w::queries.begin(), w::queries.end());
  operations.push_back(w::internal_toggle_maximize);
  Names defaults = operations;  // every query and the maximise toggle, no action
  // The actions are added after defaults was copied, so they get allow and deny permissions but
  // stay out of the default set.
  operations.insert(operations.end(), w::actions.begin(), w::actions.end());
  return paired(operations, defaults);
}

PermissionManifest dialog_manifest() {
  namespace d = v::dialog;
  // By default only the message, save and open dialogs are allowed.
  auto manifest = paired(d::operations, Names{d::message, d::save, d::open});
  // Asking and confirming are message dialogs too.
  add_pair(manifest, d::ask_kind, d::message);
  // Granting the allow permission for either kind grants the message command. Neither kind is in
  // the default set.
  add_pair(manifest, d::confirm_kind, d::message);
  return manifest;
}

// ---- file system ------------------------------------------------------------

namespace f = v::fs;

struct BaseDirectory {
  std::string_view name;               // in identifiers: "scope-<name>", "allow-<name>-read"
  std::vector<std::string_view> vars;  // path variables it covers
};

// The 24 single folders of the path resolver, then the application's own five.
std::vector<BaseDirectory> base_directories() {
  // Each of these folders covers exactly one path variable.
  std::vector<BaseDirectory> dirs;
  for (auto [name, var] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"appcache", "$APPCACHE"}, {"appconfig", "$APPCONFIG"},
           {"appdata", "$APPDATA"},   {"applocaldata", "$APPLOCALDATA"},
           {"applog", "$APPLOG"},     {"audio", "$AUDIO"},
           {"cache", "$CACHE"},       {"config", "$CONFIG"},
           {"data", "$DATA"},         {"desktop", "$DESKTOP"},
           {"document", "$DOCUMENT"}, {"download", "$DOWNLOAD"},
           {"exe", "$EXE"},           {"font", "$FONT"},
           {"home", "$HOME"},         {"localdata", "$LOCALDATA"},
           {"log", "$LOG"},           {"picture", "$PICTURE"},
           {"public", "$PUBLIC"},     {"resource", "$RESOURCE"},
           {"runtime", "$RUNTIME"},   {"temp", "$TEMP"},
           {"template", "$TEMPLATE"}, {"video", "$VIDEO"}}) {
    dirs.push_back({name, {var}});
  }
  dirs.push_back({"app", {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}});
  return dirs;
}

// For example, ("home", "recursive") gives "scope-home-recursive", and ("home", "") gives
// "scope-home".
std::string scope_id(std::string_view dir, std::string_view form) {
  std::string id = "scope-";
  id.append(dir);
  if (!form.empty()) id.append("-").append(form);
  return id;
}

// Produces an object with a single "path" member holding the text.
nlohmann::json path_value(std::string text) {
  nlohmann::json value = nlohmann::json::object();
  value["path"] = std::move(text);
  return value;
}

// Scope values of one folder form: each folder, then (unless "") its suffix.
std::vector<nlohmann::json> scope_values(const BaseDirectory& dir, std::string_view suffix) {
  std::vector<nlohmann::json> values;
  for (auto var : dir.vars) {
    values.push_back(path_value(std::string(var)));
    if (!suffix.empty()) values.push_back(path_value(std::string(var).append(suffix)));
  }
  return values;
}

CommandPermission commands_only(std::string id, Names allowed) {
  // The permission allows the listed commands and has no denied commands and no scope lists.
  return {std::move(id), {}, {allowed.begin(), allowed.end()}, {}, {}, {}};
}

// Names of the groups of operations, and of the fs facility's other
// permissions that are neither allow nor deny permissions.
constexpr std::string_view read_all = "read-all";
constexpr std::string_view read_files = "read-files";
constexpr std::string_view read_dirs = "read-dirs";
constexpr std::string_view read_meta = "read-meta";
constexpr std::string_view write_all = "write-all";
constexpr std::string_view write_files = "write-files";
constexpr std::string_view create_app_dirs = "create-app-specific-dirs";
constexpr std::string_view read_app_dirs_recursive = "read-app-specific-dirs-recursive";
constexpr std::string_view no_access = "none";
constexpr std::string_view deny_webview_data_linux = "deny-webview-data-linux";
constexpr std::string_view deny_webview_data_windows = "deny-webview-data-windows";
constexpr std::string_view deny_webview_data = "deny-webview-data";  // the set of both

PermissionManifest fs_manifest() {
  PermissionManifest manifest;

  // Operation permissions; two allow permissions bring the operations that
  // their operation cannot work without.
  for (auto op : f::operations) {
    Names allowed{op};
    // Appended, so the allow permission for reading lines also covers fetching the next line.
    if (op == f::read_text_file_lines) allowed.push_back(f::read_text_file_lines_next);
    // Replaces the list rather than appending to it, so allowing write_file also allows open and
    // write.
    if (op == f::write_file) allowed = {f::write_file, f::open, f::write};
    add(manifest, commands_only(v::allow_permission(op), allowed));
    add(manifest, {v::deny_permission(op), {}, {}, {std::string(op)}, {}, {}});
  }
  // These three carry no commands and no scopes. When granted, assemble_permission_table adds
  // nothing to the table for them.
  add(manifest, {std::string(deny_webview_data_linux), {}, {}, {}, {}, {}});
  add(manifest, {std::string(deny_webview_data_windows), {}, {}, {}, {}, {}});
  add(manifest, {std::string(no_access), {}, {}, {}, {}, {}});

  // Nine writing operations; writing_all is mkdir followed by these nine.
  const Names writing_files{f::create,    f::copy_file, f::remove,     f::rename,         f::truncate,
                            f::ftruncate, f::write,     f::write_file, f::write_text_file};
  Names writing_all{f::mkdir};
  writing_all.insert(writing_all.end(), writing_files.begin(), writing_files.end());
  // read-all is the only group that includes watch and unwatch. read-files leaves out read_dir,
  // read-dirs covers only listing and metadata, and read-meta adds size on top of that.
  add(manifest, commands_only(std::string(read_all), {f::read_dir, f::read_file, f::read, f::open, f::read_text_file,
                                                      f::read_text_file_lines, f::read_text_file_lines_next, f::seek,
                                                      f::stat, f::lstat, f::fstat, f::exists, f::watch, f::unwatch}));
  add(manifest, commands_only(std::string(read_files),
                              {f::read_file, f::read, f::open, f::read_text_file, f::read_text_file_lines,
                               f::read_text_file_lines_next, f::seek, f::stat, f::lstat, f::fstat, f::exists}));
  add(manifest, commands_only(std::string(read_dirs), {f::read_dir, f::stat, f::lstat, f::fstat, f::exists}));
  add(manifest, commands_only(std::string(read_meta), {f::read_dir, f::stat, f::lstat, f::fstat, f::exists, f::size}));
  add(manifest, commands_only(std::string(write_all), writing_all));
  add(manifest, commands_only(std::string(write_files), writing_files));
  // These two list scope-permission identifiers among their commands; the
  // resolved grant table keeps them as keys no operation answers.
  add(manifest, commands_only(std::string(create_app_dirs), {f::mkdir, f::scope_app_index}));
  add(manifest, commands_only(std::string(read_app_dirs_recursive),
                              {f::read_dir, f::read_file, f::read_text_file, f::read_text_file_lines,
                               f::read_text_file_lines_next, f::exists, f::scope_app_recursive}));

  for (const auto& dir : base_directories()) {
    const auto plain = scope_id(dir.name, "");
    const auto index = scope_id(dir.name, "index");
    const auto recursive = scope_id(dir.name, "recursive");
    add(manifest, {plain, {}, {}, {}, scope_values(dir, "/*"), {}});
    add(manifest, {index, {}, {}, {}, scope_values(dir, ""), {}});
    add(manifest, {recursive, {}, {}, {}, scope_values(dir, "/**"), {}});

    // Builds "allow-<folder>-<kind>" as a set of one operation group and one scope permission.
    // Both are plain ids, so Resolver finds them in the fs manifest. For example, the home folder
    // with "read" gives "allow-home-read" = {"read-all", "scope-home"}.
    const auto set = [&](std::string_view kind, std::string_view group, const std::string& scope) {
      std::string id = "allow-";
      id.append(dir.name).append("-").append(kind);
      manifest.sets.emplace(id, PermissionGroup{id, "", {std::string(group), scope}});
    };
    set("meta", read_meta, index);
    set("meta-recursive", read_meta, recursive);
    set("read", read_all, plain);
    set("read-recursive", read_all, recursive);
    set("write", write_all, plain);
    set("write-recursive", write_all, recursive);
  }
  // Granting this set resolves to both platform permissions.
  manifest.sets.emplace(std::string(deny_webview_data), PermissionGroup{std::string(deny_webview_data),
                                                                        "",
                                                                        {std::string(deny_webview_data_linux),
                                                                         std::string(deny_webview_data_windows)}});

  // The fs default set allows only the app-specific directory groups and the webview-data denial
  // set.
  manifest.default_set = default_group(
      {std::string(create_app_dirs), std::string(read_app_dirs_recursive), std::string(deny_webview_data)});
  return manifest;
}

}  // namespace

KeyedTable<PermissionManifest> facility_manifests() {
  namespace fa = v::facility;
  KeyedTable<PermissionManifest> manifests;
  // Each manifest is stored under its facility name, which is the key dispatch names resolve
  // against.
  const auto put = [&](std::string_view key, PermissionManifest manifest) {
    manifests.emplace(std::string(key), std::move(manifest));
  };
  // When the operation list is passed twice, every operation is allowed by default. The other
  // calls pass a subset as the defaults.
  put(fa::autostart, paired(v::autostart::operations, v::autostart::operations));
  put(fa::core, core_group());
  // App allows only these eight operations by default.
  put(fa::app, paired(v::app::operations, Names{v::app::version, v::app::name, v::app::shell_version,
                                                v::app::identifier, v::app::bundle_type, v::app::register_listener,
                                                v::app::remove_listener, v::app::supports_multiple_windows}));
  put(fa::event, paired(v::event::operations, v::event::operations));
  put(fa::image, paired(v::image::operations, v::image::operations));
  put(fa::menu, paired(v::menu::operations, v::menu::operations));
  put(fa::path, paired(v::path::operations, v::path::operations));
  put(fa::resources, paired(v::resources::operations, v::resources::operations));
  put(fa::tray, paired(v::tray::operations, v::tray::operations));
  // Web view allows only listing, position, size and the devtools toggle by default.
  put(fa::webview, paired(v::webview::operations, Names{v::webview::get_all, v::webview::position, v::webview::size,
                                                        v::webview::internal_toggle_devtools}));
  put(fa::window, window_manifest());
  // By default deep links allow only reading the current link, and shell below allows only open.
  put(fa::deep_link, paired(v::deep_link::operations, Names{v::deep_link::get_current}));
  put(fa::dialog, dialog_manifest());
  put(fa::fs, fs_manifest());
  put(fa::notification, paired(v::notification::operations, v::notification::operations));
  put(fa::process, paired(v::process::operations, v::process::operations));
  put(fa::shell, paired(v::shell::operations, Names{v::shell::open}));
  put(fa::updater, paired(v::updater::operations, v::updater::operations));
  put(fa::window_state, paired(v::window_state::operations, v::window_state::operations));
  return manifests;
}

}  // namespace shell::acl
