#pragma once
// Helpers for window tests: a test application definition with a small
// embedded page, main-loop waiting, script evaluation and a loopback HTTP
// server.
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.hpp"
#include "shell/context.hpp"

namespace test_support {

// Runs the main loop until `done` or the time-out; returns done().
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));
void pump_for(std::chrono::milliseconds duration);

// Evaluates `script` in the web view's top frame (as a function body that may
// return a value or a promise) and answers its result as JSON text, or
// "error: <message>". `world` names a script world other than the page's.
std::string eval_js(WebKitWebView* view, const std::string& script,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20), const char* world = nullptr);

// Waits until `script` answers `expected` (as eval_js gives it). A try
// unanswered for two seconds is sent again (a script sent while the view
// moves to another web process may never be answered), and an answer that
// comes later still counts.
bool wait_for_js(WebKitWebView* view, const std::string& script, const std::string& expected,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));

// "'sha256-...'" of a script text.
std::string sha256_source(const std::string& script);

struct TestPage {
  std::string path;  // "/index.html"
  std::string html;
  std::vector<std::string> script_hashes;  // hash sources listed for the page
};

// An application definition: identifier `identifier`, version "9.8.7", the
// window `main` on index.html (1280x800 centred, minimum 900x600, no
// decorations), the given pages Brotli-compressed, and `csp`.
shell::AppContext make_context(const std::string& identifier, const std::vector<TestPage>& pages,
                               const std::string& csp);

// An application whose index page is empty and may run inline scripts: the
// tests drive it from outside.
shell::AppContext plain_context(const std::string& identifier);

// Serves fixed bodies per path on a loopback address until destroyed.
class HttpServer {
 public:
  explicit HttpServer(std::string address = "127.0.0.1");  // IPv4 or IPv6 ("::1")
  ~HttpServer();
  void add(std::string path, std::string body, std::string content_type = "text/html");
  int port() const { return port_; }
  std::string url(const std::string& path) const;
  std::string origin() const;  // "http://<address>:<port>", for AppHandle::admit_page_origins

 private:
  std::string address_;
  int fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  void serve(int connection);
  std::mutex routes_mutex_;
  std::map<std::string, std::pair<std::string, std::string>> routes_;
  std::thread thread_;
};

// Runs an application on the GTK back end with every page request admitted
// (so a refusal seen by a test comes from the bridge itself). `body` runs on
// the main thread once the window `main` exists; the application then exits
// with 0 unless the body asked for another code.
shell::Result<int> run_app(shell::AppBuilder& builder, shell::AppContext context,
                           std::function<void(shell::AppHandle&)> body);

// Watches every message the pages post to the bridge before the window reads
// it: its size, the start of its first text, and the latest secret the
// bridge claimed or sent (as a script in the bridge's world would know it).
class PostSpy {
 public:
  struct Post {
    std::size_t bytes = 0;
    std::string head;  // the first 512 bytes of the first text
  };
  PostSpy();
  ~PostSpy();
  PostSpy(const PostSpy&) = delete;
  PostSpy& operator=(const PostSpy&) = delete;

  std::vector<Post> posts;
  std::string secret;

 private:
  static gboolean seen(GSignalInvocationHint*, guint count, const GValue* values, gpointer data);
  guint signal_;
  gulong hook_;
};

// A fresh folder under the test's temporary root.
std::string temp_folder(const std::string& name);

}  // namespace test_support
