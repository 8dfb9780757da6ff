/*
 * Checks the application context built from the built-in constants: the identity values, how the
 * identifier follows from the service domain, the per-user folder names, the content security
 * policy, the main window, the plugin settings with the updater key, the bundle icons, the passing
 * on of assets and the permission table. Most tests start from builtin_context, which builds the
 * context with no embedded assets. The split helper cuts the policy into directives and the
 * updater key file into lines, so that whole lists can be compared at once.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <ranges>

#include "config/app_context.hpp"
#include "config/security_policy.hpp"
#include "shell/paths.hpp"
#include "test_support.hpp"

namespace kelnir::config {
namespace {

using testing::source_dir;

// On a failed build this reports the error and returns a default context, so the test's own
// expectations fail one by one rather than dereferencing an empty Result.
shell::AppContext builtin_context() {
  auto context = build_app_context({});
  EXPECT_TRUE(context) << context.error();
  return context ? std::move(*context) : shell::AppContext{};
}

// Empty pieces are kept. "a\nb\n" split on "\n" gives {"a", "b", ""}, and empty text gives {""}.
// The key file check relies on this trailing empty part.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (std::size_t next; (next = text.find(separator, at)) != std::string::npos; at = next + separator.size())
    parts.push_back(text.substr(at, next - at));
  parts.push_back(text.substr(at));
  return parts;
}

TEST(Identity, BuiltInValues) {
  const auto context = builtin_context();
  const auto& id = context.identity;
  EXPECT_EQ(id.product_name, "Kelnir Ostrel");
  EXPECT_EQ(id.version, "1.0.37");
  EXPECT_EQ(id.identifier, "example.kelnir.ostrel");
  EXPECT_EQ(id.publisher, "Kelnir Health Systems Ltd.");
  EXPECT_EQ(id.description, "Kelnir Ostrel Desktop Application");
  EXPECT_EQ(id.package_name, "kelnir-ostrel");
  EXPECT_EQ(context.build_settings.dev_url, "http://127.0.0.1:3009/");
  EXPECT_EQ(context.build_settings.frontend_folder, "frontend");
}

// The identifier names every per-user folder, so it must be a plain folder
// name on every target system, and it is the maker's domain reversed plus the
// product word.
TEST(Identity, IdentifierIsAFolderNameFromTheMakersDomain) {
  const auto context = builtin_context();
  const std::string& id = context.identity.identifier;
  // The characters refused in Windows file names, plus the space.
  EXPECT_EQ(id.find_first_of("<>:\"/\\|?* "), std::string::npos);
  EXPECT_NE(id, ".");
  EXPECT_NE(id, "..");
  EXPECT_NE(id.back(), '.');
  // isupper is given an unsigned char, because passing a negative char value is undefined.
  EXPECT_TRUE(std::ranges::none_of(id, [](unsigned char c) { return std::isupper(c); }));

  // With the service domain "kelnir.example", the reversed labels give "example.kelnir." and then
  // "example.kelnir.ostrel".
  auto labels = split(std::string(builtin_constants().csp_domains.service), ".");
  std::ranges::reverse(labels);
  std::string expected;
  for (const auto& label : labels) expected += label + ".";
  EXPECT_EQ(id, expected + "ostrel");
}

// The per-user folders are named by the identifier alone: another
// identifier gives the program other folders for all of its data.
TEST(Identity, PerUserFoldersAreNamedByTheIdentifier) {
  // Only the identifier differs from the built-in constants, so any change in the folders comes
  // from it.
  Constants other = builtin_constants();
  other.identifier = "example.other.product";
  struct Case {
    const char* name;
    Constants constants;
    const char* folder;
  };
  const Case cases[] = {{"built-in", builtin_constants(), "example.kelnir.ostrel"},
                        {"other", other, "example.other.product"}};
  // The stubbed environment answers only HOME, and every other variable is absent.
  const auto environment = [](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return "/home/staff";
    return std::nullopt;
  };
  const auto executable = []() -> shell::Result<std::filesystem::path> { return "/opt/k/k"; };
#ifdef _WIN32
  // The user's known folders, whatever the environment says.
  const std::filesystem::path roaming = shell::process_environment("APPDATA").value_or("");
  const std::filesystem::path local = shell::process_environment("LOCALAPPDATA").value_or("");
  ASSERT_FALSE(roaming.empty() || local.empty());
#else
  // Elsewhere the folders follow from the stubbed HOME.
  const std::filesystem::path roaming = "/home/staff/.config";
  const std::filesystem::path local = "/home/staff/.local/share";
#endif
  for (const auto& c : cases) {
    auto context = build_app_context_from(c.constants, {});
    ASSERT_TRUE(context) << context.error();
    const shell::PathResolver paths(context->identity.identifier, environment, executable);
    const std::filesystem::path folder = c.folder;
    EXPECT_EQ(paths.app_data_dir(), roaming / folder) << c.name;
    EXPECT_EQ(paths.app_local_data_dir(), local / folder) << c.name;
    EXPECT_EQ(paths.app_log_dir(), local / folder / "logs") << c.name;
  }
}

// The first domain is the only one that also appears in frame-src. All three get both an https and
// a wss wildcard in connect-src, in the order given.
TEST(SecurityPolicy, EightDirectivesInOrder) {
  const CspDomains domains{"maker.test", "cloud.test", "sync.test"};
  const std::string csp = content_security_policy(domains);
  const std::vector<std::string> expected{
      "default-src 'self'",
      "connect-src 'self' http://127.0.0.1:* https://*.maker.test wss://*.maker.test "
      "https://*.cloud.test wss://*.cloud.test https://*.sync.test wss://*.sync.test",
      "script-src 'self' 'unsafe-inline' 'unsafe-eval'",
      "style-src 'self' 'unsafe-inline'",
      "img-src 'self' data: blob: https:",
      "font-src 'self' data:",
      "worker-src 'self' blob:",
      "frame-src 'self' https://*.maker.test",
  };
  // Splitting on "; " also checks the exact separator between directives.
  EXPECT_EQ(split(csp, "; "), expected);
  // The policy ends with the last directive, with no trailing separator.
  EXPECT_NE(csp.back(), ';');
  EXPECT_NE(csp.back(), ' ');
}

TEST(SecurityPolicy, BuiltInPolicyAndSwitches) {
  const auto context = builtin_context();
  const auto& security = context.security;
  ASSERT_TRUE(security.csp);
  // Indices 1 and 7 below are the connect-src and frame-src positions checked in the test above.
  const auto directives = split(*security.csp, "; ");
  ASSERT_EQ(directives.size(), 8u);
  EXPECT_EQ(directives[1],
            "connect-src 'self' http://127.0.0.1:* https://*.kelnir.example wss://*.kelnir.example "
            "https://*.containers-cloud.example wss://*.containers-cloud.example "
            "https://*.sync-service.example wss://*.sync-service.example");
  EXPECT_EQ(directives[7], "frame-src 'self' https://*.kelnir.example");

  // Every switch is off or empty except the page API.
  EXPECT_FALSE(security.dev_csp);
  EXPECT_FALSE(security.freeze_prototype);
  EXPECT_FALSE(security.csp_modification_disabled);
  EXPECT_FALSE(security.asset_protocol_enabled);
  EXPECT_TRUE(security.asset_protocol_scope.empty());
  EXPECT_FALSE(security.isolation_enabled);
  EXPECT_FALSE(security.extra_headers);
  EXPECT_TRUE(security.capabilities.empty());
  EXPECT_TRUE(security.page_api_enabled);
}

TEST(MainWindow, DiffersFromTheShellDefaultsInExactlyTheChosenSettings) {
  const auto context = builtin_context();
  const shell::WindowDefinition& window = context.main_window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Kelnir Ostrel");
  EXPECT_EQ(window.width, 1280);
  EXPECT_EQ(window.height, 800);
  EXPECT_EQ(window.min_width, 900);
  EXPECT_EQ(window.min_height, 600);
  EXPECT_TRUE(window.center);
  EXPECT_FALSE(window.decorations);
  EXPECT_FALSE(window.max_width);
  EXPECT_FALSE(window.max_height);

  // Put the seven chosen settings back to the defaults: nothing else may differ.
  shell::WindowDefinition reset = window;
  const shell::WindowDefinition defaults;
  reset.title = defaults.title;
  reset.width = defaults.width;
  reset.height = defaults.height;
  reset.min_width = defaults.min_width;
  reset.min_height = defaults.min_height;
  reset.center = defaults.center;
  reset.decorations = defaults.decorations;
  // This relies on WindowDefinition having operator==; any other setting that differs from the
  // defaults fails here.
  EXPECT_EQ(reset, defaults);
}

TEST(MainWindow, ShellDefaultsKeepTheWindowUsable) {
  const shell::WindowDefinition d;
  // Entries named with "!" are negated, so every entry in the table is expected to be true.
  const std::pair<const char*, bool> flags[] = {
      {"create", d.create},
      {"drag_drop_enabled", d.drag_drop_enabled},
      {"resizable", d.resizable},
      {"maximizable", d.maximizable},
      {"minimizable", d.minimizable},
      {"closable", d.closable},
      {"focus", d.focus},
      {"focusable", d.focusable},
      {"visible", d.visible},
      {"shadow", d.shadow},
      {"allow_link_preview", d.allow_link_preview},
      {"form_autofill", d.form_autofill},
      {"!skip_taskbar", !d.skip_taskbar},
      {"!fullscreen", !d.fullscreen},
      {"!maximized", !d.maximized},
      {"!always_on_top", !d.always_on_top},
      {"!incognito", !d.incognito},
      {"!javascript_disabled", !d.javascript_disabled},
      {"!transparent", !d.transparent},
      {"!use_https_scheme", !d.use_https_scheme},
  };
  for (const auto& [name, ok] : flags) EXPECT_TRUE(ok) << name;
  // These optional settings are absent by default.
  EXPECT_FALSE(d.devtools);
  EXPECT_FALSE(d.data_directory);
  EXPECT_FALSE(d.user_agent);
  EXPECT_FALSE(d.x);
  EXPECT_FALSE(d.y);
}

// The output is sized to the input length, because decoded base64 is never longer than its text.
// No characters are ignored and the standard padded alphabet is used. Invalid input gives an empty
// string, which the callers treat as failure.
std::string base64_decode(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  out.resize(length);
  return out;
}

TEST(PluginSettings, DeepLinkAndUpdaterOnly) {
  const auto context = builtin_context();
  const auto& settings = context.plugin_settings;
  const std::string pubkey = std::string(builtin_constants().update_pubkey);
  // The whole compact dump is compared, so any extra plugin or key fails. The key is inserted
  // exactly as stored.
  EXPECT_EQ(settings.dump(), R"({"deep-link":{"desktop":{"schemes":["kelnir"]}},"updater":{"endpoints":)"
                             R"(["https://updates.kelnir.example/updates"],"pubkey":")" +
                                 pubkey + R"("}})");
}

// The updater refuses every package if this key is malformed, so check that
// it is what minisign writes: a comment line and an Ed25519 key line.
TEST(PluginSettings, PublicKeyIsABase64MinisignKeyFile) {
  // sodium_init returns 0 or 1 on success and -1 on failure.
  ASSERT_GE(sodium_init(), 0);
  const std::string pubkey = std::string(builtin_constants().update_pubkey);
  EXPECT_EQ(pubkey.size(), 152u);
  // The stored key is itself base64 of the whole key file, and the key line inside that file is
  // decoded a second time below.
  const std::string file = base64_decode(pubkey);
  ASSERT_FALSE(file.empty());
  const auto lines = split(file, "\n");
  ASSERT_EQ(lines.size(), 3u);  // two lines, each ended by a line break
  EXPECT_TRUE(lines[2].empty());
  EXPECT_TRUE(lines[0].starts_with("untrusted comment: ")) << lines[0];
  const std::string key = base64_decode(lines[1]);
  ASSERT_EQ(key.size(), 42u);  // "Ed", 8-byte key id, 32-byte Ed25519 key
  EXPECT_EQ(key.substr(0, 2), "Ed");
}

TEST(BundleIcons, ListedFilesExistInOrder) {
  const auto context = builtin_context();
  const std::vector<std::string> expected{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                          "icons/icon.ico", "icons/icon.png"};
  EXPECT_EQ(context.bundle_icons, expected);
  // Icon paths are relative to the source folder.
  for (const auto& icon : context.bundle_icons)
    EXPECT_TRUE(std::filesystem::is_regular_file(source_dir() / icon)) << icon;
}

TEST(BuildAppContext, TakesTheCallersAssetsUnchanged) {
  static const std::uint8_t bytes[] = {1, 2, 3};
  shell::EmbeddedAssets assets;
  assets.pages.emplace("/only.html", bytes);
  assets.csp_hashes["/only.html"].push_back({shell::CspSourceKind::style, "'sha256-x'"});
  auto context = build_app_context(assets);
  ASSERT_TRUE(context) << context.error();
  ASSERT_EQ(context->assets.pages.size(), 1u);
  // Comparing data pointers checks that the page still refers to the caller's own array.
  EXPECT_EQ(context->assets.pages.at("/only.html").data(), bytes);
  EXPECT_EQ(context->assets.csp_hashes, assets.csp_hashes);
}

// The table's contents are the permission code's own tests; here only that
// the definition carries the built table rather than an empty one.
TEST(BuildAppContext, CarriesThePermissionTable) {
  const auto context = builtin_context();
  const auto& permissions = context.permissions;
  EXPECT_TRUE(permissions.has_own_manifest);
  EXPECT_TRUE(permissions.grants.contains("get_app_version"));
  EXPECT_TRUE(permissions.global_scopes.contains("fs"));
}

}  // namespace
}  // namespace kelnir::config
