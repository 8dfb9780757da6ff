// The WebView2 back end under Wine, on the stand-in engine (standin_engine.cpp
// in place of WebView2Loader.dll): the page bridge's answers and refusals,
// and the frameless window's edges on real Win32 messages.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "shell/invoke.hpp"
#include "shell/paths.hpp"
#include "shell/wide_text.hpp"
#include "shell/webview2/file_dialog.hpp"
#include "shell/webview2/notification_plugin.hpp"
#include "shell/webview2/process_shell_plugins.hpp"
#include "shell/webview2/webview2_backend.hpp"
#include "shell/webview2/window_state_plugin.hpp"

namespace shell::webview2 {
namespace {

constexpr char kPage[] = "http://127.0.0.1:50872/login?desktop=1";

// The stand-in's test exports, from the very module the back end loads.
struct Standin {
  // Handle of the module the back end loads; `LoadLibraryW` on the same path returns that loaded
  // module, so these exports read and drive the engine state the back end works with.
  HMODULE module = nullptr;
  // Looks up an export by name and casts it to the function-pointer type `F`; nothing checks that
  // `F` matches the export, so each wrapper below must name the right signature.
  template <class F>
  F get(const char* name) const {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  // Delivers `text` as a web message from the top document at `source`, both converted to UTF-16;
  // tests that expect the message to reach the bridge require the result 1.
  int page_message(const std::string& source, const std::string& text) const {
    return get<int (*)(const wchar_t*, const wchar_t*)>("standin_page_message")(to_wide(source).c_str(),
                                                                                to_wide(text).c_str());
  }
  // Delivers the same kind of message as if a sub-frame at `source` sent it; callers do not look
  // at the result.
  int frame_message(const std::string& source, const std::string& text) const {
    return get<int (*)(const wchar_t*, const wchar_t*)>("standin_frame_message")(to_wide(source).c_str(),
                                                                                 to_wide(text).c_str());
  }
  // Moves the engine's document to `uri` as though the page navigated itself, so the document the
  // bridge counts as connected changes with it.
  void navigate(const std::string& uri) const {
    get<void (*)(const wchar_t*)>("standin_navigate")(to_wide(uri).c_str());
  }
  // Reads a recorded list from two exports: first the count, then each item by index, converted
  // from UTF-16 to UTF-8; a count of zero gives an empty vector.
  std::vector<std::string> list(const char* count_name, const char* item_name) const {
    std::vector<std::string> items;
    const int count = get<int (*)()>(count_name)();
    for (int i = 0; i < count; ++i) items.push_back(to_utf8(get<const wchar_t* (*)(int)>(item_name)(i)));
    return items;
  }
  // Counts engine environments created so far; a value of 2 shows that the back end started the
  // engine again after its main process ended.
  int environments() const { return get<int (*)()>("standin_environment_count")(); }
  // Messages the back end posted to the page, oldest first; tests slice from a size taken earlier
  // to see only the newest.
  std::vector<std::string> posted() const { return list("standin_posted_count", "standin_posted"); }
  // Scripts added to run on every document; after an origin change this still holds one entry,
  // because the new script replaces the old one.
  std::vector<std::string> scripts() const { return list("standin_script_count", "standin_script"); }
  std::vector<std::string> executed() const { return list("standin_executed_count", "standin_executed"); }
  std::vector<std::string> navigations() const { return list("standin_navigation_count", "standin_navigation"); }
  std::vector<std::string> documents() const { return list("standin_document_count", "standin_document"); }
  // Asks whether a history move to `uri` would go ahead; the export's nonzero result means the
  // back end let it through.
  bool back_or_forward(const std::string& uri) const {
    return get<int (*)(const wchar_t*)>("standin_back_or_forward")(to_wide(uri).c_str()) != 0;
  }
  // The page starts a download: the path the host chose ("" when cancelled).
  std::string download(const std::string& suggested, long long total, bool* handled = nullptr) const {
    // Starts at FALSE so that `handled` reads false if the export never sets it.
    BOOL hidden = FALSE;
    const std::string path = to_utf8(get<const wchar_t* (*)(const wchar_t*, INT64, BOOL*)>("standin_download")(
        to_wide(suggested).c_str(), total, &hidden));
    // `handled` is optional: callers that pass no pointer get only the chosen path.
    if (handled) *handled = hidden != FALSE;
    return path;
  }
  void download_write(const std::string& path, const char* bytes) const {
    get<void (*)(const wchar_t*, const char*)>("standin_download_write")(to_wide(path).c_str(), bytes);
  }
  // The engine's COREWEBVIEW2_DOWNLOAD_STATE values.
  enum class Ended { interrupted = 1, completed = 2 };
  // Ends the running download with the given state; for `completed`, the back end decides from the
  // bytes written whether the file is kept.
  void download_end(Ended state) const { get<void (*)(int)>("standin_download_end")(static_cast<int>(state)); }
  // Simulates a page asking for a new window; tests expect 1 for every address, their own page
  // included.
  int new_window(const std::string& uri) const {
    return get<int (*)(const wchar_t*)>("standin_new_window")(to_wide(uri).c_str());
  }
  // The engine's COREWEBVIEW2_PROCESS_FAILED_KIND values.
  enum class Failed { engine_process = 0, page_process = 1, frame_process = 3 };
  // Reports a failed process of the given kind; the back end answers differently to a sub-frame,
  // the page and the engine itself.
  void process_failed(Failed kind) const { get<void (*)(int)>("standin_process_failed")(static_cast<int>(kind)); }
  // Status (0: the engine's own business), headers and body of a request.
  struct Fetched {
    int status = 0;
    std::string headers, body;
  };
  // Asks the back end's request handler for `uri`; a status of 0 means the back end left the
  // request to the engine.
  Fetched fetch(const std::string& uri) const {
    const wchar_t* headers = nullptr;
    const char* body = nullptr;
    int size = 0;
    Fetched got;
    // The export fills the headers, body and size out-parameters only when it answers; for status
    // 0 they keep their null and zero values.
    got.status = get<int (*)(const wchar_t*, const wchar_t**, const char**, int*)>("standin_fetch")(
        to_wide(uri).c_str(), &headers, &body, &size);
    // Headers and body are read only for a nonzero status, so the null pointers are never
    // dereferenced.
    if (got.status != 0) {
      got.headers = to_utf8(headers);
      // The body is copied with its explicit size rather than as a C string, so the whole size is
      // taken, including any zero bytes.
      got.body.assign(body, static_cast<std::size_t>(size));
    }
    return got;
  }
  // Registered custom schemes as one string; one test compares it with the exact scheme, flags and
  // separator.
  std::string schemes() const { return to_utf8(get<const wchar_t* (*)()>("standin_schemes")()); }
  std::string target_version() const { return to_utf8(get<const wchar_t* (*)()>("standin_target_version")()); }
  std::string user_data_folder() const { return to_utf8(get<const wchar_t* (*)()>("standin_user_data_folder")()); }
  // The top-level window that holds the web view; the Win32 tests send messages straight to it.
  HWND parent() const { return get<HWND (*)()>("standin_parent_window")(); }
  // The web view's rectangle, compared by the tests with the parent's client rectangle; a right
  // edge of 0 means the web view has not been placed yet.
  RECT bounds() const { return get<RECT (*)()>("standin_bounds")(); }
};

// The test DLL sits beside the test executable; if the executable's path is unknown, the bare file
// name is left to the normal DLL search.
std::filesystem::path standin_path() {
  auto exe = current_executable();
  return exe ? exe->parent_path() / "webview2_standin.dll" : std::filesystem::path("webview2_standin.dll");
}

// Records each back-end callback for the tests; `page_request` answers by command name: "later" is
// held unanswered, "broken" is rejected with "It broke", and any other command resolves to "answer
// to <command>".
class FakeHost final : public BackendHost {
 public:
  // Set in the constructor because `context()` hands out a reference to this member.
  FakeHost() { context_.identity.identifier = "example.kelnir.ostrel"; }
  void page_request(PageRequest request) override {
    // Each request is kept as "<command> from <page url>", the form the tests compare against.
    requests.push_back(request.command + " from " + request.page_url);
    if (request.command == "later") {
      // Keeps the resolver so a test can answer later, after the page has gone; the early return
      // leaves the request unresolved until then.
      held = request.resolver;
      return;
    }
    if (request.command == "broken")
      request.resolver.reject("It broke");
    else
      request.resolver.resolve("answer to " + request.command);
  }
  void close_requested(const std::string& label) override { closes.push_back(label); }
  void window_destroyed(const std::string& label) override { destroyed.push_back(label); }
  void window_event(const std::string&, WindowEvent::Kind kind) override {
    // Page loads are counted separately because `open_window` waits for the first one.
    if (kind == WindowEvent::Kind::page_loaded) ++pages_loaded;
    kinds.push_back(kind);
  }
  // Serves a 12-byte HTML page with a content type and CSP for "index.html" (with or without the
  // slash); any path ending in "broken" fails; anything else is absent, which the back end answers
  // with 404.
  Result<std::optional<ServedAsset>> serve_asset(std::string_view path) const override {
    if (path == "/index.html" || path == "index.html")
      return ServedAsset{
          {'<', 'p', '>', 'S', 't', 'a', 'r', 't', '<', '/', 'p', '>'}, "text/html", "default-src 'self'"};
    // The failure text becomes the body of the 500 answer in the content-address test.
    if (path.ends_with("broken")) return fail(std::string("the stored page is corrupt"));
    return std::nullopt;
  }
  const AppContext& context() const override { return context_; }
  // Read each time the back end asks; a test appends an origin here and then calls
  // `admitted_origins_changed` to have the page script rebuilt.
  std::vector<std::string> admitted_origins() const override { return origins; }
  // Runs the task at once on the calling thread, with no queueing.
  void run_blocking(std::function<void()> task) override { task(); }

  // Public so a test can admit one more origin mid-run; the order here is the order the page
  // script lists them.
  std::vector<std::string> origins{"appshell://localhost", "http://127.0.0.1:50872", "http://localhost:50872"};
  std::vector<std::string> requests, closes, destroyed;
  int pages_loaded = 0;
  std::vector<WindowEvent::Kind> kinds;
  // True when any recorded event has this kind; tests clear `kinds` first so only the latest
  // actions count.
  bool saw(WindowEvent::Kind kind) const { return std::ranges::find(kinds, kind) != kinds.end(); }
  // Holds the resolver of the last "later" request; it stays empty until such a request arrives.
  InvokeResolver held;

