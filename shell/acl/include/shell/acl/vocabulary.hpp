/*
 * Declares the fixed names the window shell's permission code shares: facility keys, each
 * facility's operation names, and functions that build and split the "<facility>:<operation>"
 * dispatch name and build the allow-/deny- permission identifiers. Every constant is an inline
 * constexpr std::string_view over a string literal, so it has one definition across all
 * translation units and can be used at compile time. Operation names sit in one namespace per
 * facility, next to a std::array built from those same constants, so callers can walk a facility's
 * names without spelling them again. Window splits its names into a queries array and an actions
 * array instead.
 */
#pragma once
// The window shell's own names: facility keys, operation names and how a
// facility operation is dispatched ("<facility>:<operation>"). The manifests,
// the grant table and the facilities that answer operations all take their
// names from here, so a name is written once.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace shell::acl::vocab {

// Key of the application's own manifest; sorts before every facility key.
inline constexpr std::string_view own_manifest_key = "__app__";
// Internal command that delivers channel data to a page; needs no grant.
inline constexpr std::string_view channel_fetch_command = "core:fetch-channel-data";
// Identifier of every default set.
inline constexpr std::string_view default_set = "default";
// dispatch_name joins the facility key and the operation with this separator, so
// dispatch_name(facility::window, window::set_title) gives "window:set-title". split_dispatch_name
// looks for it, and a program command without ':' gives nullopt. No facility key or operation name
// in this file contains ':', so a name built from them holds the separator exactly once. A new
// name containing ':' would break that.
inline constexpr char dispatch_separator = ':';

namespace facility {
// The facility keys below are listed in ascending byte order, which is the order a KeyedTable
// keyed by them iterates. own_manifest_key sorts ahead of them because '_' (0x5F) is below every
// lowercase letter (0x61 to 0x7A). Keys use hyphens where the C++ names use underscores: deep_link
// is "deep-link".
inline constexpr std::string_view app = "app";
inline constexpr std::string_view autostart = "autostart";
// channel_fetch_command, "core:fetch-channel-data", carries this key as its facility part, though
// no core namespace of operation names follows below.
inline constexpr std::string_view core = "core";  // group of the core facilities' defaults
inline constexpr std::string_view deep_link = "deep-link";
inline constexpr std::string_view dialog = "dialog";
inline constexpr std::string_view event = "event";
inline constexpr std::string_view fs = "fs";
inline constexpr std::string_view image = "image";
inline constexpr std::string_view menu = "menu";
inline constexpr std::string_view notification = "notification";
inline constexpr std::string_view path = "path";
inline constexpr std::string_view process = "process";
inline constexpr std::string_view resources = "resources";
inline constexpr std::string_view shell = "shell";
// No namespace of operation names follows for this key, so nothing in this file pairs it with
// operations.
inline constexpr std::string_view single_instance = "single-instance";  // no manifest
inline constexpr std::string_view tray = "tray";
inline constexpr std::string_view updater = "updater";
inline constexpr std::string_view webview = "webview";
inline constexpr std::string_view window = "window";
// "window" is a prefix of "window-state", so in byte order this key sorts directly after window.
// Its dispatch names read like "window-state:filename".
inline constexpr std::string_view window_state = "window-state";
}  // namespace facility

// "<facility>:<operation>", the name a page sends for a facility operation.
std::string dispatch_name(std::string_view facility, std::string_view operation);

// Result of split_dispatch_name: for "window:set-title" the facility is "window" and the operation
// is "set-title". Both members are non-owning string_views, so whatever they view must outlive the
// DispatchParts that holds them.
struct DispatchParts {
  std::string_view facility;
  std::string_view operation;
};
// Splits a facility operation's name; nullopt for a program command (no ":").
std::optional<DispatchParts> split_dispatch_name(std::string_view command);

