// Round trip of one command from the page to the native side and back,
// p50/p99 over 10,000 calls, against a fetch of a tiny answer from a
// loopback HTTP server made by the same page.
#include <arpa/inet.h>
#include <brotli/encode.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../common/page_script.hpp"
#include "shell/app.hpp"
#include "shell/gtk/gtk_backend.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The inline script of the page; the same string is embedded in kPage and hashed for the page's
// CSP entry, so any edit must keep the two byte-identical.
const std::string kScript = R"JS(
  if (window.__KELNIR__) window.__KELNIR__.invoke('get_app_version').then(function (v) {
    document.getElementById('version').textContent = 'v' + v;
  });
)JS";

const std::string kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Loading</title>"
    "<style nonce=\"__SHELL_STYLE_NONCE__\">body{background:#0f172a;color:#f8fafc}</style>"
    "</head><body><h1>Kelnir Ostrel</h1><p id=\"status\">Starting application...</p>"
    "<p id=\"version\"></p><script>" +
    kScript + "</script></body></html>";

// Global so that the span stored in the context's pages table still points at live bytes after
// make_context returns and while the app runs.
std::vector<std::uint8_t> g_compressed;

// Builds a CSP source expression: SHA-256 of the script bytes, base64 with the original padded
// alphabet, wrapped as 'sha256-…'. Aborts when libsodium cannot be initialised.
std::string hash_source(const std::string& script) {
  if (sodium_init() < 0) std::abort();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

shell::AppContext make_context() {
  // Sized to the encoder's worst-case bound plus slack; the compress call then lowers `size` to
  // the bytes actually written, and the buffer is shrunk to that.
  g_compressed.resize(BrotliEncoderMaxCompressedSize(kPage.size()) + 64);
  std::size_t size = g_compressed.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, kPage.size(),
                        reinterpret_cast<const std::uint8_t*>(kPage.data()), &size, g_compressed.data());
  g_compressed.resize(size);
  shell::AppContext ctx;
  ctx.identity.product_name = "Bench";
  ctx.identity.version = "1.0.37";
  // The process id makes the identifier differ between two benchmark runs at the same time.
  ctx.identity.identifier = "bench.window." + std::to_string(::getpid());
  ctx.main_window.title = "Bench";
  ctx.main_window.width = 1280;
  ctx.main_window.height = 800;
  ctx.main_window.center = true;
  ctx.main_window.decorations = false;
  // connect-src allows any loopback port because the server's port is picked by the kernel at
  // start.
  ctx.security.csp =
      "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
      "connect-src 'self' http://127.0.0.1:*";
  ctx.assets.pages["/index.html"] = std::span<const std::uint8_t>(g_compressed);
  ctx.assets.csp_hashes["/index.html"] = {{shell::CspSourceKind::script, hash_source(kScript)}};
  return ctx;
}

// Returns a default Status whatever the window, web view or command.
shell::Status admit_all(const shell::AppContext&, const shell::PageOrigin&, std::string_view, std::string_view,
                        std::string_view) {
  return {};
}

// Handles only get_app_version and returns false for any other command name.
bool command(shell::CommandRequest& r) {
  if (r.command != "get_app_version") return false;
  r.resolver.resolve(shell::app_version_text(r.app.context()));
  return true;
}

