/*
 * Test helpers for a GTK/WebKit shell that drive the default GLib main context, run JavaScript in
 * a web view and read back its JSON result, build app contexts from brotli-compressed pages with
 * CSP hashes, serve canned HTTP responses from a local socket, run an app around a test body, and
 * record script messages. A script call's record is shared through a shared_ptr between the waiter
 * and the async callback, so an answer arriving after the wait ends still writes into live memory.
 * The HTTP server's accept thread and its per-connection threads all poll one pipe, which the
 * destructor writes to before joining. Compressed pages live in a store that only grows, because
 * contexts hold spans into them.
 */
#include "support.hpp"

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_backend.hpp"

#include <brotli/encode.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace test_support {

// Iterates the default context without blocking until done returns true. The deadline is checked
// only after done fails, so done always runs at least once, even with a zero timeout.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Sleeps only when nothing was ready: a large answer arrives in many
    // pieces, each needing a turn of the loop.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Unlike wait_until, this sleeps 2 ms after every iteration whether or not anything ran, and it
// has no condition to stop early.
void pump_for(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

namespace {

// One script call; the answer may come after its caller stopped waiting, so
// the callback owns its share of the record, never a pointer into a frame.
struct ScriptCall {
  // Set only inside the completion callback, which runs during a main-context iteration on the
  // polling thread.
  bool done = false;
  // Holds the value's JSON text, "undefined" when it has no JSON form, or "error: " followed by
  // the message.
  std::string result;
};

// Returns at once. The heap copy of the shared_ptr passed as user data keeps the record alive
// until the callback, which takes ownership of that copy. A null world uses the default script
// world.
std::shared_ptr<ScriptCall> start_script(WebKitWebView* view, const std::string& script, const char* world) {
  auto call = std::make_shared<ScriptCall>();
  webkit_web_view_call_async_javascript_function(
      view, script.c_str(), -1, nullptr, world, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        // Adopting the copy here drops this reference when the callback returns, whichever branch
        // runs.
        std::unique_ptr<std::shared_ptr<ScriptCall>> owned(static_cast<std::shared_ptr<ScriptCall>*>(data));
        ScriptCall& c = **owned;
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err);
        if (!v) {
          // A failure that gives no GError still yields "error: ?".
          c.result = std::string("error: ") + (err ? err->message : "?");
          if (err) g_error_free(err);
        } else {
          char* json = jsc_value_to_json(v, 0);
          c.result = json ? json : "undefined";
          g_free(json);
          g_object_unref(v);
        }
        c.done = true;
      },
      new std::shared_ptr<ScriptCall>(call));
  return call;
}

}  // namespace

// On timeout the callback may still fire later, writing into the shared record rather than this
// frame; the caller then gets "error: timed out".
std::string eval_js(WebKitWebView* view, const std::string& script, std::chrono::milliseconds timeout,
                    const char* world) {
  auto call = start_script(view, script, world);
  wait_until([&] { return call->done; }, timeout);
  return call->done ? call->result : "error: timed out";
}

// Matching is on exact JSON text, so a string answer must be given quoted, for example
// "\"ready\"", and a boolean as true.
bool wait_for_js(WebKitWebView* view, const std::string& script, const std::string& expected,
                 std::chrono::milliseconds timeout) {
  using namespace std::chrono_literals;
  // Retries are capped at 2 s. With a 10 s timeout and no answers, tries go out at about 0, 2, 4,
  // 6 and 8 s.
  const auto retry = std::min<std::chrono::milliseconds>(timeout, 2s);
  // A try unanswered after `retry` is sent again, but stays counted: on a
  // busy machine a web process may take longer than a try to answer, and
  // then every answer would come too late.
  std::vector<std::shared_ptr<ScriptCall>> waiting;
  // Starts at the epoch, so the first check sends a try at once.
  auto last_sent = std::chrono::steady_clock::time_point{};
  return wait_until(
      [&] {
        // Checked before erasing, so a matching answer from any earlier try counts.
        if (std::ranges::any_of(waiting, [&](const auto& call) { return call->done && call->result == expected; }))
          return true;
        // Finished but wrong answers are dropped; if nothing is left pending, a new try goes out
        // on this same turn.
        std::erase_if(waiting, [](const auto& call) { return call->done; });
        const auto now = std::chrono::steady_clock::now();
        if (waiting.empty() || now - last_sent >= retry) {
          waiting.push_back(start_script(view, script, nullptr));
          last_sent = now;
        }
        return false;
      },
      timeout);
}