// Permission identifiers of a facility operation: "allow-<op>", "deny-<op>".
std::string allow_permission(std::string_view operation);
// With window::close, deny_permission gives "deny-close" and allow_permission gives "allow-close".
// The facility is not part of the identifier, so "allow-close" is the same string for resources,
// webview and window. Which facility it belongs to is known only from where the identifier is
// held, such as the facility key of its manifest.
std::string deny_permission(std::string_view operation);

// ---- operations, per facility -------------------------------------------

namespace autostart {
inline constexpr std::string_view enable = "enable";
inline constexpr std::string_view disable = "disable";
// The same text "is-enabled" is also an operation of menu and window. Only the facility part keeps
// "autostart:is-enabled", "menu:is-enabled" and "window:is-enabled" apart, so code must name the
// namespace when it uses one of them.
inline constexpr std::string_view is_enabled = "is-enabled";
// Class template argument deduction makes this std::array<std::string_view, 3>. The deduction
// guide requires every element to have the same type, so a bare string literal listed here instead
// of a named constant does not compile. Declare the constant above and list that constant here.
inline constexpr std::array operations{enable, disable, is_enabled};
}  // namespace autostart

namespace app {
inline constexpr std::string_view version = "version";
inline constexpr std::string_view name = "name";
// This is an app operation despite the word in its name; its dispatch name is "app:shell-version".
inline constexpr std::string_view shell_version = "shell-version";
inline constexpr std::string_view identifier = "identifier";
inline constexpr std::string_view bundle_type = "bundle-type";
inline constexpr std::string_view supports_multiple_windows = "supports-multiple-windows";
inline constexpr std::string_view default_window_icon = "default-window-icon";
inline constexpr std::string_view data_store_identifiers = "data-store-identifiers";
// register-listener is also a notification operation, with the same text. The two differ only in
// the facility part of the dispatch name, and both give the same "allow-register-listener"
// identifier.
inline constexpr std::string_view register_listener = "register-listener";
inline constexpr std::string_view remove_listener = "remove-listener";
inline constexpr std::string_view hide = "hide";
inline constexpr std::string_view show = "show";
inline constexpr std::string_view set_theme = "set-theme";
inline constexpr std::string_view set_dock_visibility = "set-dock-visibility";
inline constexpr std::string_view remove_data_store = "remove-data-store";
// Holds all fifteen app operation constants above, in the order they are declared, so the deduced
// type is std::array<std::string_view, 15>.
inline constexpr std::array operations{version,
                                       name,
                                       shell_version,
                                       identifier,
                                       bundle_type,
                                       supports_multiple_windows,
                                       default_window_icon,
                                       data_store_identifiers,
                                       register_listener,
                                       remove_listener,
                                       hide,
                                       show,
                                       set_theme,
                                       set_dock_visibility,
                                       remove_data_store};
}  // namespace app

namespace event {
inline constexpr std::string_view listen = "listen";
inline constexpr std::string_view unlisten = "unlisten";
inline constexpr std::string_view emit = "emit";
inline constexpr std::string_view emit_to = "emit-to";
// Four names in declaration order. Because emit and emit-to are separate operations,
// allow_permission gives them separate identifiers, "allow-emit" and "allow-emit-to".
inline constexpr std::array operations{listen, unlisten, emit, emit_to};
}  // namespace event

namespace image {
inline constexpr std::string_view from_rgba = "from-rgba";
inline constexpr std::string_view from_bytes = "from-bytes";
inline constexpr std::string_view from_path = "from-path";
inline constexpr std::string_view rgba = "rgba";
inline constexpr std::string_view size = "size";
// All five image names, std::array<std::string_view, 5>. "size" also names operations of fs and
// webview, told apart only by the facility part.
inline constexpr std::array operations{from_rgba, from_bytes, from_path, rgba, size};
}  // namespace image

