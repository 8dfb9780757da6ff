// The file-system facility from a page on 127.0.0.1 in the real window, with
// a permission table that admits the application's folders and denies one
// folder inside them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/acl/vocabulary.hpp"
#include "shell/fs_facility.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
namespace vocab = shell::acl::vocab;

shell::acl::CommandGrant page_grant() {
  shell::acl::CommandGrant grant;
  grant.context = shell::acl::GrantContext::remote(*shell::acl::UrlPattern::compile("http://127.0.0.1:*"));
  grant.windows.push_back(*shell::acl::GlobPattern::compile("main"));
  return grant;
}

// Grants every fs operation to `main` on 127.0.0.1 with the given global scope.
void grant_fs(shell::AppContext& context, shell::acl::ScopeLists scope) {
  // Every fs operation gets the same one grant under its dispatch name; the scope is set once for
  // the whole facility.
  for (auto operation : vocab::fs::operations)
    context.permissions.grants[vocab::dispatch_name(vocab::facility::fs, operation)] = {page_grant()};
  context.permissions.global_scopes[std::string(vocab::facility::fs)] = std::move(scope);
}

// The page sees answers with their members in any order; compare values.
nlohmann::json value_of(const std::string& json_text) {
  // Parsing is told not to throw, so text that is not JSON comes back discarded and is compared as
  // a JSON string instead.
  auto value = nlohmann::json::parse(json_text, nullptr, false);
  return value.is_discarded() ? nlohmann::json(json_text) : value;
}

std::string call(WebKitWebView* view, const std::string& operation, const std::string& args) {
  // The page wraps a resolved value as {ok: ...} and a rejection as {err: text}, so both outcomes
  // reach the test as JSON text.
  return test_support::eval_js(view, "try { return {ok: await window.__KELNIR__.invoke('fs:" + operation + "', " +
                                         args + ")}; } catch (e) { return {err: String(e)}; }");
}

// Runs `body` with `main` showing a page of a loopback server.
void with_page(shell::AppContext context, const std::function<void(WebKitWebView*)>& body) {
  test_support::HttpServer server;
  server.add("/page.html", "<!doctype html><title>fs</title><p>page</p>");
  shell::AppBuilder builder;
  builder.plugin(std::make_shared<shell::FsFacility>());
  auto code = test_support::run_app(builder, std::move(context), [&](shell::AppHandle& app) {
    auto window = app.get_window("main");
    ASSERT_TRUE(window);
    // The origin is admitted before the navigation, so the loaded page is given the page object.
    app.admit_page_origins({server.origin()});
    ASSERT_TRUE(window->navigate(server.url("/page.html")));
    WebKitWebView* view = shell::gtk::native_web_view("main");
    // Waits for both the server's port and the page object, so the blank page shown before the
    // navigation cannot pass.
    ASSERT_TRUE(test_support::wait_until([&] {
      return test_support::eval_js(view, "return location.port + ':' + typeof window.__KELNIR__;") ==
             "\"" + std::to_string(server.port()) + ":object\"";
    }));
    body(view);
  });
  ASSERT_TRUE(code.has_value()) << code.error();
}

// JSON-encodes the path so that it can be pasted into the script as a string literal, with quotes
// and backslashes escaped.
std::string quoted(const fs::path& path) { return nlohmann::json(path.string()).dump(); }

