// What the web view does on its own with downloads, history and loads, as
// the window shell settles it: downloads never overwrite or remove a file,
// Back never leads from a served page to the window's own start page, and a
// data: page keeps its own styles whatever the page it replaces was doing.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "shell/gtk/gtk_backend.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::eval_js;
using test_support::wait_until;
namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

shell::AppContext start_page_context(const std::string& id) {
  return test_support::make_context(id, {{"/index.html", "<!doctype html><title>start</title><p>starting</p>", {}}},
                                    "default-src 'self'");
}

// Counts the downloads of the view's context that ended, either way.
struct DownloadWatch {
  int ended = 0;
  explicit DownloadWatch(WebKitWebView* view) {
    g_signal_connect(webkit_web_view_get_context(view), "download-started", G_CALLBACK(&DownloadWatch::started), this);
  }
  static void started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    auto end = +[](WebKitDownload*, gpointer s) { ++static_cast<DownloadWatch*>(s)->ended; };
    g_signal_connect(download, "finished", G_CALLBACK(end), self);
  }
};

// Answers the first request with a download of which it sends a few bytes:
// then it breaks the connection off after 300 ms (`stall` false) or keeps it
// open, sending nothing more, until the client goes.
class BrokenDownloadServer {
 public:
  explicit BrokenDownloadServer(bool stall = false) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 4);
    thread_ = std::thread([this, stall] {
      char buffer[4096];
      const int c = first_request(buffer, sizeof buffer);
      if (c < 0) return;
      const std::string head =
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
          "filename=\"broken.bin\"\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\n" +
          std::string(16384, 'p');
      (void)::send(c, head.data(), head.size(), MSG_NOSIGNAL);
      if (stall) {
        while (::recv(c, buffer, sizeof buffer, 0) > 0) {
        }
      } else {
        std::this_thread::sleep_for(300ms);
      }
      ::close(c);
    });
  }
  ~BrokenDownloadServer() {
    if (const int c = client_; c >= 0) ::shutdown(c, SHUT_RDWR);
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/broken.bin"; }

 private:
  // The connection that carries the download's request (read into
  // `buffer`), or -1 once the server stops. The web view may open a
  // connection ahead of the request and send it on another one.
  int first_request(char* buffer, std::size_t size) {
    std::vector<pollfd> fds{{fd_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
      if (fds[0].revents & POLLIN) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);  // no web process may keep it open
        if (c < 0) break;
        fds.push_back({c, POLLIN, 0});
      }
      for (auto it = fds.begin() + 1; it != fds.end();) {
        if (!it->revents) {
          ++it;
          continue;
        }
        if (::recv(it->fd, buffer, size, 0) > 0) {
          const int c = it->fd;
          for (const auto& other : fds)
            if (other.fd != fd_ && other.fd != c) ::close(other.fd);
          client_ = c;
          return c;
        }
        ::close(it->fd);
        it = fds.erase(it);
      }
    }
    for (auto it = fds.begin() + 1; it != fds.end(); ++it) ::close(it->fd);
    return -1;
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> client_{-1};
  std::thread thread_;
};

TEST(GtkDownloads, ATakenNameGetsAFreeOneAndABrokenDownloadLeavesNothing) {
  test_support::HttpServer server;
  // Served as an attachment, the way a link to a saved document is.
  server.add("/files/report.bin", "the report",
             "application/octet-stream\r\nContent-Disposition: attachment; filename=\"report.bin\"");
  const fs::path downloads = fs::path(std::getenv("HOME")) / "Downloads";
  fs::create_directories(downloads);
  std::ofstream(downloads / "report.bin") << "a file saved before";
  BrokenDownloadServer broken;
  std::vector<std::string> names;
  shell::AppBuilder builder;
  auto code = test_support::run_app(builder, start_page_context("test.downloads"), [&](shell::AppHandle&) {
    WebKitWebView* view = shell::gtk::native_web_view("main");
    DownloadWatch watch(view);
    for (int i = 1; i <= 2; ++i) {
      webkit_web_view_load_uri(view, server.url("/files/report.bin").c_str());
      ASSERT_TRUE(wait_until([&] { return watch.ended == i; }));
    }
    webkit_web_view_load_uri(view, broken.url().c_str());
    ASSERT_TRUE(wait_until([&] { return watch.ended == 3; }));
    test_support::pump_for(200ms);
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  for (const auto& e : fs::directory_iterator(downloads)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"report (1).bin", "report (2).bin", "report.bin"}));
  EXPECT_EQ(read_all(downloads / "report.bin"), "a file saved before");
  EXPECT_EQ(read_all(downloads / "report (1).bin"), "the report");
  EXPECT_EQ(read_all(downloads / "report (2).bin"), "the report");
}