namespace menu {
inline constexpr std::string_view create = "create";
inline constexpr std::string_view append = "append";
inline constexpr std::string_view prepend = "prepend";
inline constexpr std::string_view insert = "insert";
inline constexpr std::string_view remove = "remove";
inline constexpr std::string_view remove_at = "remove-at";
inline constexpr std::string_view items = "items";
inline constexpr std::string_view get = "get";
inline constexpr std::string_view popup = "popup";
inline constexpr std::string_view create_default = "create-default";
inline constexpr std::string_view set_as_app_menu = "set-as-app-menu";
inline constexpr std::string_view set_as_window_menu = "set-as-window-menu";
inline constexpr std::string_view text = "text";
inline constexpr std::string_view set_text = "set-text";
inline constexpr std::string_view is_enabled = "is-enabled";
inline constexpr std::string_view set_enabled = "set-enabled";
inline constexpr std::string_view set_accelerator = "set-accelerator";
inline constexpr std::string_view set_as_macos_window_menu = "set-as-macos-window-menu";
inline constexpr std::string_view set_as_macos_help_menu = "set-as-macos-help-menu";
inline constexpr std::string_view is_checked = "is-checked";
inline constexpr std::string_view set_checked = "set-checked";
inline constexpr std::string_view set_icon = "set-icon";
// Lists all twenty-two menu names above in declaration order. The two macOS setters are ordinary
// entries; nothing in this file ties an operation to a platform.
inline constexpr std::array operations{create,
                                       append,
                                       prepend,
                                       insert,
                                       remove,
                                       remove_at,
                                       items,
                                       get,
                                       popup,
                                       create_default,
                                       set_as_app_menu,
                                       set_as_window_menu,
                                       text,
                                       set_text,
                                       is_enabled,
                                       set_enabled,
                                       set_accelerator,
                                       set_as_macos_window_menu,
                                       set_as_macos_help_menu,
                                       is_checked,
                                       set_checked,
                                       set_icon};
}  // namespace menu

namespace path {
inline constexpr std::string_view resolve_directory = "resolve-directory";
inline constexpr std::string_view resolve = "resolve";
inline constexpr std::string_view normalize = "normalize";
inline constexpr std::string_view join = "join";
inline constexpr std::string_view dirname = "dirname";
inline constexpr std::string_view extname = "extname";
inline constexpr std::string_view basename = "basename";
inline constexpr std::string_view is_absolute = "is-absolute";
// All eight path names, std::array<std::string_view, 8>. The two-row layout does not change the
// order, which reads left to right and then down and matches the declarations.
inline constexpr std::array operations{resolve_directory, resolve, normalize, join,
                                       dirname,           extname, basename,  is_absolute};
}  // namespace path

namespace resources {
inline constexpr std::string_view close = "close";
// A single name still deduces std::array<std::string_view, 1>, so resources offers an operations
// array of the same shape as the other facilities that have one.
inline constexpr std::array operations{close};
}  // namespace resources

namespace tray {
inline constexpr std::string_view create = "create";
inline constexpr std::string_view get_by_id = "get-by-id";
inline constexpr std::string_view remove_by_id = "remove-by-id";
inline constexpr std::string_view set_icon = "set-icon";
inline constexpr std::string_view set_menu = "set-menu";
inline constexpr std::string_view set_tooltip = "set-tooltip";
inline constexpr std::string_view set_title = "set-title";
inline constexpr std::string_view set_visible = "set-visible";
inline constexpr std::string_view set_temp_dir = "set-temp-dir";
inline constexpr std::string_view set_icon_as_template = "set-icon-as-template";
inline constexpr std::string_view set_icon_with_template = "set-icon-with-template";
inline constexpr std::string_view set_menu_on_left_click = "set-menu-on-left-click";
// All twelve tray names in declaration order. create and set-icon also occur in menu, and set-icon
// also occurs in window; the facility part keeps their dispatch names apart.
inline constexpr std::array operations{create,
                                       get_by_id,
                                       remove_by_id,
                                       set_icon,
                                       set_menu,
                                       set_tooltip,
                                       set_title,
                                       set_visible,
                                       set_temp_dir,
                                       set_icon_as_template,
                                       set_icon_with_template,
                                       set_menu_on_left_click};
}  // namespace tray

