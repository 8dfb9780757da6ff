// The file-system scope: which requested paths reach which folders, with
// links and ".." on a real folder tree.
#include "shell/fs_scope.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <map>

#include "shell/base_directories.hpp"

namespace {

namespace fs = std::filesystem;

// Builds a real folder tree under a unique temporary root. Home holds the app.id config, local
// data and cache folders, with a "secret" folder beside home. Inside the config folder, links lead
// out to secret, back into sub, to private, and to a file in secret. The destructor removes the
// whole tree.
struct Tree {
  fs::path root;
  Tree() {
    // mkdtemp overwrites the trailing XXXXXX in place, so the pattern must live in a writable
    // buffer that ends in exactly those six characters.
    std::string pattern = (fs::temp_directory_path() / "fs-scope-XXXXXX").string();
    root = fs::path(mkdtemp(pattern.data()));
    for (const auto* dir : {"home/.config/app.id/sub", "home/.local/share/app.id", "home/.cache/app.id", "secret",
                            "home/.config/app.id/private"})
      fs::create_directories(root / dir);
    std::ofstream(root / "secret/keys.txt") << "k";
    std::ofstream(root / "home/.config/app.id/notes.txt") << "n";
    std::ofstream(root / "home/.config/app.id/private/token") << "t";
    fs::create_directory_symlink(root / "secret", root / "home/.config/app.id/out");                  // points out
    fs::create_directory_symlink(root / "home/.config/app.id/sub", root / "home/.config/app.id/in");  // stays in
    // "alias" reaches private by another name. A denied pattern on private must still refuse paths
    // that go through alias.
    fs::create_directory_symlink(root / "home/.config/app.id/private", root / "home/.config/app.id/alias");
    fs::create_symlink(root / "secret/keys.txt", root / "home/.config/app.id/keys-link.txt");
  }
  ~Tree() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // The environment knows only HOME, pointed at the tree's home, so every XDG folder falls back to
  // home-based defaults. The fixed executable path makes $RESOURCE resolve to /opt/app/bin.
  shell::PathResolver resolver() const {
    auto home = (root / "home").string();
    return shell::PathResolver(
        "app.id",
        [home](std::string_view name) -> std::optional<std::string> {
          if (name == "HOME") return home;
          return std::nullopt;
        },
        [] { return shell::Result<fs::path>(fs::path("/opt/app/bin/app")); });
  }
};

// Patterns are objects of the form {"path": pattern}. The last case shows that a bare string
// admits nothing.
nlohmann::json value(const std::string& pattern) { return {{"path", pattern}}; }

TEST(FsScope, AdmitsOnlyWhatTheAllowedPatternsReachAndNoDeniedOneNames) {
  Tree tree;
  const auto resolver = tree.resolver();
  const auto app = tree.root / "home/.config/app.id";
  struct Case {
    const char* name;
    std::vector<nlohmann::json> allowed, denied;
    fs::path path;
    bool admitted;
  };
  // recursive reaches the folder and everything below it, plain reaches the folder and its direct
  // entries, and index reaches the folder alone.
  const std::vector<nlohmann::json> recursive{value("$APPCONFIG"), value("$APPCONFIG/**")};
  const std::vector<nlohmann::json> plain{value("$APPCONFIG"), value("$APPCONFIG/*")};
  const std::vector<nlohmann::json> index{value("$APPCONFIG")};
  // Take app/out/../secret/keys.txt: out resolves to root/secret and .. then leads to root, so the
  // path is root/secret/keys.txt, outside the scope. app.id2 is refused because matching compares
  // whole path components, not text prefixes.
  const Case cases[] = {
      {"recursive: the folder", recursive, {}, app, true},
      {"recursive: deep entry", recursive, {}, app / "sub/new.txt", true},
      {"recursive: sibling folder", recursive, {}, tree.root / "home/.config/other.id/x", false},
      {"recursive: prefix of the name is not the folder", recursive, {}, tree.root / "home/.config/app.id2", false},
      {"dot-dot out of the folder", recursive, {}, app / "../../../secret/keys.txt", false},
      {"dot-dot that stays inside", recursive, {}, app / "sub/../notes.txt", true},
      {"link inside pointing out", recursive, {}, app / "out/keys.txt", false},
      {"link to a file outside", recursive, {}, app / "keys-link.txt", false},
      {"link inside pointing inside", recursive, {}, app / "in/x.txt", true},
      {"dot-dot through a link goes where the link goes", recursive, {}, app / "out/../secret/keys.txt", false},
      {"plain: direct entry", plain, {}, app / "notes.txt", true},
      {"plain: entry below a subfolder", plain, {}, app / "sub/x.txt", false},
      {"index: the folder itself", index, {}, app, true},
      {"index: an entry", index, {}, app / "notes.txt", false},
      {"denied value under an allowed one", recursive, {value("$APPCONFIG/private/**")}, app / "private/token", false},
      {"denied value reached through a link", recursive, {value("$APPCONFIG/private/**")}, app / "alias/token", false},
      {"denied wildcard", recursive, {value("$APPCONFIG/*.txt")}, app / "notes.txt", false},
      {"denied wildcard leaves others", recursive, {value("$APPCONFIG/*.txt")}, app / "sub", true},
      {"several application folders",
       {value("$APPLOCALDATA/**"), value("$APPCACHE/**")},
       {},
       tree.root / "home/.cache/app.id/c",
       true},
      {"absolute pattern with a wildcard",
       {value((tree.root / "secret/*.txt").string())},
       {},
       tree.root / "secret/keys.txt",
       true},
      {"no scope at all", {}, {}, app / "notes.txt", false},
      {"relative path", recursive, {}, "notes.txt", false},
      {"path with a NUL byte", recursive, {}, fs::path(app.string() + std::string("/a\0b", 4)), false},
      {"unknown variable admits nothing", {value("$NOWHERE/**")}, {}, app / "notes.txt", false},
      {"value of the wrong shape admits nothing", {nlohmann::json("$APPCONFIG/**")}, {}, app / "notes.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds a fresh scope from its own allowed and denied values.
    const auto scope = shell::FsScope::from_values(c.allowed, c.denied, resolver);
    auto admitted = scope.admit(c.path);
    EXPECT_EQ(admitted.has_value(), c.admitted) << c.path;
    // Every refusal carries the same text, built from the path as it was requested, whatever the
    // reason for refusing.
    if (!admitted) {
      EXPECT_EQ(admitted.error(), shell::forbidden_path_text(c.path.string()));
    } else {
      // Admitted paths come back with links resolved, so they are compared against the canonical
      // root. A root reached through a linked temporary folder still matches.
      EXPECT_TRUE(admitted->string().starts_with(fs::canonical(tree.root).string())) << *admitted;
    }
  }
}

// The cases show that * matches empty text and a leading dot, ? matches exactly one character, and
// a pattern that ends in a literal must end the text.
TEST(FsScope, GlobComponentMatching) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"*", "", true},          {"*", ".hidden", true},      {"*.txt", "a.txt", true}, {"*.txt", "a.txt.bak", false},
      {"a?c", "abc", true},     {"a?c", "ac", false},        {"*a*b", "xxaxxb", true}, {"*a*b", "xxaxxbx", false},
      {"plain", "plain", true}, {"plain", "plainer", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::glob_component_matches(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
}

// The user-dirs file sets documents to $HOME/Dokumente, which expands to the tree's home, and
// music to an absolute path. Downloads is missing from the file and falls back to home/Downloads.
// $APPDATA equals $APPCONFIG, and $APPLOG is local data plus logs.
TEST(BaseDirectory, FollowsTheUserFoldersFileAndAnswersErrorsForFoldersLinuxLacks) {
  Tree tree;
  const auto home = tree.root / "home";
  std::ofstream(home / ".config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                    "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                                                    "XDG_MUSIC_DIR=\"/srv/music\"\n";
  const auto resolver = tree.resolver();
  const std::map<std::string, fs::path> expected{
      {"$APPCONFIG", home / ".config/app.id"},
      {"$APPDATA", home / ".config/app.id"},
      {"$APPLOCALDATA", home / ".local/share/app.id"},
      {"$APPCACHE", home / ".cache/app.id"},
      {"$APPLOG", home / ".local/share/app.id/logs"},
      {"$DOCUMENT", home / "Dokumente"},
      {"$AUDIO", "/srv/music"},
      {"$DOWNLOAD", home / "Downloads"},
      {"$HOME", home},
      {"$RESOURCE", "/opt/app/bin"},
      {"$TEMP", "/tmp"},
      {"$FONT", home / ".local/share/fonts"},
  };
  for (const auto& [variable, path] : expected) {
    auto resolved = shell::base_directory(resolver, variable);
    ASSERT_TRUE(resolved) << variable << ": " << resolved.error();
    EXPECT_EQ(*resolved, path) << variable;
  }
  // These variables have no folder here, so each one answers an error.
  for (const auto* missing : {"$LOG", "$RUNTIME", "$ELSEWHERE"}) {
    auto resolved = shell::base_directory(resolver, missing);
    EXPECT_FALSE(resolved) << missing;
  }
}

}  // namespace
