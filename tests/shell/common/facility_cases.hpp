/*
 * Holds two ordered tables of page calls and the check that grades each answer against its case.
 * CaseList builds Case records through ok, is and err; cases() covers the core facilities and
 * plugin_cases() the plugin ones. A runner walks a table in order, because later cases use values
 * saved by earlier ones and some cases change state that a later case checks, such as a listener
 * removed twice. For each answer, saved_value picks what to store, substitute_args and
 * substitute_text put saved values in place of "$name" tokens, and expect_answer checks the
 * answer.
 */
#pragma once
// The core facilities' page calls as one table, answered by the headless back
// end (tests/shell/core) and by a page in the real window (tests/shell/gtk).
// Each granted operation is called once with valid arguments and once with a
// bad one; a few keys that are not granted must stay refused.
//
// In `args`, a string "$name" stands for the value an earlier case saved
// (`save`: the answer, or its "rid" member for an object). In `error` and
// `equals`, "$name" is replaced the same way.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>

#include <optional>
#include <string>
#include <vector>

namespace facility_cases {

// One page call and what must come back; exactly one of a kind in `expect`, an `error` text or an
// `equals` value drives the check in expect_answer.
struct Case {
  // The full "facility:operation" key, which the ACL refusal texts repeat verbatim.
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  // "string", "number", "boolean", "null", "array", "position", "size",
  // "monitor", "item" ({rid, id, kind}), "rid" (a number > 0), "error", or
  // "answered" (resolved or rejected, whatever the machine's desktop says).
  std::string expect;
  // May hold "$name" tokens; substitute_text fills them in when the answer is checked.
  std::string error;                     // expect == "error": the exact text
  // Takes precedence over the kind in `expect` for a resolved answer; "$name" strings inside it
  // are replaced as whole values by substitute_args, so "$tray" compares equal to the saved
  // number.
  std::optional<nlohmann::json> equals;  // the exact answer
  // Non-empty only through `ok`; the name a later case writes as "$name".
  std::string save;
  // The headless back end answers this text instead (it has no pointer, no
  // developer tools).
  std::optional<std::string> headless_error;
};

// Returned as a JSON array of byte values, the form image:from-bytes takes in `args`; image:size
// later checks that the decoded image is 1 x 1.
inline nlohmann::json png_1x1() {
  // A 1 x 1 transparent PNG image.
  return nlohmann::json::array({137, 80, 78,  71,  13, 10,  26,  10, 0,   0,  0,   13, 73,  72,  68,  82,  0, 0,
                                0,   1,  0,   0,   0,  1,   8,   6,  0,   0,  0,   31, 21,  196, 137, 0,   0, 0,
                                13,  73, 68,  65,  84, 120, 218, 99, 100, 96, 248, 95, 15,  0,   2,   135, 1, 128,
                                235, 71, 186, 146, 0,  0,   0,   0,  73,  69, 78,  68, 174, 66,  96,  130});
}

// Builds a type-check refusal, e.g. bad("event", "register-listener", "a non-empty event name")
// gives "invalid args `event` for command `register-listener`: expected a non-empty event name".
inline std::string bad(std::string_view key, std::string_view op, std::string_view expected) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(op) + "`: expected " +
         std::string(expected);
}
// Builds the absent-key refusal, e.g. missing("path", "dirname") gives "invalid args `path` for
// command `dirname`: command dirname missing required key path".
inline std::string missing(std::string_view key, std::string_view op) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(op) + "`: command " + std::string(op) +
         " missing required key " + std::string(key);
}
// Refusal for an operation the platform lacks, e.g. "Command window:activity-name has no meaning
// on this platform: Android activities exist only on Android".
inline std::string no_meaning(std::string_view command, std::string_view why) {
  return "Command " + std::string(command) + " has no meaning on this platform: " + std::string(why);
}
// Expected-text tail for any `rid` outside this range; 4294967295 is the largest unsigned 32-bit
// value.
inline const std::string kBadRid = "an integer from 1 to 4294967295";

using J = nlohmann::json;

// Collects cases: `ok` expects a kind of answer (and may save it), `is` an
// exact answer, `err` an exact refusal text.
struct CaseList {
  // Kept in insertion order; that order is the order in which the calls run.
  std::vector<Case> c;
  // Leaves `error` empty and `equals` unset, so only the kind in `expect` is checked.
  void ok(std::string command, J args, std::string expect, std::string save = "") {
    c.push_back(Case{std::move(command), std::move(args), std::move(expect), "", std::nullopt, std::move(save)});
  }
  // Leaves `expect` empty; expect_answer returns after the `equals` comparison, so no kind check
  // runs.
  void is(std::string command, J args, J value) {
    c.push_back(Case{std::move(command), std::move(args), "", "", std::move(value)});
  }
  // Sets `expect` to "error", so a resolved answer fails the case.
  void err(std::string command, J args, std::string text) {
    c.push_back(Case{std::move(command), std::move(args), "error", std::move(text)});
  }
};