namespace webview {
inline constexpr std::string_view create = "create";
inline constexpr std::string_view create_window = "create-window";
inline constexpr std::string_view get_all = "get-all";
inline constexpr std::string_view position = "position";
inline constexpr std::string_view size = "size";
inline constexpr std::string_view show = "show";
inline constexpr std::string_view hide = "hide";
inline constexpr std::string_view close = "close";
inline constexpr std::string_view set_position = "set-position";
inline constexpr std::string_view set_size = "set-size";
inline constexpr std::string_view set_focus = "set-focus";
inline constexpr std::string_view set_zoom = "set-zoom";
inline constexpr std::string_view set_background_color = "set-background-color";
inline constexpr std::string_view set_auto_resize = "set-auto-resize";
inline constexpr std::string_view reparent = "reparent";
inline constexpr std::string_view print = "print";
inline constexpr std::string_view clear_all_browsing_data = "clear-all-browsing-data";
inline constexpr std::string_view internal_toggle_devtools = "internal-toggle-devtools";
// All eighteen webview names in declaration order, std::array<std::string_view, 18>.
inline constexpr std::array operations{create,
                                       create_window,
                                       get_all,
                                       position,
                                       size,
                                       show,
                                       hide,
                                       close,
                                       set_position,
                                       set_size,
                                       set_focus,
                                       set_zoom,
                                       set_background_color,
                                       set_auto_resize,
                                       reparent,
                                       print,
                                       clear_all_browsing_data,
                                       internal_toggle_devtools};
}  // namespace webview

