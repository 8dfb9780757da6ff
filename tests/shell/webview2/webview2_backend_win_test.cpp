// The WebView2 back end under Wine, on the stand-in engine (standin_engine.cpp
// in place of WebView2Loader.dll): the page bridge's answers and refusals,
// and the frameless window's edges on real Win32 messages.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/backend.hpp"
#include "shell/paths.hpp"
#include "shell/wide_text.hpp"
#include "shell/webview2/webview2_backend.hpp"

namespace shell::webview2 {
namespace {

constexpr char kPage[] = "http://127.0.0.1:50872/login?desktop=1";

// The stand-in's test exports, from the very module the back end loads.
struct Standin {
  HMODULE module = nullptr;
  template <class F>
  F get(const char* name) const {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  int page_message(const std::string& source, const std::string& text) const {
    return get<int (*)(const wchar_t*, const wchar_t*)>("standin_page_message")(to_wide(source).c_str(),
                                                                                 to_wide(text).c_str());
  }
  int frame_message(const std::string& source, const std::string& text) const {
    return get<int (*)(const wchar_t*, const wchar_t*)>("standin_frame_message")(to_wide(source).c_str(),
                                                                                  to_wide(text).c_str());
  }
  void navigate(const std::string& uri) const {
    get<void (*)(const wchar_t*)>("standin_navigate")(to_wide(uri).c_str());
  }
  std::vector<std::string> list(const char* count_name, const char* item_name) const {
    std::vector<std::string> items;
    const int count = get<int (*)()>(count_name)();
    for (int i = 0; i < count; ++i) items.push_back(to_utf8(get<const wchar_t* (*)(int)>(item_name)(i)));
    return items;
  }
  std::vector<std::string> posted() const { return list("standin_posted_count", "standin_posted"); }
  std::vector<std::string> scripts() const { return list("standin_script_count", "standin_script"); }
  std::vector<std::string> navigations() const { return list("standin_navigation_count", "standin_navigation"); }
  // Status (0: the engine's own business), headers and body of a request.
  struct Fetched {
    int status = 0;
    std::string headers, body;
  };
  Fetched fetch(const std::string& uri) const {
    const wchar_t* headers = nullptr;
    const char* body = nullptr;
    int size = 0;
    Fetched got;
    got.status = get<int (*)(const wchar_t*, const wchar_t**, const char**, int*)>("standin_fetch")(
        to_wide(uri).c_str(), &headers, &body, &size);
    if (got.status != 0) {
      got.headers = to_utf8(headers);
      got.body.assign(body, static_cast<std::size_t>(size));
    }
    return got;
  }
  std::string schemes() const { return to_utf8(get<const wchar_t* (*)()>("standin_schemes")()); }
  std::string target_version() const { return to_utf8(get<const wchar_t* (*)()>("standin_target_version")()); }
  std::string user_data_folder() const { return to_utf8(get<const wchar_t* (*)()>("standin_user_data_folder")()); }
  HWND parent() const { return get<HWND (*)()>("standin_parent_window")(); }
  RECT bounds() const { return get<RECT (*)()>("standin_bounds")(); }
};

std::filesystem::path standin_path() {
  auto exe = current_executable();
  return exe ? exe->parent_path() / "webview2_standin.dll" : std::filesystem::path("webview2_standin.dll");
}

class FakeHost final : public BackendHost {
 public:
  FakeHost() { context_.identity.identifier = "example.kelnir.ostrel"; }
  void page_request(PageRequest request) override {
    requests.push_back(request.command + " from " + request.page_url);
    if (request.command == "later") {
      held = request.resolver;
      return;
    }
    if (request.command == "broken") request.resolver.reject("It broke");
    else request.resolver.resolve("answer to " + request.command);
  }
  void close_requested(const std::string& label) override { closes.push_back(label); }
  void window_destroyed(const std::string& label) override { destroyed.push_back(label); }
  void window_event(const std::string&, WindowEvent::Kind kind) override {
    if (kind == WindowEvent::Kind::page_loaded) ++pages_loaded;
  }
  Result<std::optional<ServedAsset>> serve_asset(std::string_view path) const override {
    if (path == "/index.html" || path == "index.html")
      return ServedAsset{{'<', 'p', '>', 'S', 't', 'a', 'r', 't', '<', '/', 'p', '>'}, "text/html", "default-src 'self'"};
    if (path.ends_with("broken")) return fail(std::string("the stored page is corrupt"));
    return std::nullopt;
  }
  const AppContext& context() const override { return context_; }
  std::vector<std::string> admitted_origins() const override { return origins; }
  void run_blocking(std::function<void()> task) override { task(); }