// A keep-alive HTTP server on 127.0.0.1 answering every request with "1.0.37".
class LoopbackServer {
 public:
  // The address keeps port 0 from the zeroed sockaddr, so bind takes an ephemeral port that
  // getsockname reads back. The accept loop polls with a 100 ms timeout so that stop_ is seen
  // within about that time, and hands each connection to its own detached thread.
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) std::abort();
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        int c = ::accept(fd_, nullptr, nullptr);
        if (c >= 0) std::thread([this, c] { serve(c); }).detach();
      }
    });
  }
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  // Keep-alive loop: bytes pile up in buf until a blank line ends a request head; that head is
  // dropped with its four terminator bytes and the fixed answer is sent. Two requests arriving in
  // one recv are both answered before the next recv. It ends when the peer closes or a recv or
  // send fails; MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
  void serve(int c) {
    std::string buf;
    char chunk[4096];
    // Content-Length 6 is the length of "1.0.37"; the CORS header lets the page read an answer
    // from another origin.
    const std::string response =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 6\r\n"
        "Connection: keep-alive\r\n\r\n1.0.37";
    for (;;) {
      auto end = buf.find("\r\n\r\n");
      if (end == std::string::npos) {
        ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buf.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      buf.erase(0, end + 4);
      if (::send(c, response.data(), response.size(), MSG_NOSIGNAL) < 0) break;
    }
    ::close(c);
  }
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string run_js(WebKitWebView* view, const std::string& body) {
  return bench::call_function(view, body, bench::Answer::text);
}

// The server starts first so its port can be written into the scripts. The posted task runs after
// setup returns, measures, then calls app.exit(0), which lets builder.run return; report and
// server are captured by reference and live until then.
int round_trip_benchmark() {
  LoopbackServer server;
  shell::AppBuilder builder;
  builder.backend(shell::gtk::make_gtk_backend()).invoke_handler(command).access_check(admit_all);
  std::string report;
  builder.setup([&](shell::AppHandle& app) -> shell::Status {
    // app is copied into the task because the setup parameter is a reference that the later task
    // must not rely on.
    app.backend().post([&, app]() mutable {
      WebKitWebView* view = shell::gtk::native_web_view("main");
      while (webkit_web_view_is_loading(view)) g_main_context_iteration(nullptr, TRUE);
      // In the page: 10,000 sequential calls in batches of 50; the page's
      // clock is coarsened to 1 ms, so the spread is that of batch means.
      {
        // 200 warm-up calls, then 200 batches of 50 give 10,000 calls; per holds 200 sorted batch
        // means, so per[100] is the median and per[198] the 99th-percentile batch.
        std::string js = R"JS(
          async function measure(call) {
            for (let i = 0; i < 200; i++) await call();
            const per = [];
            const start = performance.now();
            for (let b = 0; b < 200; b++) {
              const t = performance.now();
              for (let i = 0; i < 50; i++) await call();
              per.push((performance.now() - t) / 50);
            }
            const mean = (performance.now() - start) / 10000;
            per.sort((a, b) => a - b);
            const f = (ms) => (ms * 1000).toFixed(1).padStart(7);
            return 'p50 ' + f(per[100]) + ' us   p99 ' + f(per[198]) + ' us   mean ' + f(mean) + ' us';
          }
          const url = 'http://127.0.0.1:PORT/version';
          return '  bridge invoke (in page)    ' + await measure(() => window.__KELNIR__.invoke('get_app_version')) +
                 '\n  loopback fetch (in page)   ' + await measure(() => fetch(url).then((r) => r.text())) + '\n';
        )JS";
        // Only the first "PORT" is replaced; the script holds it once, in url.
        js.replace(js.find("PORT"), 4, std::to_string(server.port()));
        report += run_js(view, js);
      }
      // The page's clock is coarsened to 1 ms, so each call is timed on the
      // native side: the harness evaluates one awaited call in the page and
      // waits for its completion. The empty evaluation is the harness's own
      // round trip, included in both other rows.
      const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/version";
      const struct {
        const char* name;
        std::string body;
      } rows[] = {
          {"harness only (return 1)", "return 1;"},
          {"bridge invoke", "return await window.__KELNIR__.invoke('get_app_version');"},
          {"loopback fetch", "return await fetch('" + url + "').then(function (r) { return r.text(); });"},
      };
      for (const auto& row : rows) {
        std::vector<double> samples;
        std::string last;
        // The last answer is kept so the printed row shows what the call returned.
        for (int i = 0; i < 200; ++i) last = run_js(view, row.body);  // warm-up
        for (int i = 0; i < 10000; ++i) {
          const auto t = Clock::now();
          last = run_js(view, row.body);
          samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
        }
        // With 10,000 samples the indices are 5000 for p50 and 9900 for p99.
        std::sort(samples.begin(), samples.end());
        char line[256];
        std::snprintf(line, sizeof line, "  %-26s p50 %7.1f us   p99 %7.1f us   (answer %s)\n", row.name,
                      samples[samples.size() / 2], samples[samples.size() * 99 / 100], last.c_str());
        report += line;
      }
      app.exit(0);
    });
    return {};
  });
  auto code = builder.run(make_context());
  // A failed run leaves report unprinted and exits with 1.
  if (!code) {
    std::fprintf(stderr, "run failed: %s\n", code.error().text().c_str());
    return 1;
  }
  std::printf("Round trip from the page and back, 10,000 sequential calls each:\n%s", report.c_str());
  return 0;
}

}  // namespace

int main() { return round_trip_benchmark(); }