namespace window {
// queries
inline constexpr std::string_view get_all = "get-all";
inline constexpr std::string_view scale_factor = "scale-factor";
inline constexpr std::string_view inner_position = "inner-position";
inline constexpr std::string_view outer_position = "outer-position";
inline constexpr std::string_view inner_size = "inner-size";
inline constexpr std::string_view outer_size = "outer-size";
inline constexpr std::string_view is_fullscreen = "is-fullscreen";
inline constexpr std::string_view is_minimized = "is-minimized";
inline constexpr std::string_view is_maximized = "is-maximized";
inline constexpr std::string_view is_focused = "is-focused";
inline constexpr std::string_view is_decorated = "is-decorated";
inline constexpr std::string_view is_resizable = "is-resizable";
inline constexpr std::string_view is_maximizable = "is-maximizable";
inline constexpr std::string_view is_minimizable = "is-minimizable";
inline constexpr std::string_view is_closable = "is-closable";
inline constexpr std::string_view is_visible = "is-visible";
inline constexpr std::string_view is_enabled = "is-enabled";
inline constexpr std::string_view title = "title";
inline constexpr std::string_view current_monitor = "current-monitor";
inline constexpr std::string_view primary_monitor = "primary-monitor";
inline constexpr std::string_view monitor_from_point = "monitor-from-point";
inline constexpr std::string_view available_monitors = "available-monitors";
inline constexpr std::string_view cursor_position = "cursor-position";
inline constexpr std::string_view theme = "theme";
inline constexpr std::string_view is_always_on_top = "is-always-on-top";
inline constexpr std::string_view activity_name = "activity-name";
inline constexpr std::string_view scene_identifier = "scene-identifier";
inline constexpr std::string_view internal_toggle_maximize = "internal-toggle-maximize";
// actions
inline constexpr std::string_view create = "create";
inline constexpr std::string_view center = "center";
inline constexpr std::string_view request_user_attention = "request-user-attention";
inline constexpr std::string_view set_enabled = "set-enabled";
inline constexpr std::string_view set_resizable = "set-resizable";
inline constexpr std::string_view set_maximizable = "set-maximizable";
inline constexpr std::string_view set_minimizable = "set-minimizable";
inline constexpr std::string_view set_closable = "set-closable";
inline constexpr std::string_view set_title = "set-title";
inline constexpr std::string_view maximize = "maximize";
inline constexpr std::string_view unmaximize = "unmaximize";
inline constexpr std::string_view minimize = "minimize";
inline constexpr std::string_view unminimize = "unminimize";
inline constexpr std::string_view show = "show";
inline constexpr std::string_view hide = "hide";
inline constexpr std::string_view close = "close";
inline constexpr std::string_view destroy = "destroy";
inline constexpr std::string_view set_decorations = "set-decorations";
inline constexpr std::string_view set_shadow = "set-shadow";
inline constexpr std::string_view set_effects = "set-effects";
inline constexpr std::string_view set_always_on_top = "set-always-on-top";
inline constexpr std::string_view set_always_on_bottom = "set-always-on-bottom";
inline constexpr std::string_view set_visible_on_all_workspaces = "set-visible-on-all-workspaces";
inline constexpr std::string_view set_content_protected = "set-content-protected";
inline constexpr std::string_view set_size = "set-size";
inline constexpr std::string_view set_min_size = "set-min-size";
inline constexpr std::string_view set_max_size = "set-max-size";
inline constexpr std::string_view set_size_constraints = "set-size-constraints";
inline constexpr std::string_view set_position = "set-position";
inline constexpr std::string_view set_fullscreen = "set-fullscreen";
inline constexpr std::string_view set_simple_fullscreen = "set-simple-fullscreen";
inline constexpr std::string_view set_focus = "set-focus";
inline constexpr std::string_view set_focusable = "set-focusable";
inline constexpr std::string_view set_skip_taskbar = "set-skip-taskbar";
inline constexpr std::string_view set_cursor_grab = "set-cursor-grab";
inline constexpr std::string_view set_cursor_visible = "set-cursor-visible";
inline constexpr std::string_view set_cursor_icon = "set-cursor-icon";
inline constexpr std::string_view set_cursor_position = "set-cursor-position";
inline constexpr std::string_view set_ignore_cursor_events = "set-ignore-cursor-events";
inline constexpr std::string_view start_dragging = "start-dragging";
inline constexpr std::string_view start_resize_dragging = "start-resize-dragging";
inline constexpr std::string_view set_progress_bar = "set-progress-bar";
inline constexpr std::string_view set_badge_count = "set-badge-count";
inline constexpr std::string_view set_badge_label = "set-badge-label";
inline constexpr std::string_view set_overlay_icon = "set-overlay-icon";
inline constexpr std::string_view set_icon = "set-icon";
inline constexpr std::string_view set_title_bar_style = "set-title-bar-style";
inline constexpr std::string_view set_theme = "set-theme";
inline constexpr std::string_view toggle_maximize = "toggle-maximize";
inline constexpr std::string_view set_background_color = "set-background-color";
// window has no array named operations. Its names are split into queries, 27 entries under the
// queries heading, and the actions array below, so a caller that wants both kinds has to walk both
// arrays.
inline constexpr std::array queries{
    get_all,          scale_factor,    inner_position,     outer_position,     inner_size,      outer_size,
    is_fullscreen,    is_minimized,    is_maximized,       is_focused,         is_decorated,    is_resizable,
    is_maximizable,   is_minimizable,  is_closable,        is_visible,         is_enabled,      title,
    current_monitor,  primary_monitor, monitor_from_point, available_monitors, cursor_position, theme,
    is_always_on_top, activity_name,   scene_identifier};
// Fifty names, in the order they are declared under the actions heading, so the deduced type is
// std::array<std::string_view, 50>.
inline constexpr std::array actions{create,
                                    center,
                                    request_user_attention,
                                    set_enabled,
                                    set_resizable,
                                    set_maximizable,
                                    set_minimizable,
                                    set_closable,
                                    set_title,
                                    maximize,
                                    unmaximize,
                                    minimize,
                                    unminimize,
                                    show,
                                    hide,
                                    close,
                                    destroy,
                                    set_decorations,
                                    set_shadow,
                                    set_effects,
                                    set_always_on_top,
                                    set_always_on_bottom,
                                    set_visible_on_all_workspaces,
                                    set_content_protected,
                                    set_size,
                                    set_min_size,
                                    set_max_size,
                                    set_size_constraints,
                                    set_position,
                                    set_fullscreen,
                                    set_simple_fullscreen,
                                    set_focus,
                                    set_focusable,
                                    set_skip_taskbar,
                                    set_cursor_grab,
                                    set_cursor_visible,
                                    set_cursor_icon,
                                    set_cursor_position,
                                    set_ignore_cursor_events,
                                    start_dragging,
                                    start_resize_dragging,
                                    set_progress_bar,
                                    set_badge_count,
                                    set_badge_label,
                                    set_overlay_icon,
                                    set_icon,
                                    set_title_bar_style,
                                    set_theme,
                                    toggle_maximize,
                                    set_background_color};
}  // namespace window