  std::vector<std::string> origins{"appshell://localhost", "http://127.0.0.1:50872", "http://localhost:50872"};
  std::vector<std::string> requests, closes, destroyed;
  int pages_loaded = 0;
  InvokeResolver held;

 private:
  AppContext context_;
};

// Runs `steps` in order on the back end's loop; a step that returns false
// is tried again (the engine answers on the loop too) until a deadline.
using Step = std::function<bool()>;
void run_steps(Backend& backend, std::vector<Step> steps) {
  auto queue = std::make_shared<std::deque<Step>>(steps.begin(), steps.end());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto next = std::make_shared<std::function<void()>>();
  std::weak_ptr<std::function<void()>> weak_next = next;
  *next = [&backend, queue, deadline, weak_next] {
    auto again = weak_next.lock();
    if (!again) return;
    if (queue->empty()) {
      backend.quit(0);
      return;
    }
    if (queue->front()()) {
      queue->pop_front();
    } else if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "a step never came true";
      backend.quit(1);
      return;
    } else {
      Sleep(1);
    }
    backend.post(*again);
  };
  auto code = backend.run([&backend, next] { backend.post(*next); });
  ASSERT_TRUE(code.has_value()) << code.error();
}

std::string secret_in(const std::string& script) {
  const std::string mark = "var secret = '";
  const auto at = script.find(mark);
  if (at == std::string::npos) return {};
  return script.substr(at + mark.size(), 64);
}

// The program's frameless main window, a little smaller: Wine's screen
// without a display is 1024 x 768.
WindowDefinition main_window() {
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

class WebView2BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_data = std::filesystem::temp_directory_path() / ("kelnir-webview2-" + std::to_string(GetCurrentProcessId()));
    backend = make_webview2_backend(Options{standin_path(), user_data});
    ASSERT_TRUE(backend->attach(host).has_value());
    standin.module = LoadLibraryW(standin_path().c_str());
    ASSERT_NE(standin.module, nullptr);
  }
  void TearDown() override {
    window.reset();
    backend.reset();
    if (standin.module) FreeLibrary(standin.module);
  }

  // Opens the main window and waits until its web view shows `kPage` with
  // the page script added.
  std::vector<Step> open_window() {
    return {[this] {
              auto made = backend->create_window(main_window(), kPage);
              EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
              window = made ? *made : nullptr;
              return true;
            },
            [this] { return host.pages_loaded > 0 && standin.scripts().size() == 1; },
            [this] {
              secret = secret_in(standin.scripts().at(0));
              return true;
            }};
  }

  std::string call(std::uint64_t id, const std::string& command, const std::string& with_secret) const {
    return R"({"secret":")" + with_secret + R"(","message":{"id":)" + std::to_string(id) + R"(,"cmd":")" + command +
           R"(","args":{}}})";
  }

  FakeHost host;
  std::unique_ptr<Backend> backend;
  std::shared_ptr<NativeWindow> window;
  Standin standin;
  std::filesystem::path user_data;
  std::string secret;
};