// Cases depend on earlier saves and earlier state changes, so reordering them changes which
// answers are right.
inline std::vector<Case> cases() {
  CaseList t;

  // ---- app
  t.ok("app:version", {}, "string");
  // Only the kind is checked where the value depends on the program under test.
  t.ok("app:name", {}, "string");
  // An exact value, unlike the kind-only checks around it.
  t.is("app:shell-version", {}, "1.0.0");
  t.ok("app:identifier", {}, "string");
  t.ok("app:bundle-type", {}, "null");
  t.is("app:supports-multiple-windows", {}, true);
  // Saves the returned number as "app_listener" for the two removals that follow.
  t.ok("app:register-listener", {{"event", "app-ping"}}, "number", "app_listener");
  // An empty event name counts as a bad argument, not a missing one.
  t.err("app:register-listener", {{"event", ""}}, bad("event", "register-listener", "a non-empty event name"));
  // The first removal succeeds; the same call repeated next must then fail, so these two lines
  // must stay in this order.
  t.ok("app:remove-listener", {{"event", "app-ping"}, {"id", "$app_listener"}}, "null");
  t.err("app:remove-listener", {{"event", "app-ping"}, {"id", "$app_listener"}},
        "Listener $app_listener for event app-ping not found");

  // ---- path
  t.ok("path:resolve-directory", {{"directory", "$TEMP"}}, "string");
  // "$TEMP" and "$NOWHERE" are not saved names, so substitute_args passes them through literally
  // as base-folder names.
  t.err("path:resolve-directory", {{"directory", "$NOWHERE"}},
        bad("directory", "resolve-directory", "the name of a base folder, e.g. $APPCONFIG"));
  // "/a/b" then "../c" climbs one level: /a/b/.. is /a, plus c gives "/a/c".
  t.is("path:resolve", {{"paths", {"/a/b", "../c"}}}, "/a/c");
  t.err("path:resolve", {{"paths", "x"}}, bad("paths", "resolve", "an array"));
  // The "." step and "b/.." vanish, and the trailing slash is dropped.
  t.is("path:normalize", {{"path", "/a/./b/../c/"}}, "/a/c");
  t.err("path:normalize", {{"path", 1}}, bad("path", "normalize", "a string"));
  // "b/../c" folds to "c" and the empty part adds nothing, giving "a/c/d".
  t.is("path:join", {{"paths", {"a", "b/../c", "", "d"}}}, "a/c/d");
  t.err("path:join", {{"paths", {"a", 2}}}, bad("paths", "join", "an array of strings"));
  t.is("path:dirname", {{"path", "/a/b/c.txt"}}, "/a/b");
  t.err("path:dirname", {}, missing("path", "dirname"));
  // Only the last suffix counts, and it comes back without the dot.
  t.is("path:extname", {{"path", "/a/b/c.tar.gz"}}, "gz");
  t.err("path:extname", {{"path", J::array()}}, bad("path", "extname", "a string"));
  // The `ext` suffix ".txt" is stripped from "c.txt".
  t.is("path:basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}, "c");
  t.err("path:basename", {{"path", "/a"}, {"ext", 3}}, bad("ext", "basename", "a string"));
  t.is("path:is-absolute", {{"path", "/a"}}, true);
  t.err("path:is-absolute", {{"path", false}}, bad("path", "is-absolute", "a string"));

  // ---- event
  t.ok("event:listen", {{"event", "ping"}}, "number", "listener");
  t.err("event:listen", {{"event", ""}}, bad("event", "listen", "a non-empty event name"));
  t.ok("event:emit", {{"event", "ping"}, {"payload", {{"b", 1}, {"a", 2}}}}, "null");
  t.err("event:emit", {}, bad("event", "emit", "a non-empty event name"));
  // "main" must be the label of the page's window for this to resolve.
  t.ok("event:emit-to", {{"target", "main"}, {"event", "ping"}, {"payload", 1}}, "null");
  t.err("event:emit-to", {{"target", "nowhere"}, {"event", "ping"}}, "Window nowhere not found");
  t.ok("event:unlisten", {{"event", "ping"}, {"id", "$listener"}}, "null");
  // Repeats the previous unlisten, now refused because the listener is gone.
  t.err("event:unlisten", {{"event", "ping"}, {"id", "$listener"}}, "Listener $listener for event ping not found");

  // ---- image and resources
  t.ok("image:from-rgba", {{"rgba", {255, 0, 0, 255, 0, 255, 0, 255}}, {"width", 2}, {"height", 1}}, "rid", "image");
  t.err("image:from-rgba", {{"rgba", {1, 2, 3}}, {"width", 2}, {"height", 1}},
        bad("rgba", "from-rgba", "width x height x 4 = 8 bytes"));
  // 4096 x 4096 x 4 = 67108864 bytes, four times the 16777216 allowed; with an empty `rgba` the
  // expected text is the size refusal, not a byte-count mismatch.
  t.err("image:from-rgba", {{"rgba", J::array()}, {"width", 4096}, {"height", 4096}},
        "Image too large: 4096x4096 pixels, at most 16777216 bytes of RGBA pixels are allowed");
  // Saved as "png"; resources:close releases it later while "$image" stays open for the menu and
  // tray cases.
  t.ok("image:from-bytes", {{"bytes", png_1x1()}}, "rid", "png");
  t.err("image:from-bytes", {{"bytes", {1, 2, 3}}}, "Unsupported image format: only PNG images can be decoded");
  t.is("image:size", {{"rid", "$png"}}, {{"width", 1}, {"height", 1}});
  t.is("image:size", {{"rid", "$image"}}, {{"width", 2}, {"height", 1}});
  t.err("image:size", {{"rid", "x"}}, bad("rid", "size", kBadRid));
  t.is("image:rgba", {{"rid", "$image"}}, {255, 0, 0, 255, 0, 255, 0, 255});
  // A number that no earlier case created.
  t.err("image:rgba", {{"rid", 999999}}, "Resource 999999 not found");
  // No file-system scope is granted to pages, so every path is refused.
  t.err("image:from-path", {{"path", "/etc/hostname"}}, "forbidden path: /etc/hostname");
  t.err("image:from-path", {{"path", ""}}, bad("path", "from-path", "a non-empty string"));
  // Closing twice: the second close must report the resource gone.
  t.ok("resources:close", {{"rid", "$png"}}, "null");
  t.err("resources:close", {{"rid", "$png"}}, "Resource $png not found");

  // ---- menu
  t.ok("menu:create", {{"kind", "MenuItem"}, {"id", "open"}, {"text", "Open"}, {"accelerator", "CmdOrCtrl+O"}}, "item",
       "item_open");
  t.ok("menu:create", {{"kind", "Check"}, {"id", "flag"}, {"text", "Flag"}, {"checked", true}}, "item", "item_check");
  // Reuses the RGBA image made above as the item's icon.
  t.ok("menu:create", {{"kind", "Icon"}, {"id", "pic"}, {"text", "Picture"}, {"icon", "$image"}}, "item", "item_icon");
  t.ok("menu:create", {{"kind", "Predefined"}, {"item", "copy"}}, "item", "item_copy");
  t.ok("menu:create", {{"kind", "Submenu"}, {"id", "more"}, {"text", "More"}}, "item", "sub");
  // Saved as "menu", the container for the append, insert and remove cases below.
  t.ok("menu:create", {{"kind", "Menu"}, {"id", "context"}}, "item", "menu");
  t.err("menu:create", {{"kind", "Gizmo"}},
        bad("kind", "create", "one of Menu, Submenu, MenuItem, Check, Icon, Predefined"));
  // The menu now holds [open, check].
  t.ok("menu:append", {{"rid", "$menu"}, {"items", {"$item_open", "$item_check"}}}, "null");
  // item_check was placed just above, so adding it again is refused.
  t.err("menu:append", {{"rid", "$menu"}, {"items", {"$item_check"}}},
        "Menu item $item_check is in a menu already; remove it there first");
  // Prepending gives [icon, open, check].
  t.ok("menu:prepend", {{"rid", "$menu"}, {"items", {"$item_icon"}}}, "null");
  // item_open is a plain item, so it cannot take children.
  t.err("menu:prepend", {{"rid", "$item_open"}, {"items", J::array()}}, "Resource $item_open is not a menu or submenu");
  // Inserting at 1 gives [icon, sub, open, check]: four items, so valid positions for the next
  // insert run from 0 to 4.
  t.ok("menu:insert", {{"rid", "$menu"}, {"items", {"$sub"}}, {"position", 1}}, "null");
  t.err("menu:insert", {{"rid", "$menu"}, {"items", J::array()}, {"position", 99}},
        bad("position", "insert", "an integer from 0 to 4"));
  // item_copy goes into the submenu, which is why removing it from $menu later fails.
  t.ok("menu:append", {{"rid", "$sub"}, {"items", {"$item_copy"}}}, "null");
  t.ok("menu:items", {{"rid", "$menu"}}, "array");
  t.err("menu:items", {{"rid", 999999}}, "Resource 999999 not found");
  t.ok("menu:get", {{"rid", "$menu"}, {"id", "flag"}}, "item");
  t.err("menu:get", {{"rid", "$menu"}}, missing("id", "get"));
  // Still "Open" here; set-text below changes it.
  t.is("menu:text", {{"rid", "$item_open"}}, "Open");
  t.err("menu:text", {{"rid", "$menu"}}, "Resource $menu has no such property");
  t.ok("menu:set-text", {{"rid", "$item_open"}, {"text", "Open file"}}, "null");
  t.err("menu:set-text", {{"rid", "$item_open"}, {"text", 7}}, bad("text", "set-text", "a string"));
  // The item starts enabled; set-enabled below turns it off.
  t.is("menu:is-enabled", {{"rid", "$item_open"}}, true);
  t.err("menu:is-enabled", {{"rid", "x"}}, bad("rid", "is-enabled", kBadRid));
  t.ok("menu:set-enabled", {{"rid", "$item_open"}, {"enabled", false}}, "null");
  t.err("menu:set-enabled", {{"rid", "$item_open"}, {"enabled", "yes"}}, bad("enabled", "set-enabled", "a boolean"));
  t.ok("menu:set-accelerator", {{"rid", "$item_open"}, {"accelerator", "Ctrl+Shift+O"}}, "null");
  // A submenu takes no accelerator.
  t.err("menu:set-accelerator", {{"rid", "$sub"}, {"accelerator", "Ctrl+A"}}, "Resource $sub takes no accelerator");
  // True because item_check was created with checked set to true.
  t.is("menu:is-checked", {{"rid", "$item_check"}}, true);
  t.err("menu:is-checked", {{"rid", "$item_open"}}, "Resource $item_open is not a check item");
  t.ok("menu:set-checked", {{"rid", "$item_check"}, {"checked", false}}, "null");
  t.err("menu:set-checked", {{"rid", "$item_check"}}, missing("checked", "set-checked"));
  t.ok("menu:set-icon", {{"rid", "$item_icon"}, {"icon", "$image"}}, "null");
  t.err("menu:set-icon", {{"rid", "$item_open"}, {"icon", "$image"}}, "Resource $item_open is not an icon item");
  // Removing sub leaves [icon, open, check].
  t.ok("menu:remove", {{"rid", "$menu"}, {"item", "$sub"}}, "null");
  t.err("menu:remove", {{"rid", "$menu"}, {"item", "$item_copy"}}, "Menu item $item_copy is not in menu $menu");
  // Removes icon at position 0 and answers with that item.
  t.ok("menu:remove-at", {{"rid", "$menu"}, {"position", 0}}, "item");
  t.err("menu:remove-at", {{"rid", "$item_open"}, {"position", 0}}, "Resource $item_open is not a menu or submenu");
  // Saved as "default_menu", then placed as both the window menu and the app menu.
  t.ok("menu:create-default", {}, "item", "default_menu");
  t.ok("menu:set-as-window-menu", {{"rid", "$default_menu"}}, "null");
  t.err("menu:set-as-window-menu", {{"rid", "$default_menu"}, {"window", "nowhere"}}, "Window nowhere not found");
  t.ok("menu:set-as-app-menu", {{"rid", "$default_menu"}}, "null");
  // The app menu must be a menu resource; a plain item is refused.
  t.err("menu:set-as-app-menu", {{"rid", "$item_open"}}, "Resource $item_open is not a menu");
  // The same refusal arrives for a real rid and for a malformed one, so argument checks do not
  // decide the answer.
  const auto mac_window = no_meaning("menu:set-as-macos-window-menu", "only macOS has an application-wide Window menu");
  t.err("menu:set-as-macos-window-menu", {{"rid", "$sub"}}, mac_window);
  t.err("menu:set-as-macos-window-menu", {{"rid", "x"}}, mac_window);
  const auto mac_help = no_meaning("menu:set-as-macos-help-menu", "only macOS has an application-wide Help menu");
  t.err("menu:set-as-macos-help-menu", {{"rid", "$sub"}}, mac_help);
  t.err("menu:set-as-macos-help-menu", {{"rid", "x"}}, mac_help);

  // ---- tray (page-made icons only)
  t.ok("tray:create", {{"id", "page-tray"}, {"tooltip", "Tip"}, {"menu", "$menu"}, {"icon", "$image"}}, "item", "tray");
  // The menu check fails on item_open.
  t.err("tray:create", {{"id", "other"}, {"menu", "$item_open"}}, "Resource $item_open is not a menu");
  // The duplicate-id refusal relies on the first create above succeeding.
  t.err("tray:create", {{"id", "page-tray"}}, "A tray icon with id page-tray exists already");
  // The answer must equal the rid saved from tray:create.
  t.is("tray:get-by-id", {{"id", "page-tray"}}, "$tray");
  t.err("tray:get-by-id", {}, missing("id", "get-by-id"));
  t.ok("tray:set-icon", {{"rid", "$tray"}, {"icon", "$image"}}, "null");
  t.err("tray:set-icon", {{"rid", "$tray"}, {"icon", 999999}}, "Resource 999999 not found");
  t.ok("tray:set-icon-with-template", {{"rid", "$tray"}, {"icon", "$image"}, {"asTemplate", true}}, "null");
  t.err("tray:set-icon-with-template", {{"rid", 999999}, {"icon", "$image"}}, "Resource 999999 not found");
  t.ok("tray:set-menu", {{"rid", "$tray"}, {"menu", "$menu"}}, "null");
  t.err("tray:set-menu", {{"rid", "$tray"}, {"menu", "$image"}}, "Resource $image is not a menu");
  t.ok("tray:set-tooltip", {{"rid", "$tray"}, {"tooltip", "Tip 2"}}, "null");
  t.err("tray:set-tooltip", {{"rid", "$tray"}, {"tooltip", 5}}, bad("tooltip", "set-tooltip", "a string"));
  t.ok("tray:set-title", {{"rid", "$tray"}, {"title", "Title"}}, "null");
  t.err("tray:set-title", {{"rid", "$tray"}, {"title", false}}, bad("title", "set-title", "a string"));
  t.ok("tray:set-visible", {{"rid", "$tray"}, {"visible", true}}, "null");
  t.err("tray:set-visible", {{"rid", "$tray"}}, missing("visible", "set-visible"));
  // No file-system scope covers the path, so even /tmp is refused.
  t.err("tray:set-temp-dir", {{"rid", "$tray"}, {"path", "/tmp/x"}}, "forbidden path: /tmp/x");
  t.err("tray:set-temp-dir", {{"rid", "$tray"}, {"path", ""}}, bad("path", "set-temp-dir", "a non-empty string"));
  // Only true is accepted; false is refused with the text below.
  t.ok("tray:set-menu-on-left-click", {{"rid", "$tray"}, {"onLeftClick", true}}, "null");
  t.err("tray:set-menu-on-left-click", {{"rid", "$tray"}, {"onLeftClick", false}},
        "The tray host opens the menu on every click; a left click cannot be kept from it");
  // The refusal text is the same with or without `asTemplate`.
  const auto template_text = no_meaning("tray:set-icon-as-template", "template images exist only on macOS");
  t.err("tray:set-icon-as-template", {{"rid", "$tray"}, {"asTemplate", true}}, template_text);
  t.err("tray:set-icon-as-template", {{"rid", "$tray"}}, template_text);
  // Removed once; the second removal must report it gone.
  t.ok("tray:remove-by-id", {{"id", "page-tray"}}, "null");
  t.err("tray:remove-by-id", {{"id", "page-tray"}}, "Tray icon page-tray not found");

  // ---- web view
  t.ok("webview:get-all", {}, "array");  // takes no arguments
  t.ok("webview:position", {}, "position");
  t.ok("webview:size", {}, "size");
  t.err("webview:size", {{"label", 3}}, bad("label", "size", "a string"));
  // The window refuses its developer tools; the next line swaps the expected text when the
  // headless back end answers.
  t.err("webview:internal-toggle-devtools", {}, "The developer tools are turned off for this window");
  t.c.back().headless_error = "The headless back end has no developer tools";
  t.err("webview:internal-toggle-devtools", {{"label", "nowhere"}}, "Window nowhere not found");

  // ---- window: queries
  t.ok("window:get-all", {}, "array");
  t.ok("window:scale-factor", {}, "number");
  t.ok("window:inner-position", {}, "position");
  t.ok("window:outer-position", {}, "position");
  t.ok("window:inner-size", {}, "size");
  t.ok("window:outer-size", {}, "size");
  // Each flag query must resolve with a boolean.
  for (const char* flag :
       {"window:is-fullscreen", "window:is-minimized", "window:is-maximized", "window:is-focused",
        "window:is-decorated", "window:is-resizable", "window:is-maximizable", "window:is-minimizable",
        "window:is-closable", "window:is-visible", "window:is-enabled", "window:is-always-on-top"})
    t.ok(flag, {}, "boolean");
  t.err("window:is-maximized", {{"label", "nowhere"}}, "Window nowhere not found");
  t.ok("window:current-monitor", {}, "monitor");
  t.ok("window:primary-monitor", {}, "monitor");
  t.ok("window:available-monitors", {}, "array");
  // Coordinates (0, 0) must map to some monitor.
  t.ok("window:monitor-from-point", {{"x", 0}, {"y", 0}}, "monitor");
  t.err("window:monitor-from-point", {{"x", "a"}, {"y", 0}}, bad("x", "monitor-from-point", "a number"));
  // The headless override below turns this resolved case into a refusal.
  t.ok("window:cursor-position", {}, "position");
  t.c.back().headless_error = "The headless back end has no pointer";
  t.ok("window:theme", {}, "string");
  // The two refusals come from platforms this table does not run on.
  t.err("window:activity-name", {}, no_meaning("window:activity-name", "Android activities exist only on Android"));
  t.err("window:scene-identifier", {}, no_meaning("window:scene-identifier", "scenes exist only on iOS"));
  // ---- window: actions
  t.ok("window:set-title", {{"title", "Facility table"}}, "null");
  t.err("window:set-title", {{"title", 5}}, bad("title", "set-title", "a string"));
  t.is("window:title", {}, "Facility table");
  t.ok("window:maximize", {}, "null");
  t.err("window:maximize", {{"label", "nowhere"}}, "Window nowhere not found");
  t.ok("window:internal-toggle-maximize", {}, "null");
  t.err("window:internal-toggle-maximize", {{"label", 1}}, bad("label", "internal-toggle-maximize", "a string"));
  t.ok("window:minimize", {}, "null");
  t.err("window:minimize", {{"label", "nowhere"}}, "Window nowhere not found");
  t.ok("window:hide", {}, "null");
  t.err("window:hide", {{"label", "nowhere"}}, "Window nowhere not found");
  t.ok("window:show", {}, "null");
  t.err("window:show", {{"label", "nowhere"}}, "Window nowhere not found");
  // The next case sends the close to a label that is not a window.
  t.ok("window:close", {}, "null");  // the test's window-event handler keeps the window
  t.err("window:close", {{"label", "nowhere"}}, "Window nowhere not found");

  // A context menu over the page (closed again by the test where it shows).
  t.ok("menu:popup", {{"rid", "$menu"}}, "null");
  t.err("menu:popup", {{"rid", "$menu"}, {"at", {{"x", "a"}}}}, bad("at", "popup", "an object {x, y} of integers"));

  // ---- what the grant table does not hold stays refused
  for (const char* refused : {"window:create", "window:set-size", "webview:create", "app:set-theme", "tray:nothing"})
    t.err(refused, {}, std::string("Command ") + refused + " not allowed by ACL");
  // Moves the vector out of the local builder.
  return std::move(t.c);
}

// The plugin facilities' page calls under the program's permission table.
// The program's table grants the file system without a scope, so every path
// is refused; the two keys named after scope permissions name no operation.
// The update endpoints are emptied by the test (no network), and the dialogs
// are cancelled (message boxes accepted) by the test as soon as they show.
// process:restart ends the run and comes last; process:exit with valid
// arguments ends the program too and is left to the program's own tests.
inline std::vector<Case> plugin_cases() {
  // Runs under the program's own permission table, unlike cases().
  CaseList t;

  // ---- fs
  t.ok("path:resolve-directory", {{"directory", "$APPDATA"}}, "string", "appdata");
  t.err("fs:exists", {{"path", "/etc/hostname"}}, "forbidden path: /etc/hostname");
  // The relative path is joined to the resolved base folder before the scope refuses it.
  t.err("fs:exists", {{"path", "notes.txt"}, {"baseDir", "$APPDATA"}}, "forbidden path: $appdata/notes.txt");
  // An empty object has no `path` key; the answer is the type refusal, not the missing-key one.
  t.err("fs:exists", J::object(), bad("path", "exists", "a path text"));
  t.err("fs:mkdir", {{"path", "backups"}, {"baseDir", "$APPDATA"}, {"recursive", true}},
        "forbidden path: $appdata/backups");
  t.err("fs:mkdir", {{"path", 5}}, bad("path", "mkdir", "a path text"));
  t.err("fs:mkdir", {{"path", "/tmp/x"}, {"recursive", "yes"}}, bad("recursive", "mkdir", "a boolean"));
  t.err("fs:read-dir", {{"path", "/"}}, "forbidden path: /");
  t.err("fs:read-dir", {{"path", "x"}, {"baseDir", 3}},
        bad("baseDir", "read-dir", "a base-folder name such as \"$APPDATA\""));
  t.err("fs:read-file", {{"path", "/etc/passwd"}}, "forbidden path: /etc/passwd");
  // An unknown base folder is reported ahead of any scope check.
  t.err("fs:read-file", {{"path", "x"}, {"baseDir", "$NOWHERE"}}, "Unknown base folder $NOWHERE");
  t.err("fs:read-text-file", {{"path", "settings.json"}, {"baseDir", "$APPDATA"}},
        "forbidden path: $appdata/settings.json");
  // An absolute path cannot be combined with `baseDir`.
  t.err("fs:read-text-file", {{"path", "/abs"}, {"baseDir", "$APPDATA"}},
        bad("path", "read-text-file", "a relative path with `baseDir`"));
  t.err("fs:read-text-file-lines", {{"path", "/etc/hostname"}}, "forbidden path: /etc/hostname");
  t.err("fs:read-text-file-lines", {{"path", ""}}, bad("path", "read-text-file-lines", "a path text"));
  // 999 names no open reader.
  t.err("fs:read-text-file-lines-next", {{"rid", 999}}, "No open line reader with id 999");
  t.err("fs:read-text-file-lines-next", {{"rid", "x"}},
        bad("rid", "read-text-file-lines-next", "the id of an open line reader"));
  t.err("fs:write-text-file", {{"path", "/tmp/kelnir-page-write.txt"}, {"data", "x"}},
        "forbidden path: /tmp/kelnir-page-write.txt");
  t.err("fs:write-text-file", {{"path", J::array()}, {"data", "x"}}, bad("path", "write-text-file", "a path text"));
  t.err("fs:write-text-file", {{"path", "/tmp/x"}, {"data", "x"}, {"append", 1}},
        bad("append", "write-text-file", "a boolean"));
  // These refusals end in "not found", which expect_answer accepts only because the case names
  // that exact text.
  t.err("fs:scope-app-index", J::object(), "Command fs:scope-app-index not found");
  t.err("fs:scope-app-recursive", J::object(), "Command fs:scope-app-recursive not found");

  // ---- dialog (cancelled, or accepted for a message box, by the test)
  t.is("dialog:message", {{"title", "Backup"}, {"message", "Saved."}}, true);
  // The texts are bounded: laying them out takes the main thread.
  t.err("dialog:message", {{"title", "Backup"}, {"message", std::string(16 * 1024 + 1, 'x')}},
        bad("message", "message", "a text of at most 16384 bytes"));
  // 1025 bytes, one over the title limit.
  t.err("dialog:message", {{"title", std::string(1025, 'x')}, {"message", "Saved."}},
        bad("title", "message", "a text of at most 1024 bytes"));
  // The test cancels the dialog, so the answer is null.
  t.is("dialog:open", {{"title", "Import"}, {"filters", {{{"name", "Tables"}, {"extensions", {"csv"}}}}}}, nullptr);
  t.err("dialog:open", {{"multiple", "yes"}}, bad("multiple", "open", "a boolean"));
  // A filter without `extensions` is refused.
  t.err("dialog:open", {{"filters", {{{"name", "Tables"}}}}},
        bad("filters", "open", "an array of {name, extensions: [\"png\", ...]}"));
  t.is("dialog:save", {{"title", "Export"}, {"defaultPath", "/tmp/export.csv"}}, nullptr);
  t.err("dialog:save", {{"defaultPath", 7}}, bad("defaultPath", "save", "a string"));

  // ---- notification (a notification service on the test's own bus)
  t.is("notification:is-permission-granted", J::object(), true);
  t.is("notification:request-permission", J::object(), "granted");
  // Saved as "sent".
  t.ok("notification:notify", {{"title", "Backup done"}, {"body", "3 files"}}, "number", "sent");
  t.err("notification:notify", {{"body", "no title"}}, bad("title", "notify", "a non-empty string"));
  // What a shown notification keeps is bounded.
  t.err("notification:notify", {{"title", "Backup done"}, {"body", std::string(16 * 1024 + 1, 'x')}},
        bad("body", "notify", "a text of at most 16384 bytes"));
  // A 1025-byte title, one over the limit.
  t.err("notification:notify", {{"title", std::string(1025, 'x')}},
        bad("title", "notify", "a text of at most 1024 bytes"));
  t.is("notification:permission-state", J::object(), "granted");
  t.is("notification:check-permissions", J::object(), "granted");
  t.ok("notification:register-action-types",
       {{"types", {{{"id", "sync"}, {"actions", {{{"id", "retry"}, {"title", "Retry"}}}}}}}}, "null");
  t.err("notification:register-action-types", {{"types", {{{"id", "x"}}}}},
        bad("types", "register-action-types", "an array of {id, actions: [{id, title}]}"));
  t.ok("notification:create-channel", {{"id", "alerts"}, {"name", "Alerts"}, {"importance", 5}}, "null");
  t.err("notification:create-channel", {{"id", "x"}, {"name", "X"}, {"importance", 9}},
        bad("importance", "create-channel", "an integer from 0 to 5"));
  // Exactly the channel created just above.
  t.is("notification:list-channels", J::object(), {{{"id", "alerts"}, {"name", "Alerts"}, {"importance", 5}}});
  // Uses the action type and channel registered above; the id is saved as "shown" for
  // remove-active.
  t.ok("notification:show", {{"title", "Sync failed"}, {"actionTypeId", "sync"}, {"channelId", "alerts"}}, "number",
       "shown");
  // "nope" was never registered.
  t.err("notification:show", {{"title", "x"}, {"actionTypeId", "nope"}}, "No action type nope is registered");
  t.ok("notification:batch", {{"notifications", {{{"title", "One"}}, {{"title", "Two"}}}}}, "array");
  // The bad element is reported under the key "options".
  t.err("notification:batch", {{"notifications", {{{"title", "One"}}, 7}}},
        bad("options", "batch", "an object with a title"));
  // Answers with the event name on the notification scheme.
  t.is("notification:register-listener", {{"event", "closed"}}, "notification://closed");
  t.err("notification:register-listener", {{"event", "clicked"}},
        bad("event", "register-listener", "\"actionPerformed\" or \"closed\""));
  // An exact empty array: an `ok` "array" case would fail here, because expect_answer requires
  // arrays to be non-empty.
  t.is("notification:get-pending", J::object(), J::array());
  t.ok("notification:cancel", {{"ids", {1}}}, "null");  // nothing is ever pending
  t.err("notification:cancel", {{"ids", {"a"}}}, bad("ids", "cancel", "an array of notification ids"));
  // Removes the notification shown above by its saved id.
  t.ok("notification:remove-active", {{"ids", {"$shown"}}}, "null");
  t.err("notification:remove-active", {{"ids", "all"}}, bad("ids", "remove-active", "an array"));
  // Must be non-empty, so some notification sent earlier must still be active.
  t.ok("notification:get-active", J::object(), "array");
  t.ok("notification:delete-channel", {{"id", "alerts"}}, "null");
  // Deleted just above, so the second delete fails.
  t.err("notification:delete-channel", {{"id", "alerts"}}, "No channel alerts exists");

  // ---- updater (no endpoint: the page learns why nothing happens)
  t.err("updater:check", J::object(), "Updater does not have any endpoints set.");
  t.err("updater:download", J::object(), "No update to download: check for an update first");
  t.err("updater:install", J::object(), "No verified update is downloaded: download it first");
  t.err("updater:download-and-install", J::object(), "No update to download: check for an update first");

  // ---- autostart (an XDG autostart entry in the test's own home)
  t.is("autostart:is-enabled", J::object(), false);
  t.ok("autostart:enable", J::object(), "null");
  t.is("autostart:is-enabled", J::object(), true);
  t.ok("autostart:disable", J::object(), "null");
  t.is("autostart:is-enabled", J::object(), false);

  // ---- deep link, shell, window state
  t.is("deep-link:get-current", J::object(), nullptr);
  // Port 9 on the loopback address; "answered" skips every check except the not-found guard.
  t.ok("shell:open", {{"path", "https://127.0.0.1:9/"}}, "answered");  // opened, or no browser on this desktop
  // Only the scheme decides; file addresses are refused.
  t.err("shell:open", {{"path", "file:///etc/passwd"}}, "Only http, https and mailto addresses may be opened");
  t.err("shell:open", J::object(), "missing address to open");
  // An exact file name.
  t.is("window-state:filename", J::object(), ".window-state.json");
  t.ok("window-state:save-window-state", J::object(), "null");
  t.ok("window-state:restore-state", {{"label", "main"}}, "null");

  // ---- process
  // Only codes a Linux parent sees unchanged: it gets the low eight bits.
  for (const J& code : {J("x"), J(256), J(-1), J(-2147483648LL), J(2147483647), J(1.5)})
    t.err("process:exit", {{"code", code}}, bad("code", "exit", "an integer from 0 to 255"));
  // Ends the run, so it must stay the last call to run in this table.
  t.ok("process:restart", J::object(), "null");

  // ---- what the grant table does not hold stays refused
  for (const char* refused : {"fs:remove", "fs:read", "notification:nothing", "shell:execute", "deep-link:register"})
    t.err(refused, {}, std::string("Command ") + refused + " not allowed by ACL");
  // Moves the vector out of the local builder.
  return std::move(t.c);
}

// Replaces "$name" in `text` by the saved values.
inline std::string substitute_text(std::string text, const nlohmann::json& saved) {
  // Names are applied one at a time in the saved object's order; unknown tokens such as "$NOWHERE"
  // stay as written.
  for (const auto& [name, value] : saved.items()) {
    const std::string token = "$" + name;
    const std::string replacement = value.is_string() ? value.get<std::string>() : value.dump();
    // The next search starts past the inserted text, so a replacement that itself contains the
    // token is not replaced again.
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + replacement.size())) {
      // "$image" must not eat the start of "$image_x": only whole names.
      const auto end = at + token.size();
      // A letter, digit or underscore after the token means a longer name, so this match is
      // skipped.
      if (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) {
        at += 1;
        continue;
      }
      text.replace(at, token.size(), replacement);
    }
  }
  return text;
}