namespace deep_link {
inline constexpr std::string_view get_current = "get-current";
inline constexpr std::string_view is_registered = "is-registered";
// register is a keyword of C++, so the constant is named register_scheme while the string it holds
// stays "register". unregister_scheme is named the same way to match.
inline constexpr std::string_view register_scheme = "register";
inline constexpr std::string_view unregister_scheme = "unregister";
// Listed by their C++ names, so the third and fourth entries hold the strings "register" and
// "unregister".
inline constexpr std::array operations{get_current, is_registered, register_scheme, unregister_scheme};
}  // namespace deep_link

namespace dialog {
inline constexpr std::string_view message = "message";
inline constexpr std::string_view open = "open";
inline constexpr std::string_view save = "save";
// Holds message, open and save only; the two kinds declared below are left out.
inline constexpr std::array operations{message, open, save};
// Further permissions that admit the message dialog, named for how the page
// uses it.
inline constexpr std::string_view ask_kind = "ask";
// Like ask_kind, this stays out of operations, so walking that array never yields "ask" or
// "confirm".
inline constexpr std::string_view confirm_kind = "confirm";
}  // namespace dialog

namespace fs {
// In byte order of the names.
inline constexpr std::string_view copy_file = "copy-file";
inline constexpr std::string_view create = "create";
inline constexpr std::string_view exists = "exists";
inline constexpr std::string_view fstat = "fstat";
inline constexpr std::string_view ftruncate = "ftruncate";
inline constexpr std::string_view lstat = "lstat";
inline constexpr std::string_view mkdir = "mkdir";
inline constexpr std::string_view open = "open";
// In the byte order of this list, "read" comes before "read-dir" because a string sorts ahead of
// any longer string it is a prefix of.
inline constexpr std::string_view read = "read";
inline constexpr std::string_view read_dir = "read-dir";
inline constexpr std::string_view read_file = "read-file";
inline constexpr std::string_view read_text_file = "read-text-file";
inline constexpr std::string_view read_text_file_lines = "read-text-file-lines";
inline constexpr std::string_view read_text_file_lines_next = "read-text-file-lines-next";
inline constexpr std::string_view remove = "remove";
inline constexpr std::string_view rename = "rename";
inline constexpr std::string_view seek = "seek";
inline constexpr std::string_view size = "size";
inline constexpr std::string_view start_accessing_scoped = "start-accessing-scoped";
// "start-accessing-scoped" precedes "stat" because at the fourth byte 'r' (0x72) is below 't'
// (0x74).
inline constexpr std::string_view stat = "stat";
inline constexpr std::string_view stop_accessing_scoped = "stop-accessing-scoped";
inline constexpr std::string_view truncate = "truncate";
inline constexpr std::string_view unwatch = "unwatch";
inline constexpr std::string_view watch = "watch";
inline constexpr std::string_view write = "write";
inline constexpr std::string_view write_file = "write-file";
inline constexpr std::string_view write_text_file = "write-text-file";
// Twenty-seven names, in the same byte order as the declarations; this is also the order a
// KeyedTable keyed by these names iterates. To keep that, insert a new name at its byte position
// both above and here.
inline constexpr std::array operations{copy_file,
                                       create,
                                       exists,
                                       fstat,
                                       ftruncate,
                                       lstat,
                                       mkdir,
                                       open,
                                       read,
                                       read_dir,
                                       read_file,
                                       read_text_file,
                                       read_text_file_lines,
                                       read_text_file_lines_next,
                                       remove,
                                       rename,
                                       seek,
                                       size,
                                       start_accessing_scoped,
                                       stat,
                                       stop_accessing_scoped,
                                       truncate,
                                       unwatch,
                                       watch,
                                       write,
                                       write_file,
                                       write_text_file};
// Identifiers of the scope permissions of the application's five folders.
inline constexpr std::string_view scope_app_index = "scope-app-index";
// These are whole permission identifiers, not operations, so they stay out of operations. Passing
// one to allow_permission would give a different string, "allow-scope-app-index".
inline constexpr std::string_view scope_app_recursive = "scope-app-recursive";
}  // namespace fs