TEST_F(WebView2BackendTest, OpensTheWebViewWithThePageScriptAndItsDataFolder) {
  auto steps = open_window();
  steps.push_back([this] {
    EXPECT_EQ(standin.user_data_folder(), to_utf8(user_data.wstring()));
    EXPECT_EQ(standin.navigations(), std::vector<std::string>{kPage});
    EXPECT_EQ(window->url(), kPage);
    const auto script = standin.scripts().at(0);
    EXPECT_EQ(secret.size(), 64u);
    EXPECT_NE(script.find("window.top !== window"), std::string::npos);
    EXPECT_NE(script.find(R"(["appshell://localhost","http://127.0.0.1:50872","http://localhost:50872"])"),
              std::string::npos);
    EXPECT_NE(script.find("__KELNIR__"), std::string::npos);  // the page API follows the transport
    // Admitting another origin replaces the script, it does not add one.
    host.origins.push_back("http://127.0.0.1:50999");
    backend->admitted_origins_changed();
    return true;
  });
  steps.push_back([this] {
    const auto scripts = standin.scripts();
    if (scripts.size() != 1 || scripts[0].find("http://127.0.0.1:50999") == std::string::npos) return false;
    EXPECT_EQ(secret_in(scripts[0]), secret);  // one secret per launch
    return true;
  });
  run_steps(*backend, steps);
}

TEST_F(WebView2BackendTest, ServesTheProgramsOwnPagesAtTheAppContentAddress) {
  auto steps = open_window();
  steps.push_back([this] {
    // A secure scheme with an authority, so "appshell://localhost" is an origin.
    EXPECT_EQ(standin.schemes(), "appshell secure authority;");
    EXPECT_FALSE(standin.target_version().empty());
    struct Case {
      std::string uri;
      int status;
      std::vector<std::string> headers;
      std::string body;
    };
    const std::vector<Case> cases = {
        {"appshell://localhost/index.html", 200,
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
      for (const auto& header : c.headers) EXPECT_NE(got.headers.find(header + "\r\n"), std::string::npos) << got.headers;
      EXPECT_EQ(got.body, c.body);
    }
    return true;
  });
  run_steps(*backend, steps);
}

TEST_F(WebView2BackendTest, AnswersOnlyTheTopDocumentOfTheShownAdmittedOriginWithTheSecret) {
  struct Case {
    const char* what;
    std::string source;      // the sending document
    bool frame;              // sent by a frame of the page
    bool right_secret;
    const char* command;
    std::vector<std::string> requests;  // what reached the core
    std::vector<std::string> posted;    // what the page got
  };
  const std::string page = kPage;
  const std::vector<Case> cases = {
      {"an answer", page, false, true, "get_app_version", {"get_app_version from " + page},
       {R"({"kind":"answer","id":7,"ok":true,"value":"answer to get_app_version"})"}},
      {"a failure keeps its text", page, false, true, "broken", {"broken from " + page},
       {R"({"kind":"answer","id":7,"ok":false,"value":"It broke"})"}},
      {"without the secret", page, false, false, "get_app_version", {},
       {R"({"kind":"answer","id":7,"ok":false,"value":"Refused"})"}},
      {"another origin's page", "http://127.0.0.1:50999/", false, true, "get_app_version", {}, {}},
      {"an admitted origin the window does not show", "http://localhost:50872/login", false, true,
       "get_app_version", {}, {}},
      {"a page of no admitted origin", "https://example.com/", false, true, "get_app_version", {}, {}},
      {"a sub-frame of the page", page, true, true, "get_app_version", {}, {}},
  };
  auto steps = open_window();
  for (const auto& c : cases) {
    steps.push_back([this, c] {
      SCOPED_TRACE(c.what);
      host.requests.clear();
      const auto before = standin.posted().size();
      const auto text = call(7, c.command, c.right_secret ? secret : std::string(64, '0'));
      if (c.frame) standin.frame_message(c.source, text);
      else EXPECT_EQ(standin.page_message(c.source, text), 1);
      // Answers come through the loop: look once it has turned.
      backend->post([this, c, before] {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(host.requests, c.requests);
        auto posted = standin.posted();
        EXPECT_EQ(std::vector<std::string>(posted.begin() + static_cast<std::ptrdiff_t>(before), posted.end()),
                  c.posted);
      });
      return true;
    });
    steps.push_back([] { return true; });  // lets the check above run first
  }
  run_steps(*backend, steps);
}

TEST_F(WebView2BackendTest, DropsAnAnswerOnceThePageHasLeftAndHoldsEventsUntilTheDocumentConnects) {
  auto steps = open_window();
  steps.push_back([this] {
    EXPECT_TRUE(window->deliver_event("kelnir://deep-link", nlohmann::ordered_json{{"url", "kelnir://open"}}));
    EXPECT_TRUE(standin.posted().empty());  // no document has connected yet
    standin.page_message(kPage, R"({"secret":")" + secret + R"(","ready":true})");
    EXPECT_EQ(standin.posted(),
              std::vector<std::string>{
                  R"({"kind":"event","event":"kelnir://deep-link","payload":{"url":"kelnir://open"}})"});
    standin.page_message(kPage, call(8, "later", secret));
    return true;
  });
  steps.push_back([this] {
    EXPECT_EQ(host.requests.size(), 1u);
    standin.navigate("https://example.com/elsewhere");
    host.held.resolve("too late");
    return true;
  });
  steps.push_back([] { return true; });
  steps.push_back([this] {
    EXPECT_EQ(standin.posted().size(), 1u);  // the answer went nowhere
    return true;
  });
  run_steps(*backend, steps);
}

TEST_F(WebView2BackendTest, FramelessWindowResizesFromEveryEdgeAndKeepsItsMinimumSize) {
  auto steps = open_window();
  steps.push_back([this] {
    HWND hwnd = standin.parent();
    EXPECT_NE(hwnd, nullptr);
    RECT r{};
    GetWindowRect(hwnd, &r);
    RECT client{};
    GetClientRect(hwnd, &client);
    // Frameless: the definition's size is the window's, all of it client,
    // centred on the primary monitor's work area.
    EXPECT_EQ(r.right - r.left, 1000);
    EXPECT_EQ(r.bottom - r.top, 700);
    EXPECT_EQ(client.right, 1000);
    EXPECT_EQ(client.bottom, 700);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
    EXPECT_LE(std::abs((r.left - monitor.rcWork.left) - (monitor.rcWork.right - r.right)), 1);
    EXPECT_LE(std::abs((r.top - monitor.rcWork.top) - (monitor.rcWork.bottom - r.bottom)), 1);
    const LONG mid_x = (r.left + r.right) / 2, mid_y = (r.top + r.bottom) / 2;
    struct Hit {
      const char* where;
      LONG x, y;
      LRESULT expected;
    };
    const Hit hits[] = {
        {"left", r.left + 1, mid_y, HTLEFT},          {"right", r.right - 2, mid_y, HTRIGHT},
        {"top", mid_x, r.top + 1, HTTOP},             {"bottom", mid_x, r.bottom - 2, HTBOTTOM},
        {"top left", r.left, r.top, HTTOPLEFT},       {"top right", r.right - 1, r.top, HTTOPRIGHT},
        {"bottom left", r.left, r.bottom - 1, HTBOTTOMLEFT},
        {"bottom right", r.right - 1, r.bottom - 1, HTBOTTOMRIGHT},
        {"inside", mid_x, mid_y, HTCLIENT},           {"inside near the top", mid_x, r.top + 40, HTCLIENT},
    };
    for (const auto& hit : hits) {
      SCOPED_TRACE(hit.where);
      EXPECT_EQ(SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(hit.x, hit.y)), hit.expected);
    }
    // The web view leaves the edges to the window.
    const RECT bounds = standin.bounds();
    EXPECT_GT(bounds.left, 0);
    EXPECT_GT(bounds.top, 0);
    EXPECT_EQ(client.right - bounds.right, bounds.left);
    EXPECT_EQ(client.bottom - bounds.bottom, bounds.top);

    MINMAXINFO limits{};
    SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, 900);
    EXPECT_EQ(limits.ptMinTrackSize.y, 600);

    // Maximized, the window has no edges to pull.
    ShowWindow(hwnd, SW_MAXIMIZE);
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(r.left + 1, (r.top + r.bottom) / 2)), HTCLIENT);
    EXPECT_EQ(window->is_maximized().value_or(false), true);
    return true;
  });
  run_steps(*backend, steps);
}