 private:
  AppContext context_;
};

// Runs `steps` in order on the back end's loop; a step that returns false
// is tried again (the engine answers on the loop too) until a deadline.
using Step = std::function<bool()>;
// Each turn runs the front step once and then reposts itself, so other posted tasks and engine
// callbacks run between tries; the loop ends with 0 when the queue is empty, or 1 once the
// deadline passes.
void run_steps(Backend& backend, std::vector<Step> steps) {
  // The queue is shared so that every posted copy of the turn sees the same progress.
  auto queue = std::make_shared<std::deque<Step>>(steps.begin(), steps.end());
  // One 20-second deadline covers the whole run, not each step.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The turn lives in a shared_ptr while the lambda holds only a weak_ptr to it; a strong capture
  // would make the function own itself and never be freed.
  auto next = std::make_shared<std::function<void()>>();
  std::weak_ptr<std::function<void()>> weak_next = next;
  *next = [&backend, queue, deadline, weak_next] {
    // Once `run_steps` returns and `next` is destroyed, any copy still queued fails this lock and
    // does nothing.
    auto again = weak_next.lock();
    if (!again) return;
    if (queue->empty()) {
      backend.quit(0);
      return;
    }
    // A step that returns true is dropped; one that returns false stays at the front and is tried
    // again on the next turn.
    if (queue->front()()) {
      queue->pop_front();
    } else if (std::chrono::steady_clock::now() > deadline) {
      // A step that is still false after the deadline fails the test and ends the loop with code
      // 1.
      ADD_FAILURE() << "a step never came true";
      backend.quit(1);
      return;
    } else {
      // A one-millisecond pause keeps a retrying step from spinning the loop at full speed.
      Sleep(1);
    }
    // Posts a copy of the turn rather than looping here, so the back end's own posted work runs in
    // between.
    backend.post(*again);
  };
  // `run` blocks until `quit`; its start callback posts the first turn.
  auto code = backend.run([&backend, next] { backend.post(*next); });
  // Only a failure to run is checked here; the exit code itself (0 or 1) is not.
  ASSERT_TRUE(code.has_value()) << code.error();
}

// Takes the 64 characters after "var secret = '" in a page script; this is empty when the mark is
// missing, and shorter if the script ends first.
std::string secret_in(const std::string& script) {
  const std::string mark = "var secret = '";
  const auto at = script.find(mark);
  if (at == std::string::npos) return {};
  // 64 is the secret length that the first test checks.
  return script.substr(at + mark.size(), 64);
}

// The program's frameless main window, a little smaller: Wine's screen
// without a display is 1024 x 768.
WindowDefinition main_window() {
  // These numbers are the ones the later tests assert: a 1000 x 700 window, centred, that cannot
  // be dragged below 900 x 600.
  WindowDefinition def;
  def.label = "main";
  def.decorations = false;
  def.center = true;
  def.width = 1000;
  def.height = 700;
  def.min_width = 900;
  def.min_height = 600;
  return def;
}

// Each test gets a new back end attached to its own FakeHost, with its user data under a temporary
// folder and the test DLL loaded for its exports.
class WebView2BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent test processes apart; tests within one process share the
    // folder.
    user_data = std::filesystem::temp_directory_path() / ("kelnir-webview2-" + std::to_string(GetCurrentProcessId()));
    downloads = user_data / "Downloads";
    // Downloads go into `downloads`; the download test checks that every kept file's folder is
    // this one.
    backend = make_webview2_backend(Options{standin_path(), user_data, downloads});
    // The back end is attached to the host before any window can be made; later calls need its
    // callbacks.
    ASSERT_TRUE(backend->attach(host).has_value());
    // Takes this fixture's own reference to the module, which `TearDown` gives back with
    // `FreeLibrary`.
    standin.module = LoadLibraryW(standin_path().c_str());
    ASSERT_NE(standin.module, nullptr);
  }
  void TearDown() override {
    // Releases the window, then the back end, then this fixture's reference to the module.
    window.reset();
    backend.reset();
    if (standin.module) FreeLibrary(standin.module);
  }

  // Opens the main window and waits until its web view shows `kPage` with
  // the page script added.
  std::vector<Step> open_window() {
    // The first step makes the window; it returns true even when creation fails, so the failure
    // shows as an error here and as a timeout in the next step.
    return {[this] {
              auto made = backend->create_window(main_window(), kPage);
              EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
              // `window` is null after a failure; later steps that call it assume creation worked.
              window = made ? *made : nullptr;
              return true;
            },
            [this] { return host.pages_loaded > 0 && standin.scripts().size() == 1; },
            [this] {
              // Runs after the wait for one loaded page and exactly one added script, so `at(0)`
              // exists; later steps sign their messages with this secret.
              secret = secret_in(standin.scripts().at(0));
              return true;
            }};
  }

  // Builds the bridge message the page script would send: a secret plus a message with id, command
  // and empty args; for example, `call(7, "ping", s)` carries id 7 and cmd "ping".
  std::string call(std::uint64_t id, const std::string& command, const std::string& with_secret) const {
    // Command and secret are pasted in unescaped, so they must not contain quotes or backslashes.
    return R"({"secret":")" + with_secret + R"(","message":{"id":)" + std::to_string(id) + R"(,"cmd":")" + command +
           R"(","args":{}}})";
  }

  FakeHost host;
  std::unique_ptr<Backend> backend;
  std::shared_ptr<NativeWindow> window;
  Standin standin;
  std::filesystem::path user_data, downloads;
  std::string secret;
  // Kept in the fixture because the download test starts it in one step and checks it in the next.
  std::string running;  // a download's path
};

TEST_F(WebView2BackendTest, OpensTheWebViewWithThePageScriptAndItsDataFolder) {
  auto steps = open_window();
  steps.push_back([this] {
    // The engine got the fixture's user-data folder as its data folder.
    EXPECT_EQ(standin.user_data_folder(), to_utf8(user_data.wstring()));
    // Opening the window made exactly one navigation, to `kPage`.
    EXPECT_EQ(standin.navigations(), std::vector<std::string>{kPage});
    EXPECT_EQ(window->url(), kPage);
    const auto script = standin.scripts().at(0);
    // A secret of 64 characters was found in the script.
    EXPECT_EQ(secret.size(), 64u);
    // The script checks whether it runs in the top window, which is part of why sub-frames get no
    // bridge.
    EXPECT_NE(script.find("window.top !== window"), std::string::npos);
    // The admitted origins are embedded as a JSON array, in FakeHost's order.
    EXPECT_NE(script.find(R"(["appshell://localhost","http://127.0.0.1:50872","http://localhost:50872"])"),
              std::string::npos);
    EXPECT_NE(script.find("__KELNIR__"), std::string::npos);  // the page API follows the transport
    // Admitting another origin replaces the script, it does not add one.
    host.origins.push_back("http://127.0.0.1:50999");
    // The script is rebuilt from `admitted_origins()`; the next step retries until the engine
    // holds the new one.
    backend->admitted_origins_changed();
    return true;
  });
  steps.push_back([this] {
    const auto scripts = standin.scripts();
    // Returns false until there is still just one script and it names the new origin; a second
    // script would keep this false until the deadline.
    if (scripts.size() != 1 || scripts[0].find("http://127.0.0.1:50999") == std::string::npos) return false;
    // The rebuilt script carries the same secret as the first.
    EXPECT_EQ(secret_in(scripts[0]), secret);  // one secret per launch
    return true;
  });
  run_steps(*backend, steps);
}

TEST_F(WebView2BackendTest, ServesTheProgramsOwnPagesAtTheAppContentAddress) {
  auto steps = open_window();
  // The app scheme is registered as secure and with an authority, and the separator ends the
  // entry.
  steps.push_back([this] {
    // A secure scheme with an authority, so "appshell://localhost" is an origin.
    EXPECT_EQ(standin.schemes(), "appshell secure authority;");
    // Only checks that a target engine version is given; its value is not checked.
    EXPECT_FALSE(standin.target_version().empty());
    struct Case {
      std::string uri;
      int status;
      std::vector<std::string> headers;
      std::string body;
    };
    // How the answers follow from `serve_asset`: index.html gives 200 with its type, CSP and
    // no-store; a missing path gives 404 with no-store only; "broken" gives 500 with the error
    // text as body; another scheme gives 0.
    const std::vector<Case> cases = {
        {"appshell://localhost/index.html",
         200,
         {"Content-Type: text/html", "Content-Security-Policy: default-src 'self'", "Cache-Control: no-store"},
         "<p>Start</p>"},
        {"appshell://localhost/missing.html", 404, {"Cache-Control: no-store"}, ""},
        {"appshell://localhost/broken", 500, {}, "the stored page is corrupt"},
        {"https://example.com/index.html", 0, {}, ""},  // not ours: the engine loads it
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.uri);
      const auto got = standin.fetch(c.uri);
      EXPECT_EQ(got.status, c.status);
      // Each header is searched with its CRLF, so a header that only begins with the expected text
      // does not count.
      for (const auto& header : c.headers)
        EXPECT_NE(got.headers.find(header + "\r\n"), std::string::npos) << got.headers;
      EXPECT_EQ(got.body, c.body);
    }
    return true;
  });
  run_steps(*backend, steps);
}

// Sends the same command from different documents and checks both what reached the host and what
// the page got back: a wrong secret gets a refusal answer, while a foreign or hidden origin or a
// sub-frame gets no answer at all.
TEST_F(WebView2BackendTest, AnswersOnlyTheTopDocumentOfTheShownAdmittedOriginWithTheSecret) {
  struct Case {
    const char* what;
    std::string source;  // the sending document
    bool frame;          // sent by a frame of the page
    bool right_secret;
    const char* command;
    std::vector<std::string> requests;  // what reached the core
    std::vector<std::string> posted;    // what the page got
  };
  const std::string page = kPage;
  // Every case uses id 7, so the expected answers carry `"id":7`; the empty vectors mean nothing
  // reached the host and nothing was posted.
  const std::vector<Case> cases = {
      {"an answer",
       page,
       false,
       true,
       "get_app_version",
       {"get_app_version from " + page},
       {R"({"kind":"answer","id":7,"ok":true,"value":"answer to get_app_version"})"}},
      {"a failure keeps its text",
       page,
       false,
       true,
       "broken",
       {"broken from " + page},
       {R"({"kind":"answer","id":7,"ok":false,"value":"It broke"})"}},
      {"without the secret",
       page,
       false,
       false,
       "get_app_version",
       {},
       {R"({"kind":"answer","id":7,"ok":false,"value":"Refused"})"}},
      {"another origin's page", "http://127.0.0.1:50999/", false, true, "get_app_version", {}, {}},
      {"an admitted origin the window does not show",
       "http://localhost:50872/login",
       false,
       true,
       "get_app_version",
       {},
       {}},
      {"a page of no admitted origin", "https://example.com/", false, true, "get_app_version", {}, {}},
      {"a sub-frame of the page", page, true, true, "get_app_version", {}, {}},
  };
  auto steps = open_window();
  for (const auto& c : cases) {
    // `c` is copied into the step, because the step runs after the loop over cases has finished.
    steps.push_back([this, c] {
      SCOPED_TRACE(c.what);
      // Cleared first so that each case sees only its own request.
      host.requests.clear();
      // Takes the number of posted messages before sending, so only messages added by this case
      // are compared.
      const auto before = standin.posted().size();
      // The wrong secret has the right length, so only its value differs from the launch's secret.
      const auto text = call(7, c.command, c.right_secret ? secret : std::string(64, '0'));
      // A sub-frame's result is not checked; only its effects on the host and the page are.
      if (c.frame)
        standin.frame_message(c.source, text);
      else
        EXPECT_EQ(standin.page_message(c.source, text), 1);
      // Answers come through the loop: look once it has turned.
      backend->post([this, c, before] {
        // The check runs as a posted task, after the back end's answer, which also arrives through
        // the loop.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(host.requests, c.requests);
        auto posted = standin.posted();
        // Compares only the messages posted after `before`; an empty `c.posted` requires that
        // nothing new was posted.
        EXPECT_EQ(std::vector<std::string>(posted.begin() + static_cast<std::ptrdiff_t>(before), posted.end()),
                  c.posted);
      });
      return true;
    });
    // The queue then holds the posted check before the next turn, so the check runs before the
    // next case clears `requests`.
    steps.push_back([] { return true; });  // lets the check above run first
  }
  run_steps(*backend, steps);
}