namespace notification {
inline constexpr std::string_view is_permission_granted = "is-permission-granted";
inline constexpr std::string_view request_permission = "request-permission";
inline constexpr std::string_view notify = "notify";
inline constexpr std::string_view register_action_types = "register-action-types";
inline constexpr std::string_view register_listener = "register-listener";
inline constexpr std::string_view cancel = "cancel";
inline constexpr std::string_view get_pending = "get-pending";
inline constexpr std::string_view remove_active = "remove-active";
inline constexpr std::string_view get_active = "get-active";
inline constexpr std::string_view check_permissions = "check-permissions";
inline constexpr std::string_view show = "show";
inline constexpr std::string_view batch = "batch";
inline constexpr std::string_view list_channels = "list-channels";
inline constexpr std::string_view delete_channel = "delete-channel";
inline constexpr std::string_view create_channel = "create-channel";
inline constexpr std::string_view permission_state = "permission-state";
// All sixteen notification names in declaration order, std::array<std::string_view, 16>.
inline constexpr std::array operations{is_permission_granted,
                                       request_permission,
                                       notify,
                                       register_action_types,
                                       register_listener,
                                       cancel,
                                       get_pending,
                                       remove_active,
                                       get_active,
                                       check_permissions,
                                       show,
                                       batch,
                                       list_channels,
                                       delete_channel,
                                       create_channel,
                                       permission_state};
}  // namespace notification

namespace process {
inline constexpr std::string_view exit = "exit";
inline constexpr std::string_view restart = "restart";
// Both process names, std::array<std::string_view, 2>.
inline constexpr std::array operations{exit, restart};
}  // namespace process

namespace shell {
// Inside shell::acl::vocab, an unqualified shell from this point on finds this namespace, not the
// outer ::shell. Code placed later in vocab that means the outer namespace has to write ::shell.
inline constexpr std::string_view open = "open";
inline constexpr std::string_view execute = "execute";
inline constexpr std::string_view spawn = "spawn";
inline constexpr std::string_view kill = "kill";
inline constexpr std::string_view stdin_write = "stdin-write";
// Five shell names. open also names operations of dialog and fs, set apart only by the facility
// part of the dispatch name.
inline constexpr std::array operations{open, execute, spawn, kill, stdin_write};
}  // namespace shell

namespace updater {
inline constexpr std::string_view check = "check";
inline constexpr std::string_view download = "download";
inline constexpr std::string_view install = "install";
inline constexpr std::string_view download_and_install = "download-and-install";
// Four updater names. download-and-install is its own operation, so allow_permission gives it its
// own identifier, apart from those of download and install.
inline constexpr std::array operations{check, download, install, download_and_install};
}  // namespace updater

namespace window_state {
inline constexpr std::string_view filename = "filename";
inline constexpr std::string_view restore_state = "restore-state";
inline constexpr std::string_view save_window_state = "save-window-state";
// The three window-state names, dispatched under facility::window_state, for example
// "window-state:restore-state".
inline constexpr std::array operations{filename, restore_state, save_window_state};
}  // namespace window_state

}  // namespace shell::acl::vocab