TEST_F(WebView2BackendTest, CloseButtonAsksTheCoreAndADestroyItAskedIsNotReportedBack) {
  auto steps = open_window();
  steps.push_back([this] {
    SendMessageW(standin.parent(), WM_CLOSE, 0, 0);
    EXPECT_EQ(host.closes, std::vector<std::string>{"main"});
    EXPECT_TRUE(IsWindow(standin.parent()));  // the core decides
    window->destroy();
    EXPECT_FALSE(IsWindow(standin.parent()));
    EXPECT_TRUE(host.destroyed.empty());
    EXPECT_FALSE(window->show().has_value());
    return true;
  });
  run_steps(*backend, steps);
}

TEST_F(WebView2BackendTest, PostRunsTasksFromOtherThreadsInOrderAndQuitEndsWithItsCode) {
  std::vector<int> seen;
  std::thread poster;
  auto code = backend->run([this, &seen, &poster] {
    poster = std::thread([this, &seen] {
      for (int i = 0; i < 100; ++i) backend->post([&seen, i] { seen.push_back(i); });
      backend->post([this] { backend->quit(3); });
      backend->quit(4);  // races the posted quit: whichever comes first wins
    });
  });
  poster.join();
  ASSERT_TRUE(code.has_value());
  EXPECT_TRUE(*code == 3 || *code == 4);
  std::vector<int> expected;
  for (int i = 0; i < static_cast<int>(seen.size()); ++i) expected.push_back(i);
  EXPECT_EQ(seen, expected);
}