// Events wait until a document says it is ready, and an answer that arrives after the page has
// navigated away is not posted to the new document.
TEST_F(WebView2BackendTest, DropsAnAnswerOnceThePageHasLeftAndHoldsEventsUntilTheDocumentConnects) {
  auto steps = open_window();
  steps.push_back([this] {
    // `deliver_event` accepts the event even though no document has connected; the event is held,
    // not posted.
    EXPECT_TRUE(window->deliver_event("kelnir://deep-link", nlohmann::ordered_json{{"url", "kelnir://open"}}));
    EXPECT_TRUE(standin.posted().empty());  // no document has connected yet
    // The "ready" message, signed with the secret, connects the document, and the held event is
    // posted at once.
    standin.page_message(kPage, R"({"secret":")" + secret + R"(","ready":true})");
    EXPECT_EQ(
        standin.posted(),
        std::vector<std::string>{R"({"kind":"event","event":"kelnir://deep-link","payload":{"url":"kelnir://open"}})"});
    // The "later" command leaves the answer pending in `FakeHost::held`.
    standin.page_message(kPage, call(8, "later", secret));
    return true;
  });
  steps.push_back([this] {
    // Runs on the next turn, after the request has gone through the loop to the host.
    EXPECT_EQ(host.requests.size(), 1u);
    // The document changes before the answer arrives.
    standin.navigate("https://example.com/elsewhere");
    // Resolving now targets a document that has gone.
    host.held.resolve("too late");
    return true;
  });
  // Gives the loop a turn to deliver the late answer, if it were delivered.
  steps.push_back([] { return true; });
  steps.push_back([this] {
    // Still just the single event from before: the late answer was not posted.
    EXPECT_EQ(standin.posted().size(), 1u);  // the answer went nowhere
    return true;
  });
  run_steps(*backend, steps);
}

// A thousand small events all wait and are then delivered; three 25 MiB events exceed the 64 MiB
// limit, so the oldest is dropped.
TEST_F(WebView2BackendTest, WaitingEventsAreBoundedByTheirBytesNotTheirCount) {
  auto steps = open_window();
  steps.push_back([this] {
    // A burst of a thousand links waits whole for the page.
    for (int i = 0; i < 1000; ++i)
      EXPECT_TRUE(
          window->deliver_event("deep-link", nlohmann::ordered_json::array({"kelnir://n/" + std::to_string(i)})));
    // Connecting flushes all 1000 held events in order, the last carrying index 999.
    standin.page_message(kPage, R"({"secret":")" + secret + R"(","ready":true})");
    const auto posted = standin.posted();
    EXPECT_EQ(posted.size(), 1000u);
    if (posted.size() == 1000u) {
      EXPECT_NE(posted.back().find("kelnir://n/999"), std::string::npos);
    }
    // A page that does not take them: beyond 64 MiB the oldest go.
    standin.navigate(std::string(kPage) + "&again");
    // After the navigation, the next events wait for the new document to say it is ready.
    return true;
  });
  steps.push_back([this] {
    // Each event is a bit over 25 MiB once encoded, so three come to about 75 MiB, over 64 MiB;
    // dropping "first" leaves about 50 MiB, which fits.
    const std::string big(25 * 1024 * 1024, 'x');
    // All three are accepted; the limit drops the oldest rather than refusing new ones.
    for (const char* name : {"first", "second", "third"})
      EXPECT_TRUE(window->deliver_event(name, nlohmann::ordered_json(big)));
    // The new document connects under the address it was navigated to.
    standin.page_message(std::string(kPage) + "&again", R"({"secret":")" + secret + R"(","ready":true})");
    const auto posted = standin.posted();
    // 1000 earlier events plus the two that remain.
    EXPECT_EQ(posted.size(), 1002u);
    if (posted.size() == 1002u) {
      // Positions 1000 and 1001 hold "second" and "third", so "first" was the one dropped.
      EXPECT_TRUE(posted[1000].starts_with(R"({"kind":"event","event":"second",)")) << posted[1000].substr(0, 40);
      EXPECT_TRUE(posted[1001].starts_with(R"({"kind":"event","event":"third",)")) << posted[1001].substr(0, 40);
    }
    return true;
  });
  run_steps(*backend, steps);
}

// Back and forward may not lead from the server's pages to the app's own pages, while every other
// history move shown here is allowed; a refused move leaves the address as it was.
TEST_F(WebView2BackendTest, BackAndForwardNeverLeadFromTheServersPagesToTheProgramsOwn) {
  auto steps = open_window();
  steps.push_back([this] {
    struct Case {
      const char* shown;  // empty: as before
      const char* target;
      bool goes;
    };
    // The cases depend on each other: an empty `shown` keeps wherever the previous case left the
    // window, starting at `kPage`.
    const Case cases[] = {
        {"", "appshell://localhost/index.html", false},
        {"", "http://127.0.0.1:50872/orders", true},
        {"appshell://localhost/index.html", "appshell://localhost/error.html", true},
        {"appshell://localhost/index.html", "http://127.0.0.1:50872/login?desktop=1", true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.target);
      // Moves the window first when a case names a page to start from.
      if (*c.shown) standin.navigate(c.shown);
      // The address before the move, which a refused move must leave unchanged.
      const std::string before = window->url();
      EXPECT_EQ(standin.back_or_forward(c.target), c.goes);
      // An allowed move changes the window's address to the target; a refused one keeps `before`.
      EXPECT_EQ(window->url(), c.goes ? std::string(c.target) : before);
    }
    return true;
  });
  run_steps(*backend, steps);
}

// Downloads land in the fixture's folder and get a new numbered name when the suggested one is
// taken; interrupted or short downloads, and those still running when the window goes, leave no
// file.
TEST_F(WebView2BackendTest, DownloadsNeverOverwriteAndLeaveNoPartialFile) {
  std::error_code ec;
  // Starts from an empty folder so the numbered names begin at (1).
  std::filesystem::remove_all(downloads, ec);
  std::filesystem::create_directories(downloads);
  auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // An existing file that no download may replace; checked again once the cases have run.
  std::ofstream(downloads / "report.pdf", std::ios::binary) << "mine";
  auto steps = open_window();
  steps.push_back([&] {
    struct Case {
      const char* suggested;
      long long announced;
      const char* written;
      Standin::Ended end;
      const char* kept_as;  // empty: nothing kept
    };
    // Traces: "report.pdf" is taken, so the first completed download gets "report (1).pdf" and the
    // second "report (2).pdf"; 0 announced bytes means no size to check; 5 bytes against 10
    // announced is not kept; an empty suggestion becomes "download".
    const Case cases[] = {
        {"C:\\Users\\me\\Downloads\\report.pdf", 4, "data", Standin::Ended::completed, "report (1).pdf"},
        {"C:\\Users\\me\\Downloads\\report.pdf", 0, "more", Standin::Ended::completed, "report (2).pdf"},
        {"C:\\Users\\me\\Downloads\\report.pdf", 10, "part", Standin::Ended::interrupted, ""},
        {"C:\\Users\\me\\Downloads\\report.pdf", 10, "short", Standin::Ended::completed, ""},
        {"", 2, "ok", Standin::Ended::completed, "download"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.suggested) + " " + c.written);
      bool handled = false;
      // The suggested path's folder is ignored: the chosen file is always checked to be in
      // `downloads`.
      const std::string path = standin.download(c.suggested, c.announced, &handled);
      EXPECT_TRUE(handled);
      // Compares the chosen path's folder with the fixture's downloads folder.
      EXPECT_EQ(std::filesystem::path(path).parent_path(), downloads);
      // Writes the case's bytes to the chosen path, as the engine would.
      standin.download_write(path, c.written);
      standin.download_end(c.end);
      // A case with a kept name needs that file name and its exact bytes.
      if (*c.kept_as) {
        EXPECT_EQ(std::filesystem::path(path).filename(), c.kept_as);
        EXPECT_EQ(read(path), c.written);
      } else {
        // Otherwise no file may be left at the chosen path.
        EXPECT_FALSE(std::filesystem::exists(path));
      }
    }
    // The original file still holds its own four bytes.
    EXPECT_EQ(read(downloads / "report.pdf"), "mine");
    // Still running when the window goes: cancelled, nothing kept.
    running = standin.download("draft.txt", 0);
    // A download left running at the moment the window is destroyed.
    standin.download_write(running, "half");
    window->destroy();
    return true;
  });
  steps.push_back([&] {
    EXPECT_FALSE(std::filesystem::exists(running));
    // Read after the window has gone, on the next turn: the back end told the engine to cancel the
    // download.
    EXPECT_TRUE(standin.get<BOOL (*)()>("standin_download_cancelled")());
    return true;
  });
  run_steps(*backend, steps);
  std::filesystem::remove_all(downloads, ec);
}

// New-window requests are refused, a sub-frame crash is ignored, a page crash reloads the page
// once, and a second page crash shows a crash page that links to the page.
TEST_F(WebView2BackendTest, RefusesNewWindowsAndRecoversFromACrashedPageOnce) {
  auto steps = open_window();
  steps.push_back([this] {
    // window.open and target=_blank open nothing (the engine's own popup
    // would be a browser window outside the program).
    EXPECT_EQ(standin.new_window("https://example.com/elsewhere"), 1);
    // Even the window's own page is refused as a new window.
    EXPECT_EQ(standin.new_window(kPage), 1);
    // A sub-frame's process: the page carries on.
    standin.process_failed(Standin::Failed::frame_process);
    // A sub-frame failure adds no navigation.
    EXPECT_EQ(standin.navigations(), std::vector<std::string>{kPage});
    // The page's process: the page is loaded again.
    standin.process_failed(Standin::Failed::page_process);
    // A page-process failure adds one reload of `kPage` and no crash document.
    EXPECT_EQ(standin.navigations(), (std::vector<std::string>{kPage, kPage}));
    EXPECT_TRUE(standin.documents().empty());
    return true;
  });
  steps.push_back([this] {
    // Again soon after: the crash page, offering the page, instead of a loop.
    standin.process_failed(Standin::Failed::page_process);
    // A second failure does not reload again; the count stays at 2.
    EXPECT_EQ(standin.navigations().size(), 2u);
    const auto documents = standin.documents();
    EXPECT_EQ(documents.size(), 1u);
    if (!documents.empty()) {
      // The crash document has the message and a link back to the page the window showed.
      EXPECT_NE(documents[0].find("The page stopped unexpectedly"), std::string::npos);
      EXPECT_NE(documents[0].find("href=\"http://127.0.0.1:50872/login?desktop=1\""), std::string::npos);
    }
    return true;
  });
  run_steps(*backend, steps);
}

// When the engine's main process ends, a new environment, web view, page script and navigation
// follow; a second end soon after does not start a third engine.
TEST_F(WebView2BackendTest, StartsTheEngineAgainWhenItsMainProcessEndsButNotInALoop) {
  auto steps = open_window();
  steps.push_back([this] {
    // One environment so far, from opening the window.
    EXPECT_EQ(standin.environments(), 1);
    standin.process_failed(Standin::Failed::engine_process);
    return true;
  });
  // A new engine, a new web view with the page script, and the page again.
  steps.push_back([this] { return standin.environments() == 2 && standin.navigations().size() == 2; });
  // Runs once the second environment exists and the page has been loaded again.
  steps.push_back([this] {
    EXPECT_EQ(standin.navigations(), (std::vector<std::string>{kPage, kPage}));
    EXPECT_EQ(standin.scripts().size(), 2u);
    // The new web view's script carries the same secret, so the page's signed calls still work.
    EXPECT_EQ(secret_in(standin.scripts().back()), secret);
    // The new web view answers the page.
    EXPECT_EQ(standin.page_message("http://127.0.0.1:50872/login?desktop=1", call(7, "ping", secret)), 1);
    // Ending again soon after: no third engine.
    standin.process_failed(Standin::Failed::engine_process);
    // Returns at once; the next step checks that nothing new was started.
    return true;
  });
  steps.push_back([this] {
    // Still two environments and two navigations after the second end.
    EXPECT_EQ(standin.environments(), 2);
    EXPECT_EQ(standin.navigations().size(), 2u);
    return true;
  });
  run_steps(*backend, steps);
  // Checked after the loop: the only request from the page is the one "ping" sent to the new web
  // view.
  EXPECT_EQ(host.requests, std::vector<std::string>{"ping from " + std::string(kPage)});
}

// Checks the frameless window on real Win32 messages: size, centring, resize edges and corners,
// the web view's inset, the minimum size, and no edges once maximised.
TEST_F(WebView2BackendTest, FramelessWindowResizesFromEveryEdgeAndKeepsItsMinimumSize) {
  auto steps = open_window();
  steps.push_back([this] {
    // The web view's parent is the top-level frameless window.
    HWND hwnd = standin.parent();
    EXPECT_NE(hwnd, nullptr);
    RECT r{};
    GetWindowRect(hwnd, &r);
    RECT client{};
    GetClientRect(hwnd, &client);
    // Frameless: the definition's size is the window's, all of it client,
    // centred on the primary monitor's work area.
    EXPECT_EQ(r.right - r.left, 1000);
    // Frameless means the window and its client area are both exactly 1000 x 700.
    EXPECT_EQ(r.bottom - r.top, 700);
    EXPECT_EQ(client.right, 1000);
    EXPECT_EQ(client.bottom, 700);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    // The primary monitor is the one that contains the point (0, 0).
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
    // Centred means the gaps on both sides differ by at most one pixel, for an odd leftover; for
    // example, 1024 - 1000 leaves 24, or 12 on each side.
    EXPECT_LE(std::abs((r.left - monitor.rcWork.left) - (monitor.rcWork.right - r.right)), 1);
    EXPECT_LE(std::abs((r.top - monitor.rcWork.top) - (monitor.rcWork.bottom - r.bottom)), 1);
    // Mid-points of the window, used for hits away from the corners.
    const LONG mid_x = (r.left + r.right) / 2, mid_y = (r.top + r.bottom) / 2;
    struct Hit {
      const char* where;
      LONG x, y;
      LRESULT expected;
    };
    // RECT right and bottom are exclusive, so the last pixels are `right - 1` and `bottom - 1`; a
    // corner pixel must be a corner hit, while a point 40 pixels down the middle is still client.
    const Hit hits[] = {
        {"left", r.left + 1, mid_y, HTLEFT},
        {"right", r.right - 2, mid_y, HTRIGHT},
        {"top", mid_x, r.top + 1, HTTOP},
        {"bottom", mid_x, r.bottom - 2, HTBOTTOM},
        {"top left", r.left, r.top, HTTOPLEFT},
        {"top right", r.right - 1, r.top, HTTOPRIGHT},
        {"bottom left", r.left, r.bottom - 1, HTBOTTOMLEFT},
        {"bottom right", r.right - 1, r.bottom - 1, HTBOTTOMRIGHT},
        {"inside", mid_x, mid_y, HTCLIENT},
        {"inside near the top", mid_x, r.top + 40, HTCLIENT},
    };
    for (const auto& hit : hits) {
      SCOPED_TRACE(hit.where);
      // WM_NCHITTEST takes screen coordinates packed into LPARAM, the same coordinates
      // GetWindowRect gives.
      EXPECT_EQ(SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(hit.x, hit.y)), hit.expected);
    }
    // The web view leaves the edges to the window.
    const RECT bounds = standin.bounds();
    // A band is left on the left and top for the window's own edges.
    EXPECT_GT(bounds.left, 0);
    EXPECT_GT(bounds.top, 0);
    // The band on the right equals the left one, and the band at the bottom equals the top one.
    EXPECT_EQ(client.right - bounds.right, bounds.left);
    EXPECT_EQ(client.bottom - bounds.bottom, bounds.top);

    MINMAXINFO limits{};
    // The window fills in the minimum size it keeps, from the definition's 900 x 600.
    SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, 900);
    EXPECT_EQ(limits.ptMinTrackSize.y, 600);

    // Maximized, the window has no edges to pull.
    ShowWindow(hwnd, SW_MAXIMIZE);
    // Reads the rectangle again because maximising changed it.
    GetWindowRect(hwnd, &r);
    // One pixel in from the left edge, which was HTLEFT before, is now client.
    EXPECT_EQ(SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(r.left + 1, (r.top + r.bottom) / 2)), HTCLIENT);
    // The back end's own view agrees with the system that the window is maximised.
    EXPECT_EQ(window->is_maximized().value_or(false), true);
    return true;
  });
  run_steps(*backend, steps);
}