// Gives a CSP source such as 'sha256-…' for the exact script text, so any byte difference,
// including whitespace, changes it. sodium_init returns 1 when already done, which passes the
// check.
std::string sha256_source(const std::string& script) {
  if (sodium_init() < 0) std::abort();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  // For a 32-byte digest this is 44 base64 characters plus the terminating NUL.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

namespace {

std::vector<std::uint8_t> brotli(const std::string& text) {
  // Starts at the encoder's worst-case bound plus slack, then shrinks to the size actually
  // written.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                             reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()))
    std::abort();
  out.resize(size);
  return out;
}

// The compressed pages must outlive every context that points at them.
std::vector<std::unique_ptr<std::vector<std::uint8_t>>>& page_store() {
  // Never cleared. Each make_context call adds one entry per page, even for the same content.
  static std::vector<std::unique_ptr<std::vector<std::uint8_t>>> store;
  return store;
}

}  // namespace

shell::AppContext make_context(const std::string& identifier, const std::vector<TestPage>& pages,
                               const std::string& csp) {
  shell::AppContext ctx;
  ctx.identity.product_name = "Shell Test";
  ctx.identity.version = "9.8.7";
  ctx.identity.identifier = identifier;
  ctx.main_window.label = "main";
  ctx.main_window.url = "index.html";
  ctx.main_window.title = "Shell Test";
  ctx.main_window.width = 1280;
  ctx.main_window.height = 800;
  ctx.main_window.min_width = 900;
  ctx.main_window.min_height = 600;
  ctx.main_window.center = true;
  ctx.main_window.decorations = false;
  ctx.security.csp = csp;
  for (const auto& page : pages) {
    page_store().push_back(std::make_unique<std::vector<std::uint8_t>>(brotli(page.html)));
    // A page path repeated in the list overwrites the earlier span here, although both buffers
    // stay stored.
    ctx.assets.pages[page.path] = std::span<const std::uint8_t>(*page_store().back());
    std::vector<shell::CspSource> sources;
    for (const auto& h : page.script_hashes) sources.push_back({shell::CspSourceKind::script, h});
    // Every page gets an entry, which is an empty list when it has no hashes.
    ctx.assets.csp_hashes[page.path] = sources;
  }
  ctx.plugin_settings = nlohmann::ordered_json::object();
  ctx.plugin_settings["deep-link"] = {{"desktop", {{"schemes", {"kelnir"}}}}};
  return ctx;
}

// The zeroed storage leaves the port at 0, so the kernel picks one; getsockname then reads it
// back. An address containing ':' is treated as IPv6.
HttpServer::HttpServer(std::string address) : address_(std::move(address)) {
  const bool v6 = address_.find(':') != std::string::npos;
  fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage storage{};
  socklen_t len = 0;
  if (v6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(storage);
    a.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, address_.c_str(), &a.sin6_addr);
    len = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(storage);
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address_.c_str(), &a.sin_addr);
    len = sizeof a;
  }
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&storage), len) != 0 || ::listen(fd_, 64) != 0) std::abort();
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &len);
  port_ = v6 ? ntohs(reinterpret_cast<sockaddr_in6&>(storage).sin6_port)
             : ntohs(reinterpret_cast<sockaddr_in&>(storage).sin_port);
  if (::pipe2(wake_, O_CLOEXEC) != 0) std::abort();
  thread_ = std::thread([this] {
    std::vector<std::thread> connections;
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // A failed poll, such as one interrupted by a signal, is simply retried.
      if (::poll(fds, 2, -1) < 0) continue;
      // The wake check comes before accept, so stopping wins even while a connection is pending.
      if (fds[1].revents) break;
      // Close-on-exec: a web process WebKit starts meanwhile would inherit
      // the connection and keep it open after the server closed it; the
      // client then sends its next request into a socket no one reads.
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // Connection threads are joined only at shutdown, and each leaves serve on wake, close,
      // error or 10 s of idleness.
      if (c >= 0) connections.emplace_back([this, c] { serve(c); });
    }
    for (auto& t : connections) t.join();
  });
}