TEST_F(WebView2BackendTest, TrayWaitsForATaskbarAndReportsTheMenuChoice) {
  std::vector<std::string> chosen;
  std::shared_ptr<TrayIcon> tray;
  run_steps(*backend, {[&] {
    TraySpec spec;
    spec.id = "main";
    spec.tooltip = "Kelnir Ostrel";
    spec.menu = {{"show", "Show Kelnir"}, {"", "", true, true}, {"quit", "Quit"}};
    spec.on_menu_item = [&chosen](const std::string& id) { chosen.push_back(id); };
    // Wine runs no taskbar here, as at a start at login: the tray is made
    // all the same and waits for "TaskbarCreated".
    auto made = backend->create_tray(std::move(spec));
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
    tray = made ? *made : nullptr;
    HWND tray_window = FindWindowW(L"KelnirShellTray", nullptr);
    EXPECT_NE(tray_window, nullptr);
    if (!tray_window) return true;
    SendMessageW(tray_window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(tray->set_tooltip("Kelnir Ostrel: ready").has_value());
    // A right click opens the menu; the keys wait in the queue for its loop:
    // down to "Show Kelnir", past the separator to "Quit", and choose.
    for (WPARAM key : {VK_DOWN, VK_DOWN, VK_RETURN}) PostMessageW(tray_window, WM_KEYDOWN, key, 0);
    SendMessageW(tray_window, WM_APP + 10, 1, MAKELPARAM(WM_CONTEXTMENU, 1));
    EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
    return true;
  }});
}

// The message box of this process, once it holds its text.
HWND find_message_box() {
  struct Search {
    HWND box = nullptr;
  } search;
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t type[16] = {};
        GetClassNameW(window, type, 16);
        if (owner != GetCurrentProcessId() || std::wstring(type) != L"#32770" || !GetDlgItem(window, 0xFFFF))
          return TRUE;
        reinterpret_cast<Search*>(data)->box = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.box;
}

TEST_F(WebView2BackendTest, MessageBoxKeepsTheLoopLiveAndReportsTheAnswer) {
  std::vector<Result<bool>> answers;
  bool ran_while_open = false;
  HWND box = nullptr;
  run_steps(*backend, {[&] {
                         MessageDialogSpec spec;
                         spec.title = "Update";
                         spec.message = "Install the update now?";
                         spec.buttons = DialogButtons::yes_no;
                         backend->show_message_dialog(spec, [&answers](Result<bool> a) { answers.push_back(a); });
                         return true;
                       },
                       [&] {
                         // Runs inside the box's own loop: the main thread is not held.
                         box = find_message_box();
                         if (!box) return false;
                         ran_while_open = answers.empty();
                         wchar_t text[128] = {};
                         GetDlgItemTextW(box, 0xFFFF, text, 128);
                         EXPECT_EQ(shell::to_utf8(text), "Install the update now?");
                         PostMessageW(box, WM_COMMAND, IDNO, 0);
                         return true;
                       },
                       [&] { return !answers.empty(); }});
  EXPECT_TRUE(ran_while_open);
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0].has_value()) << answers[0].error();
  EXPECT_FALSE(*answers[0]);  // "No"
}

TEST(WebView2Runtime, NamesWhatIsMissing) {
  const auto missing_loader = webview2_runtime_version(std::filesystem::path("Z:/no/such/WebView2Loader.dll"));
  ASSERT_FALSE(missing_loader.has_value());
  EXPECT_NE(missing_loader.error().text().find("WebView2Loader.dll"), std::string::npos);

  HMODULE module = LoadLibraryW(standin_path().c_str());
  ASSERT_NE(module, nullptr);
  auto set_installed =
      reinterpret_cast<void (*)(BOOL)>(reinterpret_cast<void*>(GetProcAddress(module, "standin_set_runtime_installed")));
  EXPECT_EQ(webview2_runtime_version(standin_path()).value_or(""), "120.0.0.0");
  set_installed(FALSE);
  const auto none = webview2_runtime_version(standin_path());
  ASSERT_FALSE(none.has_value());
  EXPECT_NE(none.error().text().find("No WebView2 runtime is installed"), std::string::npos);
  set_installed(TRUE);
  FreeLibrary(module);
}

}  // namespace
}  // namespace shell::webview2