// The title strip adds the system frame and caption, so the client area becomes smaller than the
// window, and turning it off makes them equal again; then each window command is checked against
// the facts it should produce.
TEST_F(WebView2BackendTest, TitleStripGivesTheFramelessWindowAFrameAndTheStatesFollowTheCommands) {
  auto steps = open_window();
  steps.push_back([this]() -> bool {
    HWND hwnd = standin.parent();
    // True when the client area covers the whole window, which is what frameless means here.
    auto client_is_window = [hwnd] {
      RECT outer{}, client{};
      GetWindowRect(hwnd, &outer);
      GetClientRect(hwnd, &client);
      return client.right == outer.right - outer.left && client.bottom == outer.bottom - outer.top;
    };
    EXPECT_TRUE(client_is_window());
    // An error page brings no title bar: the strip is the system's caption.
    EXPECT_TRUE(window->set_title_strip(true));
    // With the strip, the frame takes room, so client and window now differ.
    EXPECT_FALSE(client_is_window());
    // The window's facts report it as decorated while the strip is on.
    EXPECT_TRUE(window->facts()->decorated);
    RECT r{};
    GetWindowRect(hwnd, &r);
    // A point in the caption: half a caption height below the top sizing frame, in the middle.
    POINT caption{(r.left + r.right) / 2, r.top + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2};
    // That point is the caption, where the system lets the user drag the window.
    EXPECT_EQ(SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(caption.x, caption.y)), HTCAPTION);
    // Turning the strip off makes the window frameless again.
    EXPECT_TRUE(window->set_title_strip(false));
    EXPECT_TRUE(client_is_window());
    EXPECT_FALSE(window->facts()->decorated);

    struct Command {
      const char* name;
      std::function<Status()> run;
      std::function<bool(const WindowFacts&)> holds;
    };
    // The commands run in this order and each one's check reads fresh facts; for example,
    // "unminimize" is only meaningful after "minimize".
    const Command commands[] = {
        {"minimize", [this] { return window->minimize(); }, [](const WindowFacts& f) { return f.minimized; }},
        {"unminimize", [this] { return window->unminimize(); }, [](const WindowFacts& f) { return !f.minimized; }},
        {"maximize", [this] { return window->maximize(); }, [](const WindowFacts& f) { return f.maximized; }},
        {"unmaximize", [this] { return window->unmaximize(); }, [](const WindowFacts& f) { return !f.maximized; }},
        {"hide", [this] { return window->hide(); }, [](const WindowFacts& f) { return !f.visible; }},
        {"show", [this] { return window->show(); }, [](const WindowFacts& f) { return f.visible; }},
        {"set_title", [this] { return window->set_title("Kelnir – Ostrel"); },
         [](const WindowFacts& f) { return f.title == "Kelnir – Ostrel"; }},
    };
    for (const auto& command : commands) {
      SCOPED_TRACE(command.name);
      // Each command returns a Status that must hold a value.
      EXPECT_TRUE(command.run());
      auto facts = window->facts();
      // `facts` can fail, so the check first needs a value.
      EXPECT_TRUE(facts.has_value() && command.holds(*facts));
    }
    return true;
  });
  run_steps(*backend, steps);
}

// A captured window state keeps the normal frame even while maximised, restoring it gives back the
// frame and the maximised state, a position off every monitor is ignored while the size still
// applies, and a hidden state never hides the window.
TEST_F(WebView2BackendTest, WindowStateKeepsTheNormalFrameAndPutsItBack) {
  auto steps = open_window();
  steps.push_back([this] {
    HWND hwnd = standin.parent();
    // Returns left, top, width and height, for comparing frames with one `EXPECT_EQ`.
    auto frame = [hwnd] {
      RECT r{};
      GetWindowRect(hwnd, &r);
      return std::vector<LONG>{r.left, r.top, r.right - r.left, r.bottom - r.top};
    };
    // Moves the window to a known normal frame: 10, 20, 950 x 650.
    SetWindowPos(hwnd, nullptr, 10, 20, 950, 650, SWP_NOZORDER | SWP_NOACTIVATE);
    // The captured state reports the frameless window as not maximised and visible.
    const auto normal = capture_window_state(hwnd, false);
    EXPECT_EQ((std::vector<int>{normal.x, normal.y, normal.width, normal.height}),
              (std::vector<int>{10, 20, 950, 650}));
    EXPECT_FALSE(normal.maximized);
    EXPECT_TRUE(normal.visible);
    EXPECT_FALSE(normal.decorations);
    // Maximised, the frame to return to is kept.
    ShowWindow(hwnd, SW_MAXIMIZE);
    // Captured while maximised, it still holds the 950 x 650 frame at 10, 20.
    const auto maximized = capture_window_state(hwnd, false);
    EXPECT_TRUE(maximized.maximized);
    EXPECT_EQ((std::vector<int>{maximized.x, maximized.y, maximized.width, maximized.height}),
              (std::vector<int>{10, 20, 950, 650}));

    // Put back on a window elsewhere: maximised, returning to that frame.
    ShowWindow(hwnd, SW_RESTORE);
    // Moves to a different frame first, so the restore must change it back.
    SetWindowPos(hwnd, nullptr, 100, 100, 920, 610, SWP_NOZORDER | SWP_NOACTIVATE);
    // Restores every part of the state the record holds.
    restore_window_state(hwnd, maximized, shell::state_all);
    // The record said maximised, so the window is maximised again.
    EXPECT_TRUE(IsZoomed(hwnd));
    // Un-maximising reveals the normal frame the record set.
    ShowWindow(hwnd, SW_RESTORE);
    EXPECT_EQ(frame(), (std::vector<LONG>{10, 20, 950, 650}));
    // A position on no monitor now keeps the window where it is; the size
    // still comes back. A state saved hidden never hides the window.
    WindowStateRecord gone = normal;
    // A position far outside every monitor.
    gone.x = gone.y = 20000;
    // Only the width differs from the current frame.
    gone.width = 930;
    gone.visible = false;
    // The position stays at 10, 20 from before, the width becomes 930, and the height stays 650.
    restore_window_state(hwnd, gone, shell::state_all);
    EXPECT_EQ(frame(), (std::vector<LONG>{10, 20, 930, 650}));
    // Saved as hidden, yet the window is still visible.
    EXPECT_TRUE(IsWindowVisible(hwnd));
    return true;
  });
  run_steps(*backend, steps);
}