TEST(FsFacility, PageOperationsInsideTheScopeAndRefusalsOutsideIt) {
  auto context = test_support::make_context("test.fs", {}, "");
  // The first list admits the application folder itself and everything below it; the second list
  // refuses private and everything below it, even though the first list covers it.
  grant_fs(context, {{{{"path", "$APPDATA"}}, {{"path", "$APPDATA/**"}}}, {{{"path", "$APPDATA/private/**"}}}});
  const fs::path app = fs::path(std::getenv("XDG_CONFIG_HOME")) / "test.fs";
  const fs::path outside = test_support::temp_folder("outside");
  std::ofstream(fs::path(outside) / "secret.txt") << "secret";
  fs::create_directories(app / "private");
  std::ofstream(app / "private/token") << "t";
  // A link inside the admitted folder that points outside it; reads and writes through it must be
  // refused.
  fs::create_directory_symlink(outside, app / "escape");
  // Mixed line ends, an empty line and no final newline: read line by line this must give one,
  // two, an empty line, then four.
  std::ofstream(app / "lines.txt") << "one\r\ntwo\n\nfour";
  // The lone byte 0xE9 is not valid UTF-8, so the text read must fail.
  std::ofstream(app / "latin1.txt") << "caf\xE9";

  struct Case {
    const char* name;
    std::string operation, args, expected;
  };
  const std::string data_file = quoted(app / "notes/today.txt");
  // The cases run in order against the same files: mkdir comes before the write, the write before
  // the append, and the append before the reads.
  const std::vector<Case> cases = {
      {"exists: not yet", "exists", "{path: " + data_file + "}", R"({"ok":false})"},
      {"mkdir below the folder", "mkdir", "{path: " + quoted(app / "notes") + "}", R"({"ok":null})"},
      {"mkdir a second time", "mkdir", "{path: " + quoted(app / "notes") + "}",
       R"({"err":"Failed to create the folder )" + (app / "notes").string() + R"(: it exists already"})"},
      {"write a text file", "write-text-file", "{path: " + data_file + ", data: 'Grüße\\nzwei'}", R"({"ok":null})"},
      {"append to it", "write-text-file", "{path: " + data_file + ", data: '!', append: true}", R"({"ok":null})"},
      {"read it back", "read-text-file", "{path: " + data_file + "}", R"({"ok":"Grüße\nzwei!"})"},
      {"read its bytes", "read-file", "{path: 'notes/today.txt', baseDir: '$APPDATA'}",
       R"({"ok":[71,114,195,188,195,159,101,10,122,119,101,105,33]})"},
      {"exists now, relative to a base folder", "exists", "{path: 'notes/today.txt', baseDir: 'APPDATA'}",
       R"({"ok":true})"},
      {"list the folder", "read-dir", "{path: " + quoted(app / "notes") + "}",
       R"({"ok":[{"name":"today.txt","isDirectory":false,"isFile":true,"isSymlink":false}]})"},
      {"text that is not UTF-8", "read-text-file", "{path: " + quoted(app / "latin1.txt") + "}",
       R"({"err":")" + (app / "latin1.txt").string() + R"( is not UTF-8 text"})"},
      {"dot-dot out of the folder", "read-text-file",
       "{path: " + quoted(app / "../../" / outside.filename() / "secret.txt") + "}",
       R"({"err":"forbidden path: )" + (app / "../../" / outside.filename() / "secret.txt").string() + R"("})"},
      {"link inside pointing out", "read-text-file", "{path: " + quoted(app / "escape/secret.txt") + "}",
       R"({"err":"forbidden path: )" + (app / "escape/secret.txt").string() + R"("})"},
      {"write through the link", "write-text-file", "{path: " + quoted(app / "escape/new.txt") + ", data: 'x'}",
       R"({"err":"forbidden path: )" + (app / "escape/new.txt").string() + R"("})"},
      {"denied folder inside the allowed one", "read-text-file", "{path: " + quoted(app / "private/token") + "}",
       R"({"err":"forbidden path: )" + (app / "private/token").string() + R"("})"},
      {"absolute path outside", "exists", "{path: '/etc/passwd'}", R"({"err":"forbidden path: /etc/passwd"})"},
      {"missing path", "exists", "{}", R"({"err":"invalid args `path` for command `exists`: expected a path text"})"},
      {"path of the wrong type", "read-text-file", "{path: 7}",
       R"({"err":"invalid args `path` for command `read-text-file`: expected a path text"})"},
      {"write without data", "write-text-file", "{path: " + data_file + "}",
       R"({"err":"invalid args `data` for command `write-text-file`: expected the text to write"})"},
      {"unknown base folder", "exists", "{path: 'x', baseDir: '$NOWHERE'}",
       R"({"err":"Unknown base folder $NOWHERE"})"},
      {"reader on a missing file", "read-text-file-lines", "{path: " + quoted(app / "none.txt") + "}",
       R"({"err":"Failed to read )" + (app / "none.txt").string() + R"(: not a regular file"})"},
      {"next of an unknown reader", "read-text-file-lines-next", "{rid: 999}",
       R"({"err":"No open line reader with id 999"})"},
      {"the scope keys name no operation", "scope-app-index", "{}",
       R"({"err":"Command fs:scope-app-index not found"})"},
  };
  with_page(std::move(context), [&](WebKitWebView* view) {
    for (const auto& c : cases) EXPECT_EQ(value_of(call(view, c.operation, c.args)), value_of(c.expected)) << c.name;
    // Line by line, in batches, to the end.
    const auto rid = call(view, "read-text-file-lines", "{path: " + quoted(app / "lines.txt") + "}");
    ASSERT_EQ(value_of(rid), value_of(R"({"ok":1})"));
    EXPECT_EQ(value_of(call(view, "read-text-file-lines-next", "{rid: 1, count: 2}")),
              value_of(R"({"ok":{"lines":["one","two"],"done":false}})"));
    // Without a count, the reader returns every remaining line and reports that it is done.
    EXPECT_EQ(value_of(call(view, "read-text-file-lines-next", "{rid: 1}")),
              value_of(R"({"ok":{"lines":["","four"],"done":true}})"));
    // Once a reader is done it is closed, so its id is no longer known.
    EXPECT_EQ(value_of(call(view, "read-text-file-lines-next", "{rid: 1}")),
              value_of(R"({"err":"No open line reader with id 1"})"));
  });
  // A file the page created is readable and writable only by its owner.
  EXPECT_EQ(fs::status(app / "notes/today.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The refused write through the link must have left nothing in the outside folder.
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
}

TEST(FsFacility, WithoutAScopeEveryPathIsForbidden) {
  auto context = test_support::make_context("test.fs.none", {}, "");
  // Every operation is granted, but the scope is empty, so no path may be admitted.
  grant_fs(context, {});
  const fs::path app = fs::path(std::getenv("XDG_CONFIG_HOME")) / "test.fs.none";
  fs::create_directories(app);
  with_page(std::move(context), [&](WebKitWebView* view) {
    for (const auto* op : {"exists", "read-text-file", "read-dir", "mkdir", "read-file", "read-text-file-lines"})
      EXPECT_EQ(value_of(call(view, op, "{path: " + quoted(app / "x") + "}")),
                value_of(R"({"err":"forbidden path: )" + (app / "x").string() + R"("})"))
          << op;
    EXPECT_EQ(value_of(call(view, "write-text-file", "{path: " + quoted(app / "x") + ", data: 'y'}")),
              value_of(R"({"err":"forbidden path: )" + (app / "x").string() + R"("})"));
  });
  // The refused write must not have created the file anyway.
  EXPECT_FALSE(fs::exists(app / "x"));
}

TEST(FsFacility, WholeReadsStopAtTheLimitWithAClearText) {
  auto context = test_support::make_context("test.fs.big", {}, "");
  grant_fs(context, {{{{"path", "$APPDATA/**"}}}, {}});
  const fs::path app = fs::path(std::getenv("XDG_CONFIG_HOME")) / "test.fs.big";
  fs::create_directories(app);
  std::ofstream(app / "big.txt").close();
  // The file is resized rather than filled, so it is one byte over the limit without any data
  // having to be written.
  fs::resize_file(app / "big.txt", shell::kWholeReadLimit + 1);
  with_page(std::move(context), [&](WebKitWebView* view) {
    EXPECT_EQ(value_of(call(view, "read-text-file", "{path: " + quoted(app / "big.txt") + "}")),
              value_of(R"({"err":")" + (app / "big.txt").string() +
                       R"( is larger than 16 MiB, the limit of one whole read; read it line by line"})"));
  });
}

}  // namespace