// Replaces "$name" string values (whole strings) in `value` by the saved values.
inline nlohmann::json substitute_args(const nlohmann::json& value, const nlohmann::json& saved) {
  // Only a string equal to "$name" as a whole is replaced; "$a/b" or names not saved stay as they
  // are.
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    // The replacement keeps its JSON type, so "$image" becomes the saved number, not a string.
    if (s.size() > 1 && s[0] == '$' && saved.contains(s.substr(1))) return saved[s.substr(1)];
    return value;
  }
  // Rebuilds arrays and objects recursively, keeping keys and leaving non-string leaves unchanged.
  if (value.is_array() || value.is_object()) {
    auto out = value;
    for (auto& item : out) item = substitute_args(item, saved);
    return out;
  }
  return value;
}

// What a case keeps for later ones: a rid member, else the value.
inline nlohmann::json saved_value(const nlohmann::json& answer) {
  // Item and tray answers are objects with a rid, so later cases receive the bare number; other
  // answers are kept whole.
  if (answer.is_object() && answer.contains("rid")) return answer["rid"];
  return answer;
}

// Checks one answer (`ok`: resolved with `value`, else rejected with the text
// in `value`) against the case.
inline void expect_answer(const Case& c, bool ok, const nlohmann::json& value, const nlohmann::json& saved,
                          bool headless) {
  // Every failure below is labelled with the command and its arguments.
  SCOPED_TRACE(c.command + " " + c.args.dump());
  // A rejection must carry a text, whatever the case expects.
  if (!ok) {
    ASSERT_TRUE(value.is_string());
    const auto text = value.get<std::string>();
    // Only a case that names the text itself may meet "not found".
    if (text != c.error) {
      // A "Command X not found" text means the operation does not exist; it counts as a failure
      // unless that exact text is the case's expected error, as in the fs:scope-* cases.
      EXPECT_FALSE(text.starts_with("Command ") && text.ends_with(" not found")) << text;
    }
  }
  // "answered" cases pass either way once the guard above holds.
  if (c.expect == "answered") return;
  std::string error = c.error;
  std::string expect = c.expect;
  // On the headless back end, a case with headless_error becomes an error case with that text,
  // even if it was written as `ok`.
  if (headless && c.headless_error) {
    expect = "error";
    error = *c.headless_error;
  }
  if (expect == "error") {
    EXPECT_FALSE(ok) << value.dump();
    // Compares the JSON string answer with the expected text after its "$name" tokens are filled
    // in.
    EXPECT_EQ(value, substitute_text(error, saved));
    return;
  }
  // Stops here for a rejected call, since no kind or value checks would make sense.
  ASSERT_TRUE(ok) << value.dump();
  // An exact value overrides any kind check.
  if (c.equals) {
    const auto wanted = substitute_args(*c.equals, saved);
    EXPECT_EQ(value, wanted);
    return;
  }
  // Positions may be negative, so any integer passes.
  auto is_position = [](const nlohmann::json& v) {
    return v.is_object() && v.size() == 2 && v.contains("x") && v["x"].is_number_integer() && v.contains("y") &&
           v["y"].is_number_integer();
  };
  // Widths and heights must be non-negative integers; the "size" kind also requires both above
  // zero.
  auto is_size = [](const nlohmann::json& v) {
    return v.is_object() && v.size() == 2 && v.contains("width") && v["width"].is_number_unsigned() &&
           v.contains("height") && v["height"].is_number_unsigned();
  };
  // Only the matching branch checks; an unknown kind name checks nothing.
  if (expect == "string") {
    EXPECT_TRUE(value.is_string()) << value.dump();
  }
  if (expect == "number") {
    EXPECT_TRUE(value.is_number()) << value.dump();
  }
  if (expect == "boolean") {
    EXPECT_TRUE(value.is_boolean()) << value.dump();
  }
  if (expect == "null") {
    EXPECT_TRUE(value.is_null()) << value.dump();
  }
  if (expect == "array") {
    // An empty array fails this kind, so an empty answer needs an exact `is` case.
    EXPECT_TRUE(value.is_array() && !value.empty()) << value.dump();
  }
  if (expect == "rid") {
    // A rid is an unsigned number above zero.
    EXPECT_TRUE(value.is_number_unsigned() && value.get<std::uint64_t>() > 0) << value.dump();
  }
  if (expect == "position") {
    EXPECT_TRUE(is_position(value)) << value.dump();
  }
  if (expect == "size") {
    EXPECT_TRUE(is_size(value) && value["width"] > 0 && value["height"] > 0) << value.dump();
  }
  if (expect == "item") {
    // Needs only rid and id; a `kind` member is not checked.
    EXPECT_TRUE(value.is_object() && value.contains("rid") && value["rid"].is_number_unsigned() &&
                value.contains("id") && value["id"].is_string())
        << value.dump();
  }
  // The monitor's size only needs to be non-negative, and `workArea` only needs to be present.
  if (expect == "monitor") {
    EXPECT_TRUE(value.is_object() && value.contains("name") && value["name"].is_string() &&
                is_position(value.value("position", nlohmann::json())) &&
                is_size(value.value("size", nlohmann::json())) && value.contains("workArea") &&
                value.contains("scaleFactor") && value["scaleFactor"].is_number())
        << value.dump();
  }
}

}  // namespace facility_cases