// A window defined as full screen covers its monitor with no resize edges and a web view that
// fills it, and its captured state keeps the definition's frame to return to.
TEST_F(WebView2BackendTest, AFullScreenWindowCoversItsMonitorAndKeepsItsFrameToGoBackTo) {
  auto def = main_window();
  // Asks for full screen and maximised at once.
  def.fullscreen = true;
  def.maximized = true;  // full screen wins
  // This test makes its own window, because `open_window` uses the plain definition.
  run_steps(*backend, {[&] {
                         // Creates the window from this test's definition rather than
                         // `main_window()`.
                         auto made = backend->create_window(def, kPage);
                         EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
                         window = made ? *made : nullptr;
                         return true;
                       },
                       [&] {
                         const HWND hwnd = standin.parent();
                         // Waits until the web view has been placed; before that, its bounds read
                         // as zero.
                         if (!hwnd || standin.bounds().right == 0) return false;  // the web view is there
                         auto facts = window->facts();
                         // Full screen wins, so the window is full screen and not maximised.
                         EXPECT_TRUE(facts && facts->fullscreen);
                         EXPECT_TRUE(facts && !facts->maximized);
                         RECT outer{};
                         GetWindowRect(hwnd, &outer);
                         // The window is the size of the whole screen, not only the work area.
                         EXPECT_EQ(outer.right - outer.left, GetSystemMetrics(SM_CXSCREEN));
                         EXPECT_EQ(outer.bottom - outer.top, GetSystemMetrics(SM_CYSCREEN));
                         // No resize band at the edges, and the web view fills it all.
                         EXPECT_EQ(SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(outer.left + 1, outer.top + 100)),
                                   HTCLIENT);
                         // The web view is read again after the hit test.
                         const RECT bounds = standin.bounds();
                         // The web view is as wide as the window, with no band left for edges.
                         EXPECT_EQ(bounds.right - bounds.left, outer.right - outer.left);
                         // What the window-state file keeps: full screen and the frame from before.
                         const auto state = capture_window_state(hwnd, false);
                         EXPECT_TRUE(state.fullscreen);
                         // The frame to return to is the definition's 1000 x 700, not the screen
                         // size.
                         EXPECT_EQ(state.width, 1000);
                         EXPECT_EQ(state.height, 700);
                         return true;
                       }});
}

// The close button only asks the host; the window stays until the program destroys it, and a
// destroy the program asked for is not reported back to the host as a destroyed window.
TEST_F(WebView2BackendTest, CloseButtonAsksTheCoreAndADestroyItAskedIsNotReportedBack) {
  auto steps = open_window();
  steps.push_back([this] {
    // The same message the system sends when the close button is pressed.
    SendMessageW(standin.parent(), WM_CLOSE, 0, 0);
    // The host hears a close request with the window's label.
    EXPECT_EQ(host.closes, std::vector<std::string>{"main"});
    // The window still exists: closing is left to the host.
    EXPECT_TRUE(IsWindow(standin.parent()));  // the core decides
    // The destroy the program asks for itself.
    window->destroy();
    // The window is gone as soon as `destroy` returns.
    EXPECT_FALSE(IsWindow(standin.parent()));
    // No `window_destroyed` callback for a destroy the program asked for.
    EXPECT_TRUE(host.destroyed.empty());
    // Any later call on the destroyed window fails.
    EXPECT_FALSE(window->show().has_value());
    return true;
  });
  run_steps(*backend, steps);
}

// Tasks posted from another thread run in the order they were posted, and `quit` from either
// thread ends `run` with its code.
TEST_F(WebView2BackendTest, PostRunsTasksFromOtherThreadsInOrderAndQuitEndsWithItsCode) {
  std::vector<int> seen;
  std::thread poster;
  // `run` blocks on this thread while the start callback starts the posting thread.
  auto code = backend->run([this, &seen, &poster] {
    // The thread posts 100 tasks, then a posted quit with 3, then a direct quit with 4.
    poster = std::thread([this, &seen] {
      // `seen` is only touched by the tasks, which run on the loop's thread.
      for (int i = 0; i < 100; ++i) backend->post([&seen, i] { seen.push_back(i); });
      backend->post([this] { backend->quit(3); });
      backend->quit(4);  // races the posted quit: whichever comes first wins
    });
  });
  // Joined after `run` returns, so the thread has finished before `seen` is read.
  poster.join();
  ASSERT_TRUE(code.has_value());
  // Either quit may end the loop first.
  EXPECT_TRUE(*code == 3 || *code == 4);
  std::vector<int> expected;
  // Any prefix of 0, 1, 2, … passes, since quit may come before every task has run; what must hold
  // is that no task is skipped or out of order.
  for (int i = 0; i < static_cast<int>(seen.size()); ++i) expected.push_back(i);
  EXPECT_EQ(seen, expected);
}

// Keys posted to the window drive the popup menu's own loop, and only an enabled entry that is
// chosen is reported by id.
TEST_F(WebView2BackendTest, PopupMenuReportsTheEntryChosenByKeys) {
  // Builds an entry; entries are enabled and unchecked unless the call says otherwise.
  auto entry = [](MenuEntry::Kind kind, std::string id, std::string text, bool enabled = true, bool checked = false) {
    MenuEntry e;
    e.kind = kind;
    e.id = std::move(id);
    e.text = std::move(text);
    e.enabled = enabled;
    e.checked = checked;
    return e;
  };
  using Kind = MenuEntry::Kind;
  // A submenu with no id of its own; only its item "rename" can be chosen.
  MenuEntry more = entry(Kind::submenu, "", "More");
  more.items = {entry(Kind::item, "rename", "Rename")};
  // Order: Copy, separator, checked Wrap, greyed Delete, then More.
  const std::vector<MenuEntry> menu = {entry(Kind::item, "copy", "Copy"), entry(Kind::separator, "", ""),
                                       entry(Kind::check, "wrap", "Wrap", true, true),
                                       entry(Kind::item, "delete", "Delete", false), more};
  // `chosen` accumulates across rounds, so each round's expectation includes what came before.
  std::vector<std::string> chosen;
  struct Round {
    std::vector<WPARAM> keys;
    std::vector<std::string> chosen_after;
  };
  // Down past the separator; up to the submenu and into it; a greyed entry
  // chooses nothing (Escape closes the menu then).
  const std::vector<Round> rounds = {
      {{VK_DOWN, VK_DOWN, VK_RETURN}, {"wrap"}},
      {{VK_UP, VK_RIGHT, VK_RETURN}, {"wrap", "rename"}},
      {{VK_UP, VK_UP, VK_RETURN, VK_ESCAPE}, {"wrap", "rename"}},
  };
  // The window must exist before any menu can be shown over it.
  auto steps = open_window();
  for (const auto& round : rounds) {
    // The round is copied, because the step runs after the loop; `menu` and `chosen` are taken by
    // reference and outlive `run_steps`.
    steps.push_back([&, round] {
      // The menu opens at a point and reports the chosen id through the callback.
      EXPECT_TRUE(window->popup_menu(menu, PhysicalPosition{20, 20},
                                     [&chosen](const std::string& id) { chosen.push_back(id); }));
      // Posted, not sent, so the keys wait in the queue for the menu's own loop to read them.
      for (WPARAM key : round.keys) PostMessageW(standin.parent(), WM_KEYDOWN, key, 0);
      return true;
    });
    // Another turn, so the menu's loop has taken the keys before the check.
    steps.push_back([] { return true; });  // the menu's own loop ran meanwhile
    steps.push_back([&, round] {
      // The choices made so far, in the order they were made.
      EXPECT_EQ(chosen, round.chosen_after);
      return true;
    });
  }
  run_steps(*backend, steps);
}

// A taskbar of the test's own: Shell_NotifyIcon hands each request to the
// "Shell_TrayWnd" window as WM_COPYDATA, whose bytes are kept here.
class FakeTaskbar {
 public:
  // Registers a window class named "Shell_TrayWnd" and makes a 1 x 1 hidden popup of it, so that
  // notification-area requests go to this window.
  FakeTaskbar() {
    WNDCLASSW type{};
    // The window procedure is a captureless lambda and cannot reach the instance, so it stores the
    // bytes in the static `received()`.
    type.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
      // Each WM_COPYDATA payload is kept as raw bytes of `cbData` length.
      if (message == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        received().emplace_back(static_cast<const char*>(data->lpData), data->cbData);
        return TRUE;
      }
      return DefWindowProcW(window, message, wparam, lparam);
    };
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"Shell_TrayWnd";
    // A second FakeTaskbar in the same process finds the class already registered; the result is
    // not checked, and the window below is still made from the registered class.
    RegisterClassW(&type);
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW, L"Shell_TrayWnd", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    // Each new taskbar starts with an empty record, so a test sees only its own requests.
    received().clear();
  }
  // Destroying the window takes the taskbar away again for later tests.
  ~FakeTaskbar() { DestroyWindow(window_); }
  // One vector shared by every instance and by the window procedure.
  static std::vector<std::string>& received() {
    static std::vector<std::string> kept;
    return kept;
  }
  // Whether a request held `text` (as the UTF-16 the requests carry).
  static bool saw(const std::string& text) {
    // Requests carry UTF-16 text, so the search text is converted before matching.
    const std::wstring wide = to_wide(text);
    // The wide string's raw bytes: two bytes per character on Windows.
    const std::string bytes(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
    // True when any kept request contains those bytes anywhere.
    return std::ranges::any_of(received(), [&](const std::string& r) { return r.find(bytes) != std::string::npos; });
  }

 private:
  HWND window_ = nullptr;
};

// Entry icons are made at the system's small-icon size as 32-bit premultiplied bitmaps, and
// entries with no image, or with pixels that do not fill their stated size, get no bitmap.
TEST_F(WebView2BackendTest, PopupMenuShowsTheEntriesIconsAtTheSmallIconSize) {
  // A 2 x 2 image: red on top, half-transparent white below.
  auto pixels = std::make_shared<const std::vector<std::uint8_t>>(
      std::vector<std::uint8_t>{255, 0, 0, 255, 255, 0, 0, 255, 255, 255, 255, 128, 255, 255, 255, 128});
  // Its 2 x 2 RGBA image is 16 bytes, which matches its size.
  MenuEntry with_icon;
  with_icon.id = "open";
  with_icon.text = "Open";
  with_icon.icon_width = with_icon.icon_height = 2;
  with_icon.icon_rgba = pixels;
  MenuEntry without_icon;
  without_icon.id = "plain";
  without_icon.text = "Plain";
  // Same 16 bytes, but stated as 3 x 2, which needs 24, so no bitmap is made.
  MenuEntry mismatched = with_icon;  // pixels that do not fill its size
  mismatched.id = "odd";
  mismatched.icon_width = 3;
  // The menu's positions 0, 1 and 2 are read back by index below.
  const std::vector<MenuEntry> menu = {with_icon, without_icon, mismatched};
  struct Seen {
    bool has_bitmap = false;
    int width = 0, height = 0;
    // Each pixel is read as one 32-bit value in the order the bitmap stores it.
    std::uint32_t top_left = 0, bottom_left = 0;  // BGRA as stored
  };
  // Filled inside the menu loop and checked after `run_steps`.
  std::vector<Seen> seen;
  auto steps = open_window();
  steps.push_back([&] {
    // Returns while the menu runs in its own loop; the next step runs from inside that loop.
    EXPECT_TRUE(window->popup_menu(menu, PhysicalPosition{20, 20}, [](const std::string&) {}));
    return true;
  });
  steps.push_back([&] {
    // Inside the menu's own loop.
    const HWND shown = FindWindowW(L"#32768", nullptr);
    if (!shown) return false;
    // MN_GETHMENU gets the menu handle from the menu window.
    const auto popup = reinterpret_cast<HMENU>(SendMessageW(shown, MN_GETHMENU, 0, 0));
    if (!popup) return false;
    // Reads the three entries by position, with TRUE meaning by position rather than by id.
    for (UINT i = 0; i < 3; ++i) {
      MENUITEMINFOW item{};
      item.cbSize = sizeof item;
      // Only the item's bitmap is asked for.
      item.fMask = MIIM_BITMAP;
      Seen entry;
      // An entry with no bitmap keeps the default `Seen`: no bitmap and zero size.
      if (GetMenuItemInfoW(popup, i, TRUE, &item) && item.hbmpItem) {
        DIBSECTION dib{};
        // Only a DIB section fills the whole DIBSECTION, so `has_bitmap` also means it is a DIB.
        entry.has_bitmap = GetObjectW(item.hbmpItem, sizeof dib, &dib) == sizeof dib;
        entry.width = dib.dsBm.bmWidth;
        entry.height = dib.dsBm.bmHeight;
        // The pixel bits are read directly from the DIB section's memory.
        const auto* bits = static_cast<const std::uint32_t*>(dib.dsBm.bmBits);
        if (bits) {
          entry.top_left = bits[0];
          // The index of the first pixel of the last stored row: width × (height − 1), for example
          // 16 × 15 = 240 for a 16-pixel icon.
          entry.bottom_left = bits[std::size_t(entry.width) * std::size_t(entry.height - 1)];
        }
      }
      seen.push_back(entry);
    }
    // Escape closes the menu so `run_steps` can continue.
    PostMessageW(standin.parent(), WM_KEYDOWN, VK_ESCAPE, 0);
    return true;
  });
  run_steps(*backend, steps);
  // One entry was recorded for each of the three menu items.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].has_bitmap);
  // The 2 x 2 image was scaled to the small-icon size.
  EXPECT_EQ(seen[0].width, GetSystemMetrics(SM_CXSMICON));
  EXPECT_EQ(seen[0].height, GetSystemMetrics(SM_CYSMICON));
  // As a 32-bit value: alpha FF, red FF, green 00, blue 00.
  EXPECT_EQ(seen[0].top_left, 0xFFFF0000u);     // opaque red
  // Premultiplied: each 255 channel times 128 / 255 gives 128, that is 0x80, with alpha 0x80.
  EXPECT_EQ(seen[0].bottom_left, 0x80808080u);  // white at half alpha, premultiplied
  // The plain entry has no image.
  EXPECT_FALSE(seen[1].has_bitmap);
  // The entry whose pixels did not fill its size got no bitmap either.
  EXPECT_FALSE(seen[2].has_bitmap);
}