// The program ends while a download still runs: the download is given up
// and nothing of it stays in the download folder.
TEST(GtkDownloads, ADownloadRunningAtTheEndLeavesNothing) {
  const fs::path downloads = fs::path(std::getenv("HOME")) / "Downloads";
  fs::remove_all(downloads);
  fs::create_directories(downloads);
  BrokenDownloadServer slow(true);
  shell::AppBuilder builder;
  bool receiving = false;
  auto code = test_support::run_app(builder, start_page_context("test.downloads-at-end"), [&](shell::AppHandle&) {
    WebKitWebView* view = shell::gtk::native_web_view("main");
    g_signal_connect(webkit_web_view_get_context(view), "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer flag) {
                       g_signal_connect(
                           download, "received-data",
                           G_CALLBACK(+[](WebKitDownload*, guint64, gpointer f) { *static_cast<bool*>(f) = true; }),
                           flag);
                     }),
                     &receiving);
    webkit_web_view_load_uri(view, slow.url().c_str());
    ASSERT_TRUE(wait_until([&] { return receiving; }, 60s));
    test_support::pump_for(300ms);
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  // The web view's network process may still be winding down.
  std::this_thread::sleep_for(1s);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(downloads)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{});
}

TEST(GtkHistory, BackFromAServedPageNeverShowsTheStartPageAgain) {
  test_support::HttpServer server;
  server.add("/login", "<!doctype html><title>login</title><p>Username or Email</p>");
  server.add("/next", "<!doctype html><title>next</title><p>next</p>");
  std::vector<std::string> seen;
  shell::AppBuilder builder;
  auto code = test_support::run_app(builder, start_page_context("test.history"), [&](shell::AppHandle& app) {
    WebKitWebView* view = shell::gtk::native_web_view("main");
    auto main = app.get_window("main");
    ASSERT_TRUE(test_support::wait_for_js(view, "return document.title;", "\"start\""));
    const std::string login = server.url("/login");
    ASSERT_TRUE(main->navigate(login).has_value());
    ASSERT_TRUE(test_support::wait_for_js(view, "return document.title;", "\"login\""));
    // A refused Back shows its target as the view's address until the
    // refusal lands, which on a loaded machine can take longer than the
    // pause: the address is read once the view has settled back.
    auto back = [&](auto how) {
      how();
      test_support::pump_for(1500ms);
      wait_until(
          [&] {
            const char* shown = webkit_web_view_get_uri(view);
            return !webkit_web_view_is_loading(view) && shown && login == shown;
          },
          10s);
      seen.push_back(webkit_web_view_get_uri(view));
    };
    // The context menu's Back, the mouse's back button and Alt+Left, then the page's own.
    back([&] { webkit_web_view_go_back(view); });
    back([&] { (void)eval_js(view, "history.back(); return 0;"); });
    // Within the served pages Back still works.
    ASSERT_TRUE(main->navigate(server.url("/next")).has_value());
    ASSERT_TRUE(test_support::wait_for_js(view, "return document.title;", "\"next\""));
    back([&] { webkit_web_view_go_back(view); });
    seen.push_back(eval_js(view, "return document.title;"));
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  const std::string login = server.url("/login");
  EXPECT_EQ(seen, (std::vector<std::string>{login, login, login, "\"login\""}));
}

// A data: page (the program's error pages) asked for while the shown page
// is still loading: the shown page's load ends as it is cancelled, and the
// data: page must still wait for the empty document that sheds the shown
// page's security policy, or its inline styles are refused.
TEST(GtkDataPage, ShownOverAPageStillLoadingKeepsItsOwnStyles) {
  BrokenDownloadServer stalled(true);  // an image that never finishes
  auto context = test_support::make_context(
      "test.datapage", {{"/index.html", "<!doctype html><title>start</title><img src=\"" + stalled.url() + "\">", {}}},
      "default-src 'self'; img-src *");
  const std::string page = "data:text/html,<style>body{background:rgb(1,2,3)}</style><h1>x</h1>";
  std::string loading, style;
  std::vector<std::string> commits;
  shell::AppBuilder builder;
  auto code = test_support::run_app(builder, std::move(context), [&](shell::AppHandle& app) {
    WebKitWebView* view = shell::gtk::native_web_view("main");
    ASSERT_TRUE(test_support::wait_for_js(view, "return document.title;", "\"start\""));
    loading = webkit_web_view_is_loading(view) ? "loading" : "finished";
    // The documents shown from here on, in order.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer shown) {
                       if (e == WEBKIT_LOAD_COMMITTED)
                         static_cast<std::vector<std::string>*>(shown)->push_back(webkit_web_view_get_uri(v));
                     }),
                     &commits);
    ASSERT_TRUE(app.get_window("main")->navigate(page).has_value());
    ASSERT_TRUE(
        test_support::wait_for_js(view, "return location.protocol + !!document.querySelector('h1');", "\"data:true\""));
    test_support::pump_for(300ms);
    style = eval_js(view, "return getComputedStyle(document.body).backgroundColor;");
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(loading, "loading") << "the start page had finished: the case is not shown";
  // The cancelled load's end must not count as the empty document's: the
  // data: page once, after it.
  EXPECT_EQ(commits, (std::vector<std::string>{"appshell://localhost/__blank__", page}));
  EXPECT_EQ(style, "\"rgb(1, 2, 3)\"");
}

}  // namespace