void HttpServer::serve(int c) {
  // Keep-alive: answer requests on this connection until it closes or the
  // server stops.
  std::string buffer;
  char chunk[4096];
  for (;;) {
    auto end = buffer.find("\r\n\r\n");
    if (end == std::string::npos) {
      pollfd p[2] = {{c, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // The pipe is never drained, so once written it stays readable and every thread sees the
      // stop.
      if (::poll(p, 2, 10000) <= 0 || p[1].revents) break;
      ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    std::string head = buffer.substr(0, end);
    // Removes the head and its blank line, keeping any pipelined next request in the buffer.
    buffer.erase(0, end + 4);
    auto sp1 = head.find(' ');
    auto sp2 = head.find(' ', sp1 + 1);
    // For "GET /a.js?v=1 HTTP/1.1" this yields "/a.js?v=1", and the next line trims it to "/a.js".
    std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
    std::string status = "200 OK", body, type = "text/plain";
    {
      // Locked because add may run on the test thread while connections are being served.
      std::lock_guard lock(routes_mutex_);
      if (auto it = routes_.find(path); it != routes_.end()) {
        body = it->second.first;
        type = it->second.second;
      } else {
        status = "404 Not Found";
      }
    }
    // A missing route gets an empty text/plain body with status 404. The wildcard CORS header lets
    // pages from other origins read responses.
    std::string response = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                           "\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: keep-alive\r\n\r\n" + body;
    // MSG_NOSIGNAL turns a closed client into an error here instead of a SIGPIPE.
    if (::send(c, response.data(), response.size(), MSG_NOSIGNAL) < 0) break;
  }
  ::close(c);
}

// The write's result is ignored. Joining the accept thread also waits for every connection thread.
HttpServer::~HttpServer() {
  if (::write(wake_[1], "x", 1) < 0) {
  }
  thread_.join();
  ::close(fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

// Adding an existing path replaces its body and type.
void HttpServer::add(std::string path, std::string body, std::string content_type) {
  std::lock_guard lock(routes_mutex_);
  routes_[std::move(path)] = {std::move(body), std::move(content_type)};
}

std::string HttpServer::origin() const {
  const bool v6 = address_.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_);
}

std::string HttpServer::url(const std::string& path) const { return origin() + path; }

shell::Result<int> run_app(shell::AppBuilder& builder, shell::AppContext context,
                           std::function<void(shell::AppHandle&)> body) {
  builder.backend(shell::gtk::make_gtk_backend());
  // Returns a default Status for every check.
  builder.access_check([](const shell::AppContext&, const shell::PageOrigin&, std::string_view, std::string_view,
                          std::string_view) -> shell::Status { return {}; });
  builder.setup([body](shell::AppHandle& app) -> shell::Status {
    // Posting defers body until the backend runs the task after setup; app.exit(0) follows body's
    // return.
    app.backend().post([app, body]() mutable {
      body(app);
      app.exit(0);
    });
    return {};
  });
  return builder.run(std::move(context));
}

shell::AppContext plain_context(const std::string& identifier) {
  // Inline scripts are allowed by the CSP, so this page needs no hashes.
  return make_context(identifier, {{"/index.html", "<!doctype html><title>index</title>", {}}},
                      "default-src 'self'; script-src 'self' 'unsafe-inline'");
}

std::string temp_folder(const std::string& name) {
  const char* root = std::getenv("SHELL_TEST_ROOT");
  // An existing folder is reused with its contents.
  std::filesystem::path p = std::filesystem::path(root ? root : "/tmp") / name;
  std::filesystem::create_directories(p);
  return p.string();
}

namespace {
// Non-strings give an empty string. The copy goes by size, so embedded NULs are kept.
std::string text_of(JSCValue* value) {
  if (!jsc_value_is_string(value)) return {};
  shell::gtk::GBytesPtr bytes(jsc_value_to_string_as_bytes(value));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return data ? std::string(data, size) : std::string();
}
}  // namespace

namespace {
// The signal exists once the class does, which may be before any window.
guint message_signal() {
  // Holding the class reference for the whole process registers the signal, so the lookup succeeds
  // before any manager exists.
  static const gpointer klass = g_type_class_ref(WEBKIT_TYPE_USER_CONTENT_MANAGER);
  (void)klass;
  return g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
}
}  // namespace

PostSpy::PostSpy()
    : signal_(message_signal()), hook_(g_signal_add_emission_hook(signal_, 0, &PostSpy::seen, this, nullptr)) {}
PostSpy::~PostSpy() { g_signal_remove_emission_hook(signal_, hook_); }

// values[0] is the emitting manager and values[1] is the message. Returning TRUE keeps the hook
// installed for later emissions.
gboolean PostSpy::seen(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
  auto* self = static_cast<PostSpy*>(data);
  if (count < 2) return TRUE;
  auto* value = JSC_VALUE(g_value_get_object(&values[1]));
  Post post;
  std::vector<std::string> texts;
  if (jsc_value_is_array(value)) {
    // Reading stops at the first index that is missing or not a string, so an array with a
    // non-string element is cut short there.
    for (guint i = 0;; ++i) {
      auto element = shell::gtk::GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(value, i));
      if (!element || !jsc_value_is_string(element.get())) break;
      texts.push_back(text_of(element.get()));
    }
  } else {
    texts.push_back(text_of(value));
  }
  for (const auto& t : texts) post.bytes += t.size();
  if (!texts.empty()) post.head = texts.front().substr(0, 512);
  // For example, '{"secret":"' is 11 characters, so the head needs at least 75 characters. A later
  // matching post overwrites the stored secret.
  for (std::string_view start : {"{\"secret\":\"", "[{\"secret\":\"", "{\"claim\":\""})
    if (post.head.starts_with(start) && post.head.size() >= start.size() + 64)
      self->secret = post.head.substr(start.size(), 64);
  self->posts.push_back(std::move(post));
  return TRUE;
}

}  // namespace test_support