// Setting a menu bar puts a Win32 menu on the window, takes room from the client area, reports
// WM_COMMAND choices by entry id, and can be removed again.
TEST_F(WebView2BackendTest, MenuBarReportsTheEntryChosenAndGoesAgain) {
  auto item = [](std::string id, std::string text) {
    MenuEntry e;
    e.id = std::move(id);
    e.text = std::move(text);
    return e;
  };
  MenuEntry file;
  file.kind = MenuEntry::Kind::submenu;
  file.text = "File";
  file.items = {item("open", "Open"), item("quit", "Quit")};
  // Two top-level entries: the File submenu and Help.
  const std::vector<MenuEntry> bar = {file, item("help", "Help")};
  std::vector<std::string> chosen;
  auto steps = open_window();
  steps.push_back([&] {
    const HWND hwnd = standin.parent();
    // Turns on the window's decorations before the bar is set.
    EXPECT_TRUE(window->set_decorations(true));
    RECT before{};
    GetClientRect(hwnd, &before);
    // Each choice is reported by calling this callback with the entry's id.
    EXPECT_TRUE(window->set_menu_bar(bar, [&chosen](const std::string& id) { chosen.push_back(id); }));
    const HMENU shown = GetMenu(hwnd);
    EXPECT_NE(shown, nullptr);
    // The Win32 menu has the two top-level entries.
    EXPECT_EQ(GetMenuItemCount(shown), 2);
    RECT after{};
    GetClientRect(hwnd, &after);
    // Compared with the client height taken before the bar.
    EXPECT_LT(after.bottom, before.bottom) << "the bar takes room above the page";
    // What the system sends when "Quit", then "Help" is chosen.
    SendMessageW(hwnd, WM_COMMAND, GetMenuItemID(GetSubMenu(shown, 0), 1), 0);
    // A top-level item sends its own id, just as a submenu item does.
    SendMessageW(hwnd, WM_COMMAND, GetMenuItemID(shown, 1), 0);
    // Choices are reported in the order the messages arrived.
    EXPECT_EQ(chosen, (std::vector<std::string>{"quit", "help"}));
    // Passing no bar removes it.
    EXPECT_TRUE(window->set_menu_bar(std::nullopt, nullptr));
    EXPECT_EQ(GetMenu(hwnd), nullptr);
    return true;
  });
  run_steps(*backend, steps);
}

// A notification fails with a clear error while the program has no notification-area icon, and
// after a tray is made its title and body reach the taskbar.
TEST_F(WebView2BackendTest, NotifiesFromTheProgramsNotificationAreaIcon) {
  // No icon yet: said so, never a silent success.
  auto none = backend->notify({"Update available", "Kelnir Ostrel 1.0.38 is ready to install."});
  // Asked before any tray exists.
  ASSERT_FALSE(none.has_value());
  // The exact error text the caller receives.
  EXPECT_EQ(none.error(), "Failed to show notification: the program has no notification-area icon");

  // Made after the first attempt, so that attempt had no taskbar either.
  FakeTaskbar taskbar;
  // The taskbar window can be found by its class name.
  ASSERT_NE(FindWindowW(L"Shell_TrayWnd", nullptr), nullptr);
  TraySpec spec;
  spec.id = "main";
  spec.tooltip = "Kelnir Ostrel";
  // `caller_owns` is set for this tray, as the existing comment says the program's own tray is.
  spec.caller_owns = true;  // as the program's own tray is
  // The tray's icon is what the notification comes from.
  auto tray = backend->create_tray(std::move(spec));
  ASSERT_TRUE(tray.has_value()) << tray.error();
  // Now there is an icon to notify from.
  auto shown = backend->notify({"Update available", "Kelnir Ostrel 1.0.38 is ready to install."});
  EXPECT_TRUE(shown.has_value()) << (shown ? "" : shown.error());
  // The title's UTF-16 bytes appeared in a request the taskbar received.
  EXPECT_TRUE(FakeTaskbar::saw("Update available"));
  EXPECT_TRUE(FakeTaskbar::saw("Kelnir Ostrel 1.0.38 is ready to install."));
}

// The page's notification calls, answered by the facility over this back
// end: what is shown reaches the taskbar as a balloon of the program's icon.
TEST_F(WebView2BackendTest, PageNotificationsShowAsBalloonsOfTheProgramsIcon) {
  // The plugin's notify is wired to this back end's `notify`, so its errors and successes are the
  // back end's.
  NotificationPlugin plugin([this](const NotificationSpec& spec) { return backend->notify(spec); });
  // The table maps operation names to their handlers.
  auto table = plugin.operations();
  // Runs one operation with JSON args and returns the answer as {"ok":…} or {"err":…}; an unknown
  // operation gives "unknown", and "no answer" stays if the resolver is never called.
  const auto call = [&](const std::string& operation, const std::string& args) {
    std::string answer = "no answer";
    auto body = table.find(operation);
    if (!body) return std::string("unknown");
    // The command name is prefixed with "notification:", with no window or app behind it.
    CommandRequest request{"notification:" + operation, nlohmann::json::parse(args), Window(nullptr), AppHandle(),
                           InvokeResolver([&](InvokeResolver::Answer a) {
                             // A success is dumped as JSON; an error is turned into a JSON string
                             // so quotes are escaped.
                             answer = a ? R"({"ok":)" + a->dump() + "}"
                                        : R"({"err":)" + nlohmann::json(a.error()).dump() + "}";
                           })};
    (*body)(request);
    // The resolver is called during the handler here, so `answer` is already set.
    return answer;
  };
  // No icon yet: the page hears why, nothing is counted as shown.
  EXPECT_EQ(call("notify", R"({"title":"Early"})"),
            R"({"err":"Failed to show notification: the program has no notification-area icon"})");

  // From here on, notifications have a taskbar to reach.
  FakeTaskbar taskbar;
  TraySpec spec;
  spec.id = "main";
  spec.tooltip = "Kelnir Ostrel";
  spec.caller_owns = true;
  auto tray = backend->create_tray(std::move(spec));
  // Made before the cases, so "notify" can succeed.
  ASSERT_TRUE(tray.has_value()) << tray.error();
  struct Case {
    const char* operation;
    std::string args, expected;
  };
  // Ids count each shown notification: notify 1, show 2, batch 3 and 4; refused calls take no id.
  // The limits are 1024 bytes for a title and 16384 for a body, so 1025 and 16385 are one byte
  // over.
  const std::vector<Case> cases = {
      {"is-permission-granted", "{}", R"({"ok":true})"},
      {"request-permission", "{}", R"({"ok":"granted"})"},
      {"permission-state", "{}", R"({"ok":"granted"})"},
      {"check-permissions", "{}", R"({"ok":"granted"})"},
      {"notify", R"({"title":"Backup done","body":"3 files"})", R"({"ok":1})"},
      {"show", R"({"title":"Sync failed","channelId":"alerts","silent":true})", R"({"ok":2})"},
      {"notify", R"({"body":"x"})",
       R"({"err":"invalid args `title` for command `notify`: expected a non-empty string"})"},
      {"notify", R"({"title":")" + std::string(1025, 'x') + R"("})",
       R"({"err":"invalid args `title` for command `notify`: expected a text of at most 1024 bytes"})"},
      {"notify", R"({"title":"t","body":")" + std::string(16 * 1024 + 1, 'x') + R"("})",
       R"({"err":"invalid args `body` for command `notify`: expected a text of at most 16384 bytes"})"},
      {"batch", R"({"notifications":[{"title":"One"},{"title":"Two"}]})", R"({"ok":[3,4]})"},
      {"batch", R"({"notifications":[{"title":"Never"},7]})",
       R"({"err":"invalid args `options` for command `batch`: expected an object with a title"})"},
      {"get-pending", "{}", R"({"ok":[]})"},
      {"get-active", "{}", R"({"ok":[]})"},
      {"cancel", R"({"ids":[1]})", R"({"ok":null})"},
      {"remove-active", R"({"ids":["a"]})",
       R"({"err":"invalid args `ids` for command `remove-active`: expected an array of notification ids"})"},
      {"remove-active", "{}", R"({"ok":null})"},
      {"register-action-types", R"({"types":[]})",
       R"({"err":"Command notification:register-action-types has no meaning on this platform: a Windows notification balloon has no buttons"})"},
      {"create-channel", R"({"id":"alerts","name":"Alerts"})",
       R"({"err":"Command notification:create-channel has no meaning on this platform: Windows has no notification channels"})"},
  };
  // Runs the cases in order, because the ids depend on what came before; only the first 60
  // characters of the args are printed, as some are very long.
  for (const auto& c : cases)
    EXPECT_EQ(call(c.operation, c.args), c.expected) << c.operation << " " << c.args.substr(0, 60);
  // Every text of every shown notification reached the taskbar.
  for (const char* shown : {"Backup done", "3 files", "Sync failed", "One", "Two"})
    EXPECT_TRUE(FakeTaskbar::saw(shown)) << shown;
  // A refused batch shows none of its entries.
  EXPECT_FALSE(FakeTaskbar::saw("Never"));
}

// With no taskbar running, a tray is still made and waits; once "TaskbarCreated" arrives it works,
// and a right click opens its menu and reports the item chosen by keys.
TEST_F(WebView2BackendTest, TrayWaitsForATaskbarAndReportsTheMenuChoice) {
  std::vector<std::string> chosen;
  std::shared_ptr<TrayIcon> tray;
  // Runs inside the loop because the tray's window and menu need it.
  run_steps(*backend, {[&] {
    TraySpec spec;
    spec.id = "main";
    spec.tooltip = "Kelnir Ostrel";
    // Three menu entries, the middle one being the separator the key trace skips.
    spec.menu = {{"show", "Show Kelnir"}, {"", "", true, true}, {"quit", "Quit"}};
    // Each chosen id is appended to `chosen` by this callback.
    spec.on_menu_item = [&chosen](const std::string& id) { chosen.push_back(id); };
    // Wine runs no taskbar here, as at a start at login: the tray is made
    // all the same and waits for "TaskbarCreated".
    auto made = backend->create_tray(std::move(spec));
    // Made even though no taskbar exists.
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
    tray = made ? *made : nullptr;
    // The tray's own message window, found by its class name.
    HWND tray_window = FindWindowW(L"KelnirShellTray", nullptr);
    EXPECT_NE(tray_window, nullptr);
    // Without the window the rest cannot run; the failure was already recorded.
    if (!tray_window) return true;
    // The registered message the system broadcasts when a taskbar starts, sent here by hand.
    SendMessageW(tray_window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    // The tray takes a new tooltip now that the taskbar is there.
    EXPECT_TRUE(tray->set_tooltip("Kelnir Ostrel: ready").has_value());
    // A right click opens the menu; the keys wait in the queue for its loop:
    // down to "Show Kelnir", past the separator to "Quit", and choose.
    for (WPARAM key : {VK_DOWN, VK_DOWN, VK_RETURN}) PostMessageW(tray_window, WM_KEYDOWN, key, 0);
    // WM_APP + 10 is the message this tray window handles as the icon's callback; with
    // WM_CONTEXTMENU in the low word of LPARAM it opens the menu.
    SendMessageW(tray_window, WM_APP + 10, 1, MAKELPARAM(WM_CONTEXTMENU, 1));
    // SendMessageW returns only after the menu loop has ended, so the choice is already recorded.
    EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
    return true;
  }});
}

// The message box of this process, once it holds its text.
HWND find_message_box() {
  // Passed to the enumeration callback through LPARAM.
  struct Search {
    HWND box = nullptr;
  } search;
  // Walks all top-level windows and stops at the first match.
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        DWORD owner = 0;
        // Only windows of this process count.
        GetWindowThreadProcessId(window, &owner);
        wchar_t type[16] = {};
        GetClassNameW(window, type, 16);
        // "#32770" is the system dialog class and 0xFFFF is the id of a message box's text
        // control, so only a box whose text is in place matches.
        if (owner != GetCurrentProcessId() || std::wstring(type) != L"#32770" || !GetDlgItem(window, 0xFFFF))
          return TRUE;
        reinterpret_cast<Search*>(data)->box = window;
        // Returning FALSE stops the enumeration at the first box found.
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  // Null when no box is showing yet, which makes the calling step retry.
  return search.box;
}

// What the program changes on its tray later: a new menu is the one the
// next right click shows, a hidden icon leaves the taskbar (so nothing can
// be notified from it) until shown again, and only a whole image becomes
// its icon.
TEST_F(WebView2BackendTest, TrayTakesANewMenuIconAndVisibility) {
  // A taskbar exists from the start, so the icon can be shown and hidden.
  FakeTaskbar taskbar;
  std::vector<std::string> chosen;
  TraySpec spec;
  spec.id = "main";
  spec.tooltip = "Kelnir Ostrel";
  spec.caller_owns = true;
  spec.menu = {{"show", "Show Kelnir"}};
  spec.on_menu_item = [&chosen](const std::string& id) { chosen.push_back(id); };
  // `caller_owns` is set so the test keeps the tray through `tray`.
  auto made = backend->create_tray(std::move(spec));
  ASSERT_TRUE(made.has_value()) << made.error();
  auto tray = *made;
  // The same notice is used for both attempts.
  const NotificationSpec notice{"Update available", "ready"};

  // Hiding removes the icon from the taskbar.
  EXPECT_TRUE(tray->set_visible(false).has_value());
  // With the icon hidden, notify fails.
  EXPECT_FALSE(backend->notify(notice).has_value()) << "a hidden icon notified";
  // Showing it again lets notify succeed.
  EXPECT_TRUE(tray->set_visible(true).has_value());
  EXPECT_TRUE(backend->notify(notice).has_value()) << "the icon shown again could not notify";

  // 16 × 16 × 4 = 1024 bytes: a whole RGBA image.
  const std::vector<std::uint8_t> red(16 * 16 * 4, 255);
  // A whole image is accepted as the new icon.
  EXPECT_TRUE(tray->set_icon(16, 16, red).has_value());
  // One byte short at 1023, so the image is refused.
  auto short_image = tray->set_icon(16, 16, std::vector<std::uint8_t>(16 * 16 * 4 - 1, 255));
  ASSERT_FALSE(short_image.has_value());
  // The exact error text for a refused image.
  EXPECT_EQ(short_image.error(), "Failed to make the tray icon from its image");

  // The new menu has two items, so Down selects Sync, Down selects Quit, and Return chooses it.
  EXPECT_TRUE(tray->set_menu({{"sync", "Sync now"}, {"quit", "Quit"}}).has_value());
  // The right click needs the loop running.
  run_steps(*backend, {[&] {
    HWND tray_window = FindWindowW(L"KelnirShellTray", nullptr);
    EXPECT_NE(tray_window, nullptr);
    if (!tray_window) return true;
    // The keys are posted first and wait in the queue for the menu's loop.
    for (WPARAM key : {VK_DOWN, VK_DOWN, VK_RETURN}) PostMessageW(tray_window, WM_KEYDOWN, key, 0);
    // Opens the menu the way the tray's callback message does.
    SendMessageW(tray_window, WM_APP + 10, 1, MAKELPARAM(WM_CONTEXTMENU, 1));
    return true;
  }});
  // The replaced menu was shown: its second item, "quit", was chosen.
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
}

// The window's smaller operations: a script reaches the web view, the
// developer tools stay shut unless the definition turned them on, focus
// brings a minimised window back, and the loop knows its own thread.
TEST_F(WebView2BackendTest, RunsScriptsKeepsDevToolsShutAndRestoresOnFocus) {
  // The window must be open before these operations.
  auto steps = open_window();
  steps.push_back([this] {
    // The steps run on the loop's thread, which is the main thread.
    EXPECT_TRUE(backend->is_main_thread());
    bool elsewhere = true;
    // The thread is joined at once, so `elsewhere` is set before it is read.
    std::thread([&] { elsewhere = backend->is_main_thread(); }).join();
    EXPECT_FALSE(elsewhere);

    // The script is run by the engine.
    EXPECT_TRUE(window->eval("document.title = 'Checked'").has_value());
    EXPECT_EQ(standin.executed(), std::vector<std::string>{"document.title = 'Checked'"});
    // The main window's definition leaves the developer tools off, so toggling fails with the
    // window's label in the message.
    auto devtools = window->toggle_devtools();
    EXPECT_FALSE(devtools.has_value());
    // Compares the exact refusal text for window "main".
    EXPECT_EQ(devtools ? std::string() : devtools.error().text(), "The developer tools are turned off for window main");

    // The window is found by the back end's window class.
    HWND hwnd = FindWindowW(L"KelnirShellWindow", nullptr);
    EXPECT_TRUE(window->minimize().has_value());
    EXPECT_TRUE(IsIconic(hwnd));
    host.kinds.clear();
    // Focus restores a minimised window.
    EXPECT_TRUE(window->set_focus().has_value());
    EXPECT_FALSE(IsIconic(hwnd)) << "focus left the window minimised";
    // The core hears of it: the restored size and the focus.
    EXPECT_TRUE(host.saw(WindowEvent::Kind::resized));
    EXPECT_TRUE(host.saw(WindowEvent::Kind::focused));
    host.kinds.clear();
    // Moves without resizing, activating or changing order, so only a move is reported.
    SetWindowPos(hwnd, nullptr, 5, 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(host.saw(WindowEvent::Kind::moved));

    // The cursor position can be read.
    EXPECT_TRUE(backend->cursor_position().has_value());
    return true;
  });
  run_steps(*backend, steps);
}

// An answer-by-callback message box runs its own loop while posted steps keep running, and its
// answer reaches the callback as a bool.
TEST_F(WebView2BackendTest, MessageBoxKeepsTheLoopLiveAndReportsTheAnswer) {
  // Filled by the callback with each answer.
  std::vector<Result<bool>> answers;
  bool ran_while_open = false;
  HWND box = nullptr;
  // The steps drive the box from inside its own loop.
  run_steps(*backend, {[&] {
                         MessageDialogSpec spec;
                         spec.title = "Update";
                         spec.message = "Install the update now?";
                         spec.buttons = DialogButtons::yes_no;
                         // Returns without waiting; the answer arrives later through the callback.
                         backend->show_message_dialog(spec, [&answers](Result<bool> a) { answers.push_back(a); });
                         return true;
                       },
                       [&] {
                         // Runs inside the box's own loop: the main thread is not held.
                         box = find_message_box();
                         // Retries until the box exists.
                         if (!box) return false;
                         // Still no answer here means the box's loop is running posted tasks while
                         // it waits.
                         ran_while_open = answers.empty();
                         wchar_t text[128] = {};
                         // Reads the text through the message box's text control.
                         GetDlgItemTextW(box, 0xFFFF, text, 128);
                         EXPECT_EQ(shell::to_utf8(text), "Install the update now?");
                         // Presses "No" by posting the command to the box.
                         PostMessageW(box, WM_COMMAND, IDNO, 0);
                         return true;
                       },
                       [&] { return !answers.empty(); }});
  // The step ran while the box was still open.
  EXPECT_TRUE(ran_while_open);
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0].has_value()) << answers[0].error();
  // "No" gives false.
  EXPECT_FALSE(*answers[0]);  // "No"
}

// The waiting box: refused on the main thread (it would stop the loop that
// shows it); from another thread it returns the user's answer.
TEST_F(WebView2BackendTest, AWaitingMessageBoxAnswersAnotherThreadOnly) {
  // An OK/Cancel box; OK gives true.
  MessageDialogSpec spec;
  spec.title = "Quit";
  spec.message = "Quit Kelnir Ostrel?";
  spec.buttons = DialogButtons::ok_cancel;
  std::optional<Result<bool>> answer;
  std::thread asker;
  run_steps(*backend, {[&] {
                         // From the main thread the waiting call fails at once instead of blocking
                         // the loop.
                         auto on_main = backend->message_dialog(spec);
                         EXPECT_FALSE(on_main.has_value());
                         EXPECT_EQ(on_main ? std::string() : on_main.error().text(),
                                   "A message box that waits cannot be shown from the main thread");
                         // From another thread it blocks until the box is answered.
                         asker = std::thread([&] { answer = backend->message_dialog(spec); });
                         return true;
                       },
                       [&] {
                         // Retries until the other thread's box shows.
                         HWND box = find_message_box();
                         if (!box) return false;
                         PostMessageW(box, WM_COMMAND, IDOK, 0);
                         return true;
                       }});
  // Joined before `answer` is read.
  asker.join();
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->has_value()) << answer->error();
  // OK gives true.
  EXPECT_TRUE(**answer);  // OK
}

// The display facts match the system's metrics, and the theme follows the user's app light-theme
// registry value: 0 is dark, 1 is light, and a missing value is light.
TEST_F(WebView2BackendTest, TellsTheMonitorsAndTheUsersColourChoice) {
  auto display = backend->display();
  ASSERT_TRUE(display.has_value()) << display.error();
  // There is at least one monitor, and a primary one is named.
  ASSERT_FALSE(display->monitors.empty());
  ASSERT_TRUE(display->primary.has_value());
  const auto& primary = display->monitors.at(*display->primary);
  EXPECT_EQ(primary.position.x, 0);
  EXPECT_EQ(primary.position.y, 0);
  // The primary monitor's size is the screen size.
  EXPECT_EQ(primary.size.width, static_cast<std::uint32_t>(GetSystemMetrics(SM_CXSCREEN)));
  EXPECT_EQ(primary.size.height, static_cast<std::uint32_t>(GetSystemMetrics(SM_CYSCREEN)));
  // The work area is no taller than the monitor.
  EXPECT_LE(primary.work_size.height, primary.size.height);
  EXPECT_GT(primary.scale_factor, 0);

  // The apps' dark mode of the user's settings; light when never chosen.
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  // Writes the user's light-theme value as a DWORD under the theme key.
  auto set_light = [key](DWORD light) {
    return RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, &light, sizeof light);
  };
  struct Case {
    std::optional<DWORD> light;
    const char* theme;
  };
  // The last case deletes the value, which leaves "light".
  const Case cases[] = {{0, "dark"}, {1, "light"}, {std::nullopt, "light"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theme);
    // Sets or removes the value before asking the back end.
    if (c.light)
      ASSERT_EQ(set_light(*c.light), ERROR_SUCCESS);
    else
      RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme");
    // The theme is read afresh on each call.
    EXPECT_EQ(backend->theme().value_or(""), c.theme);
  }
}

// The top-level window of this thread titled `title`, and its file name box.
HWND find_titled_window(const std::wstring& title) {
  // Passed to the enumeration callback through LPARAM.
  struct Search {
    const std::wstring* title;
    HWND found = nullptr;
  } search{&title};
  // Only top-level windows of the calling thread.
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        wchar_t text[256] = {};
        // Titles longer than 255 characters are cut off and would not match; the test titles are
        // short.
        GetWindowTextW(window, text, 256);
        // Needs an exact match of the whole title.
        if (*s->title != text) return TRUE;
        s->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}
// Returns the first visible Edit child, taken as the dialog's file name box; null when there is
// none yet.
HWND find_edit(HWND dialog) {
  HWND found = nullptr;
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM data) -> BOOL {
        wchar_t type[32] = {};
        GetClassNameW(child, type, 32);
        // Hidden edits are skipped so only a box the user could type in is returned.
        if (std::wstring(type) != L"Edit" || !IsWindowVisible(child)) return TRUE;
        *reinterpret_cast<HWND*>(data) = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}
// A window's text as UTF-8, up to 511 characters.
std::string window_text(HWND window) {
  wchar_t text[512] = {};
  // The 512-character buffer caps the text read.
  GetWindowTextW(window, text, 512);
  return to_utf8(text);
}

// One dialog, answered as a user would: a name typed or kept, OK or Cancel.
// Paths are relative to a "Documents" folder that holds "a.csv".
struct FileDialogCase {
  // Shown in the dialog's title and used to find the dialog.
  const char* what;
  FileDialogSpec::Mode mode;
  // A path relative to the Documents folder.
  const char* default_path;  // null: none; "": the folder itself
  bool csv_filter;
  const char* suggested;  // the file name box as the dialog opens
  // A non-empty value replaces the box's text before OK; an empty value means Cancel.
  const char* typed;      // null: keep the box; "": cancel
  std::vector<std::string> chosen;
};
// The fixture's back end plus one FileDialogCase per instance.
class FileDialogTest : public WebView2BackendTest, public ::testing::WithParamInterface<FileDialogCase> {};

// Opens the dialog from the loop, answers it as the case says, and checks the paths it returns,
// relative to Documents; cancelling gives an empty list, not an error.
TEST_P(FileDialogTest, AnswersTheChosenPathOrNothingWhenCancelled) {
  const auto& c = GetParam();
  // A Documents folder holding "a.csv" for every case.
  const auto folder = user_data / "Documents";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "a.csv") << "1,2\n";
  FileDialogSpec spec;
  spec.mode = c.mode;
  spec.title = std::string("Kelnir file: ") + c.what;
  // An empty default path gives the folder itself, as the path is joined to it.
  if (c.default_path) spec.default_path = to_utf8((folder / c.default_path).wstring());
  // With the filter, only CSV tables are offered, and a typed name without an extension gets
  // ".csv".
  if (c.csv_filter) spec.filters = {{"Tables", {"csv"}}};
  // Empty until the dialog returns, which happens inside a posted task.
  std::optional<Result<std::vector<std::string>>> answer;
  HWND dialog = nullptr;
  auto steps = open_window();
  steps.push_back([&] {
    // The dialog blocks this posted task inside its own loop, while the following steps still get
    // their turns.
    backend->post([&] { answer = run_file_dialog(standin.parent(), spec); });
    return true;
  });
  steps.push_back([&] {
    // Inside the dialog's own loop: the posted steps still run.
    dialog = find_titled_window(to_wide(spec.title));
    // Waits until both the dialog and its name box exist.
    return dialog != nullptr && find_edit(dialog) != nullptr;
  });
  steps.push_back([&] {
    // The file name box found by the wait above.
    const HWND name = find_edit(dialog);
    // The box's text when the dialog opens: the default file name, or nothing.
    EXPECT_EQ(window_text(name), c.suggested);
    // An empty `typed` cancels.
    if (c.typed && !*c.typed) {
      PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
      return true;
    }
    // A null `typed` keeps the suggested name.
    if (c.typed) SetWindowTextW(name, to_wide(c.typed).c_str());
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    return true;
  });
  // Retries until the dialog has returned into `answer`.
  steps.push_back([&] { return answer.has_value(); });
  run_steps(*backend, steps);
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->has_value()) << answer->error();
  std::vector<std::string> expected;
  // Expected paths are full paths under Documents, in UTF-8.
  for (const auto& name : c.chosen) expected.push_back(to_utf8((folder / name).wstring()));
  EXPECT_EQ(**answer, expected);
}

using Mode = FileDialogSpec::Mode;
// In the last case, "summary" is returned as "summary.csv" because of the CSV filter.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileDialogTest,
    ::testing::Values(
        FileDialogCase{"open a file of the folder", Mode::open, "", false, "", "a.csv", {"a.csv"}},
        FileDialogCase{"cancel", Mode::open, "", false, "", "", {}},
        FileDialogCase{
            "save under the suggested name", Mode::save, "report.csv", true, "report.csv", nullptr, {"report.csv"}},
        FileDialogCase{
            "save a name typed without its extension", Mode::save, "", true, "", "summary", {"summary.csv"}}));

// A request made off the main thread waits until the loop has run it and
// reports what the window did, here on the real Win32 window.
TEST(WebView2App, OffMainWindowRequestsWaitForTheLoopAndReportItsResult) {
  // A separate folder from the fixture's, removed at the end.
  const auto user_data =
      std::filesystem::temp_directory_path() / ("kelnir-webview2-app-" + std::to_string(GetCurrentProcessId()));
  AppContext context;
  context.identity.identifier = "example.kelnir.ostrel";
  context.main_window = main_window();
  context.main_window.url = kPage;
  AppBuilder builder;
  builder.backend(make_webview2_backend(Options{standin_path(), user_data, user_data / "Downloads"}));
  // Starts as failures so that a value never assigned shows up as "not called".
  Status maximized = fail("not called"), navigated = fail("not called");
  // Read right after `maximize` returns, to see whether the loop had already run it.
  bool zoomed_when_returned = false;
  Result<bool> asked = fail("not called");
  // Written by the calling thread; read after the join.
  std::string url_when_returned;  // the window's address after the navigation
  std::thread caller;
  builder.setup([&](AppHandle& app) -> Status {
    auto main = app.get_window("main");
    if (!main) return fail("no main window");
    // `main` and `app` are copied into the thread; each call from there waits for the loop to run
    // it.
    caller = std::thread([&, main = *main, app]() mutable {
      // Returns only after the loop has maximised the window.
      maximized = main.maximize();
      // Checks the real window at once; if `maximize` returned early, this would still be false.
      zoomed_when_returned = IsZoomed(FindWindowW(L"KelnirShellWindow", nullptr)) != FALSE;
      asked = main.is_maximized();
      navigated = main.navigate("http://127.0.0.1:50872/elsewhere");
      // The address changes when the engine starts the navigation, which
      // may still be on its way when the engine itself is: wait for it.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // Polls the address every 10 ms, for up to 10 seconds.
      while ((url_when_returned = main.url()) != "http://127.0.0.1:50872/elsewhere" &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // Ends the app's loop from the calling thread.
      app.exit(0);
    });
    return {};
  });
  // Blocks until `app.exit(0)`.
  auto code = builder.run(std::move(context));
  // Joined before the results are read.
  caller.join();
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_TRUE(maximized.has_value()) << maximized.error();
  // The window was already maximised when the call returned.
  EXPECT_TRUE(zoomed_when_returned) << "the request returned before the loop had run it";
  ASSERT_TRUE(asked.has_value()) << asked.error();
  EXPECT_TRUE(*asked);
  EXPECT_TRUE(navigated.has_value()) << navigated.error();
  EXPECT_EQ(url_when_returned, "http://127.0.0.1:50872/elsewhere");
  std::error_code ignored;
  std::filesystem::remove_all(user_data, ignored);
}

// Every address that is not http, https or mailto is refused, including malformed ones, empty ones
// and ones with a newline.
TEST(ShellOpen, OpensNothingButWebAndMailAddresses) {
  // Only refusals here: an accepted address would start this machine's
  // browser. Each of these would start a program or a handler if let through.
  for (const char* address :
       {"file:///C:/windows/notepad.exe", "C:\\windows\\notepad.exe", "notepad", "kelnir://invite/1",
        "javascript:alert(1)", "ms-settings:display", "https://example.com/\n calc.exe", "", "http:/"}) {
    SCOPED_TRACE(address);
    // `open` is a static call that needs no window.
    auto opened = ShellPlugin::open(address);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "Only http, https and mailto addresses may be opened");
  }
}

// The runtime check names what is missing: the loader when the DLL path does not exist, and the
// runtime when the DLL reports none installed.
TEST(WebView2Runtime, NamesWhatIsMissing) {
  // A path that does not exist; the error names the loader file.
  const auto missing_loader = webview2_runtime_version(std::filesystem::path("Z:/no/such/WebView2Loader.dll"));
  ASSERT_FALSE(missing_loader.has_value());
  EXPECT_NE(missing_loader.error().text().find("WebView2Loader.dll"), std::string::npos);

  HMODULE module = LoadLibraryW(standin_path().c_str());
  ASSERT_NE(module, nullptr);
  // An export of the test DLL that sets what it reports as installed.
  auto set_installed = reinterpret_cast<void (*)(BOOL)>(
      reinterpret_cast<void*>(GetProcAddress(module, "standin_set_runtime_installed")));
  // With the runtime reported as installed, the version string is returned.
  EXPECT_EQ(webview2_runtime_version(standin_path()).value_or(""), "120.0.0.0");
  // Nothing installed now: the next call must fail.
  set_installed(FALSE);
  const auto none = webview2_runtime_version(standin_path());
  ASSERT_FALSE(none.has_value());
  EXPECT_NE(none.error().text().find("No WebView2 runtime is installed"), std::string::npos);
  // Put back so that later tests in this process see a runtime.
  set_installed(TRUE);
  FreeLibrary(module);
}

}  // namespace
}  // namespace shell::webview2
