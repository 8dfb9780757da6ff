// One instance per user: the lock and socket, and a real second launch of
// this executable that hands its arguments to the running application.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/plugins.hpp"
#include "shell/single_instance_lock.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using shell::LaunchRequest;
using shell::SingleInstanceLock;

// Records that it was initialised, so the test sees whether a second launch
// got past the single-instance facility.
class MarkerPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "marker"; }
  // Writes to the file named by SHELL_GTK_TEST_MARKER, which the parent test sets only in the
  // forked second launch. A marker file that exists afterwards means this facility's
  // initialisation ran in a launch that should have stopped at the single-instance facility.
  shell::Status initialize(shell::AppHandle&, const nlohmann::ordered_json&) override {
    std::ofstream(std::getenv("SHELL_GTK_TEST_MARKER")) << "initialised";
    return {};
  }
};

}  // namespace

// The second launch: the same executable started by the test with
// SHELL_GTK_TEST_SECOND_LAUNCH set.
int second_launch_main() {
  // The single-instance facility comes before the marker, and the parent test treats the marker as
  // a later facility. A launch that finds a running instance must end without the marker being
  // initialised.
  shell::AppBuilder builder;
  builder.plugin(std::make_shared<shell::gtk::SingleInstancePlugin>(nullptr))
      .plugin(std::make_shared<MarkerPlugin>())
      .backend(shell::gtk::make_gtk_backend());
  // The identifier comes from the parent, which passes the running application's own identifier.
  // The lock and socket are named by identifier, so this launch finds that instance rather than
  // becoming a second one.
  auto ctx = test_support::make_context(std::getenv("SHELL_GTK_TEST_SECOND_LAUNCH"), {}, "");
  auto code = builder.run(std::move(ctx));
  // Any run error becomes 101, which the parent's exit-status-zero check rejects.
  return code ? *code : 101;
}

// A first start with a link argument: records the deep-link facility's
// current link and what reached a listener registered before the loop.
int deep_link_start_main() {
  // Kept as a shared pointer so the setup callback can read the facility's current link after the
  // builder has registered it.
  auto deep_link = std::make_shared<shell::gtk::DeepLinkPlugin>();
  shell::AppBuilder builder;
  builder.plugin(deep_link).backend(shell::gtk::make_gtk_backend());
  builder.setup([deep_link](shell::AppHandle& app) -> shell::Status {
    auto current = deep_link->current();
    std::ofstream(std::getenv("SHELL_GTK_TEST_DEEP_LINK_START"))
        << (current ? nlohmann::json(*current) : nlohmann::json(nullptr)).dump();
    app.exit(0);
    return {};
  });
  // An identifier of its own, so this start neither meets nor hands over to the lock of any other
  // test's application.
  auto code = builder.run(test_support::make_context("test.deeplink.start", {}, ""));
  return code ? *code : 101;
}

namespace {

// Each case runs this test executable again in a forked child with the case's arguments. The child
// reports what the deep-link facility held at start in a file, so every start is a real process
// start with its own command line.
TEST(DeepLink, StartWithASoleLinkKeepsItAsTheCurrentLink) {
  const auto out = std::filesystem::path(test_support::temp_folder("deep-link-start"));
  struct Case {
    std::vector<std::string> args;
    std::string current;
  };
  // Only one argument that is a link of the scheme becomes the current link. The same link
  // followed by a flag, a web address, or no argument at all leaves it null.
  const std::vector<Case> cases = {
      {{"kelnir://open/patient?id=42"}, R"(["kelnir://open/patient?id=42"])"},
      {{"kelnir://open/a", "--minimized"}, "null"},
      {{"https://example.com/"}, "null"},
      {{}, "null"},
  };
  // Numbers the output files, so each case reads only what its own child wrote.
  int n = 0;
  for (const auto& c : cases) {
    const auto file = out / ("current-" + std::to_string(n++));
    // The child exports the output path and replaces itself with the same executable. It reaches
    // _exit(121) only if execv fails, so a failed exec shows as status 121, never as 0.
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("SHELL_GTK_TEST_DEEP_LINK_START", file.c_str(), 1);
      // argv[0] is the program name, then the case's arguments, then the null pointer execv needs
      // as its end mark. const_cast is needed because execv takes non-const char pointers.
      std::vector<char*> argv{const_cast<char*>("shell_gtk_tests")};
      for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv("/proc/self/exe", argv.data());
      ::_exit(121);
    }
    // Blocks until the child ends and requires a normal exit with 0 before trusting the file it
    // wrote.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Only the first line is read. A missing file leaves current empty, which matches no expected
    // value.
    std::ifstream in(file);
    std::string current;
    std::getline(in, current);
    EXPECT_EQ(current, c.current) << (c.args.empty() ? "" : c.args[0]);
  }
}

// Keeps every launch the holder is handed, in order; the listener runs on
// the lock's own thread.
void collect_launches(SingleInstanceLock& holder, std::mutex& m, std::vector<LaunchRequest>& received) {
  // The mutex guards received, which this listener fills on the lock's thread while the test reads
  // it on its own thread.
  holder.listen([&m, &received](LaunchRequest r) {
    std::lock_guard lock(m);
    received.push_back(std::move(r));
  });
}

// The first acquire returns the holder. A second acquire with the same identifier returns
// HandedOver, and its arguments, including "two words" as a single element, and its working folder
// reach the holder unchanged.
TEST(SingleInstanceLock, LaterAcquireHandsItsLaunchToTheHolder) {
  const auto folder = test_support::temp_folder("lock-handover");
  auto first = SingleInstanceLock::acquire(folder, "app.one", {{"prog"}, "/"});
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstanceLock>>(*first));
  auto& holder = std::get<std::unique_ptr<SingleInstanceLock>>(*first);
  std::mutex m;
  std::vector<LaunchRequest> received;
  collect_launches(*holder, m, received);

  auto second = SingleInstanceLock::acquire(folder, "app.one", {{"prog", "kelnir://x", "two words"}, "/tmp/here"});
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_TRUE(std::holds_alternative<SingleInstanceLock::HandedOver>(*second));
  // Read right after acquire has returned, so the test relies on the listener having run before
  // the launch counts as handed over.
  std::lock_guard lock(m);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, (std::vector<std::string>{"prog", "kelnir://x", "two words"}));
  EXPECT_EQ(received[0].cwd, "/tmp/here");

  // Another identifier is another instance.
  auto other = SingleInstanceLock::acquire(folder, "app.two", {{"prog"}, "/"});
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstanceLock>>(*other));
}

// A command line is bytes: whatever a launch was given reaches the running
// instance, escaped on the way, and bytes that are not UTF-8 arrive as
// U+FFFD instead of ending the launch.
TEST(SingleInstanceLock, AnyCommandLineArrivesAsText) {
  const auto folder = test_support::temp_folder("lock-any-text");
  auto first = SingleInstanceLock::acquire(folder, "app.text", {{"prog"}, "/"});
  ASSERT_TRUE(first.has_value()) << first.error();
  auto& holder = std::get<std::unique_ptr<SingleInstanceLock>>(*first);
  std::mutex m;
  std::vector<LaunchRequest> received;
  collect_launches(*holder, m, received);

  // U+FFFD, the replacement character, in its UTF-8 bytes.
  const std::string replacement = "\xef\xbf\xbd";
  struct Case {
    std::string given, arrives;
  };
  // Quotes, backslashes and control bytes arrive unchanged, and so do valid two-, three- and
  // four-byte sequences. Each invalid byte becomes one U+FFFD: the lone 0xE9 gives one, the two
  // bytes of a cut three-byte sequence give two, the overlong pair gives two and the encoded
  // surrogate gives three. An empty argument stays empty.
  const Case cases[] = {
      {"say \"hi\" \\ back/slash", "say \"hi\" \\ back/slash"},
      {"tab\tline\nbell\x01\x1f end", "tab\tline\nbell\x01\x1f end"},
      {"Gr\xc3\xbc\xc3\x9f \xe6\x97\xa5 \xf0\x9f\x98\x80", "Gr\xc3\xbc\xc3\x9f \xe6\x97\xa5 \xf0\x9f\x98\x80"},
      {"latin1 caf\xe9", "latin1 caf" + replacement},
      {"cut \xe6\x97", "cut " + replacement + replacement},
      {"overlong \xc0\xaf", "overlong " + replacement + replacement},
      {"surrogate \xed\xa0\x80", "surrogate " + replacement + replacement + replacement},
      {"", ""},
  };
  for (const auto& c : cases) {
    // The working folder carries an invalid 0xFF byte in every case, so each received cwd must
    // read "/dir " followed by one U+FFFD.
    auto later = SingleInstanceLock::acquire(folder, "app.text", {{"prog", c.given}, "/dir \xff"});
    ASSERT_TRUE(later.has_value()) << later.error();
    EXPECT_TRUE(std::holds_alternative<SingleInstanceLock::HandedOver>(*later)) << c.given;
  }
  std::lock_guard lock(m);
  // One request per case, received in the order sent, so entry i is compared with case i.
  ASSERT_EQ(received.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(received[i].args, (std::vector<std::string>{"prog", cases[i].arrives})) << cases[i].given;
    EXPECT_EQ(received[i].cwd, "/dir " + replacement);
  }
}

// A launch whose request is beyond what the running instance takes is
// refused at once with a text naming the limit; it once failed only after
// the whole patience, as "the running instance closed the connection".
TEST(SingleInstanceLock, LaunchOverTheHandOverLimitFailsAtOnceNamingIt) {
  const auto folder = test_support::temp_folder("lock-too-long");
  auto first = SingleInstanceLock::acquire(folder, "app.long", {{"prog"}, "/"});
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstanceLock>>(*first));
  std::mutex m;
  std::vector<LaunchRequest> received;
  collect_launches(*std::get<std::unique_ptr<SingleInstanceLock>>(*first), m, received);
  // Timed so the refusal can be told apart from a launch that waits out its patience.
  const auto started = std::chrono::steady_clock::now();
  // An argument of 1 << 20 = 1048576 bytes. With "prog" and "/" the request counts 1048606 bytes,
  // 30 over the limit of 1048576 that the error names.
  auto later = SingleInstanceLock::acquire(folder, "app.long", {{"prog", std::string(1 << 20, 'a')}, "/"});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error(),
            "The launch's arguments are too long to hand to the running instance: 1048606 bytes with the working "
            "folder, at most 1048576");
  EXPECT_LT(took, std::chrono::seconds(3)) << "the launch must not wait out its patience";
  // Just within the limit, it is handed over.
  auto within = SingleInstanceLock::acquire(folder, "app.long", {{"prog", std::string((1 << 20) - 30, 'a')}, "/"});
  ASSERT_TRUE(within.has_value()) << within.error();
  EXPECT_TRUE(std::holds_alternative<SingleInstanceLock::HandedOver>(*within));
}

TEST(SingleInstanceLock, SocketLeftByACrashedInstanceIsTakenOver) {
  const auto folder = test_support::temp_folder("lock-stale");
  // A socket file nobody listens on and no lock holder: what a killed
  // instance leaves behind.
  const auto socket_path = std::filesystem::path(folder) / "app.stale.sock";
  {
    // Binding creates the socket file, and closing without ever listening leaves a file that no
    // one accepts on. No lock file is held either.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  ASSERT_TRUE(std::filesystem::exists(socket_path));
  // With the lock free, acquire must become the holder despite the leftover socket file, not
  // report that an instance is running.
  auto taken = SingleInstanceLock::acquire(folder, "app.stale", {{"prog"}, "/"});
  ASSERT_TRUE(taken.has_value()) << taken.error();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstanceLock>>(*taken));
  // And it really listens: a later launch reaches it.
  std::atomic<int> got{0};
  // Listening on the taken-over socket; the later acquire can only count as handed over if this
  // listener received it.
  std::get<std::unique_ptr<SingleInstanceLock>>(*taken)->listen([&](LaunchRequest) { ++got; });
  auto later = SingleInstanceLock::acquire(folder, "app.stale", {{"prog"}, "/"});
  ASSERT_TRUE(later.has_value());
  EXPECT_TRUE(std::holds_alternative<SingleInstanceLock::HandedOver>(*later));
  EXPECT_EQ(got.load(), 1);
}

// A client of the same user that connects and then sends a byte now and then
// must neither hold up other launches nor keep its connection for good.
TEST(SingleInstanceLock, TricklingClientDelaysNoLaunchAndIsDroppedAtItsDeadline) {
  const auto folder = test_support::temp_folder("lock-trickle");
  auto first = SingleInstanceLock::acquire(folder, "app.t", {{"prog"}, "/"});
  ASSERT_TRUE(first.has_value()) << first.error();
  auto& holder = std::get<std::unique_ptr<SingleInstanceLock>>(*first);
  std::atomic<int> got{0};
  holder->listen([&](LaunchRequest) { ++got; });

  // A raw connection straight to the holder's socket, outside SingleInstanceLock, to play a client
  // that never finishes its request.
  int trickler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, holder->socket_path().c_str());
  ASSERT_EQ(::connect(trickler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::atomic<bool> dropped{false};
  std::atomic<int> trickled{0};
  // Each round sends one byte, then polls up to 300 ms for the socket to become readable. recv
  // returning 0 means the holder closed the connection. At most 100 rounds cap the thread at
  // roughly 30 s.
  std::thread trickle([&] {
    // One byte every 300 ms until the listener closes the connection.
    for (int i = 0; i < 100 && !dropped; ++i) {
      // MSG_NOSIGNAL makes a send to a closed connection return an error instead of raising
      // SIGPIPE in the test process.
      if (::send(trickler, "{", 1, MSG_NOSIGNAL) != 1) break;
      ++trickled;
      pollfd p{trickler, POLLIN, 0};
      if (::poll(&p, 1, 300) == 1) {
        char c;
        if (::recv(trickler, &c, 1, MSG_DONTWAIT) == 0) dropped = true;
      }
    }
  });
  // The listener is reading the trickle once a second byte went out.
  ASSERT_TRUE(test_support::wait_until([&] { return trickled >= 2; }, 10s)) << "the trickling client sent nothing";

  const auto started = std::chrono::steady_clock::now();
  // Launched while the trickler still holds its connection. The holder must take this launch in
  // under 3 s and count it exactly once.
  auto later = SingleInstanceLock::acquire(folder, "app.t", {{"prog", "kelnir://x"}, "/"});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(later.has_value()) << later.error();
  EXPECT_TRUE(std::holds_alternative<SingleInstanceLock::HandedOver>(*later));
  EXPECT_LT(took, 3s) << "the hand-over waited for the trickling client";
  EXPECT_EQ(got.load(), 1);

  // The thread ends when the connection was dropped, a send failed or 100 rounds passed. dropped
  // tells the first case apart, and got staying 1 shows no trickled byte was taken as a launch.
  trickle.join();
  ::close(trickler);
  EXPECT_TRUE(dropped) << "the trickling client kept its connection past its deadline";
  EXPECT_EQ(got.load(), 1);
}

// Many clients of the same user that connect and send nothing (61 of them
// once slowed a launch to 4 s): a launch is still handed over at once, and
// the instance keeps serving launches afterwards.
TEST(SingleInstanceLock, CrowdOfIdleClientsDelaysNoLaunch) {
  const auto folder = test_support::temp_folder("lock-crowd");
  auto first = SingleInstanceLock::acquire(folder, "app.crowd", {{"prog"}, "/"});
  ASSERT_TRUE(first.has_value()) << first.error();
  auto& holder = std::get<std::unique_ptr<SingleInstanceLock>>(*first);
  std::atomic<int> got{0};
  holder->listen([&](LaunchRequest) { ++got; });

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, holder->socket_path().c_str());
  std::vector<int> crowd;
  // 61 connections, 2 ms apart. A refused connect is closed and not counted, and at least 40 must
  // get through for the crowd to mean anything.
  for (int i = 0; i < 61; ++i) {
    // Not blocking: a full listen queue refuses instead of holding the test.
    const int idle = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(idle, 0);
    if (::connect(idle, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      crowd.push_back(idle);
    } else {
      ::close(idle);
    }
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_GE(crowd.size(), 40u);

  // Two launches in turn, each under 3 s. got must equal the launch number, which shows the
  // instance goes on serving after the first.
  for (int launch = 1; launch <= 2; ++launch) {
    const auto started = std::chrono::steady_clock::now();
    auto later = SingleInstanceLock::acquire(folder, "app.crowd", {{"prog", "kelnir://x"}, "/"});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(later.has_value()) << later.error();
    EXPECT_TRUE(std::holds_alternative<SingleInstanceLock::HandedOver>(*later));
    EXPECT_LT(took, 3s) << "launch " << launch << " waited behind the idle clients";
    EXPECT_EQ(got.load(), launch);
  }
  // Closed only after both launches, so the crowd stayed connected throughout.
  for (int idle : crowd) ::close(idle);
}

// The running instance confirms a launch and may keep the connection open a
// while (it hands the launch to its window first): the launch ends on the
// confirmation, however it arrives, and does not wait for the close.
TEST(SingleInstanceLock, LaunchEndsOnTheConfirmationWithoutWaitingForTheClose) {
  // The confirmation arrives either whole or split, so the launch must keep reading until the
  // newline.
  const struct {
    const char* name;
    std::vector<std::string> pieces;
  } cases[] = {
      {"whole", {"ok\n"}},
      {"in two pieces", {"o", "k\n"}},
  };
  for (const auto& c : cases) {
    const auto folder = std::filesystem::path(test_support::temp_folder(std::string("lock-confirm-") + c.name));
    // A fake running instance: it holds the lock and listens on the socket.
    const int lock = ::open((folder / "app.c.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (folder / "app.c.sock").c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A backlog of 4 is enough here: only one launch connects.
    ASSERT_EQ(::listen(listener, 4), 0);
    std::promise<void> launch_done;
    // The read loop ends only when recv returns 0 or fails. The confirmation is therefore sent
    // only after the launch has ended its sending side, and a launch that kept it open would never
    // be answered.
    std::thread instance([&, launch_ended = launch_done.get_future()] {
      const int connection = ::accept(listener, nullptr, nullptr);
      if (connection < 0) return;
      char buf[256];
      while (::recv(connection, buf, sizeof buf, 0) > 0) {
      }
      // A 100 ms pause after each piece: in the two-piece case the launch first sees only "o" and
      // must wait for "k\n".
      for (const auto& piece : c.pieces) {
        (void)::send(connection, piece.data(), piece.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(100ms);
      }
      // Kept open until the launch has ended (at most 10 s).
      (void)launch_ended.wait_for(10s);
      ::close(connection);
    });

    const auto started = std::chrono::steady_clock::now();
    auto later = SingleInstanceLock::acquire(folder, "app.c", {{"prog", "kelnir://x"}, "/"});
    const auto took = std::chrono::steady_clock::now() - started;
    // Set only after acquire has returned and its time was taken. The connection closes after this
    // point, so a launch that waited for the close would have run into the 10 s wait and failed
    // the 3 s check.
    launch_done.set_value();
    instance.join();
    ::close(listener);
    ::close(lock);
    ASSERT_TRUE(later.has_value()) << c.name << ": " << later.error();
    EXPECT_TRUE(std::holds_alternative<SingleInstanceLock::HandedOver>(*later)) << c.name;
    EXPECT_LT(took, 3s) << c.name << ": the launch waited for the instance to close the connection";
  }
}

// After release the lock is free again, and the next acquire with the same identifier becomes the
// holder.
TEST(SingleInstanceLock, ReleasedLockLetsTheNextProcessBecomeTheInstance) {
  const auto folder = test_support::temp_folder("lock-release");
  auto first = SingleInstanceLock::acquire(folder, "app.r", {{"prog"}, "/"});
  ASSERT_TRUE(first.has_value());
  std::get<std::unique_ptr<SingleInstanceLock>>(*first)->release();
  auto next = SingleInstanceLock::acquire(folder, "app.r", {{"prog"}, "/"});
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstanceLock>>(*next));
}

TEST(SingleInstance, SecondLaunchExitsZeroAndItsLinkReachesThePage) {
  const std::string id = "test.single.instance";
  // Writes each link event's payload, as JSON text, into the links paragraph.
  const std::string script = R"JS(
    window.__KELNIR__.listen('deep-link://new-url', function (e) {
      document.getElementById('links').textContent = JSON.stringify(e.payload);
    });
  )JS";
  // The page's policy allows only 'self', so the inline script is supplied together with its
  // sha256 source entry.
  auto ctx =
      test_support::make_context(id,
                                 {{"/index.html",
                                   "<!doctype html><title>s</title><p id=\"links\"></p><script>" + script + "</script>",
                                   {test_support::sha256_source(script)}}},
                                 "default-src 'self'");

  std::vector<std::string> handed_args;
  std::string handed_cwd;
  // Records what the running instance was handed; args still holds the second launch's own program
  // name first.
  auto single = std::make_shared<shell::gtk::SingleInstancePlugin>(
      [&](shell::AppHandle&, std::vector<std::string> args, std::string cwd) {
        handed_args = std::move(args);
        handed_cwd = std::move(cwd);
      });
  auto deep_link = std::make_shared<shell::gtk::DeepLinkPlugin>();
  shell::AppBuilder builder;
  builder.plugin(single).plugin(deep_link);

  // The child changes into this folder before exec, so the handed working folder must equal it
  // exactly.
  const auto child_cwd = test_support::temp_folder("second-launch-cwd");
  const auto marker = std::filesystem::path(test_support::temp_folder("second-launch")) / "marker";
  const std::string link = "kelnir://open/record?id=7";
  int child_status = -1;
  std::string links;
  auto code = test_support::run_app(builder, std::move(ctx), [&](shell::AppHandle&) {
    WebKitWebView* view = shell::gtk::native_web_view("main");
    test_support::wait_for_js(view, "return typeof window.__KELNIR__;", "\"object\"");
    test_support::pump_for(200ms);
    // The child exports this application's identifier for its second launch and the marker path,
    // then runs this executable with the link as its sole argument. Exit 120 means chdir failed
    // and 121 means exec failed.
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("SHELL_GTK_TEST_SECOND_LAUNCH", id.c_str(), 1);
      ::setenv("SHELL_GTK_TEST_MARKER", marker.c_str(), 1);
      if (::chdir(child_cwd.c_str()) != 0) ::_exit(120);
      ::execl("/proc/self/exe", "shell_gtk_tests", link.c_str(), static_cast<char*>(nullptr));
      ::_exit(121);
    }
    // Polls with WNOHANG inside wait_until instead of blocking in waitpid.
    test_support::wait_until([&] {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) child_status = status;
      return child_status != -1;
    });
    test_support::wait_until([&] { return !handed_args.empty(); });
    test_support::wait_until(
        [&] { return test_support::eval_js(view, "return document.getElementById('links').textContent;") != "\"\""; });
    links = test_support::eval_js(view, "return document.getElementById('links').textContent;");
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  ASSERT_TRUE(WIFEXITED(child_status));
  EXPECT_EQ(WEXITSTATUS(child_status), 0);
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the second launch initialised a later facility";
  // Two entries: the child's program name and the link.
  ASSERT_EQ(handed_args.size(), 2u);
  EXPECT_EQ(handed_args[1], link);
  EXPECT_EQ(handed_cwd, child_cwd);
  EXPECT_EQ(links, nlohmann::json(nlohmann::json::array({link}).dump()).dump());
  // The handed-over link also becomes the facility's current link.
  EXPECT_EQ(deep_link->current(), std::vector<std::string>{link});
}

// A burst of hand-overs while the page is too busy to take events: each
// link reaches the page once, in order. The window once kept only its newest
// 256 waiting events, so links that launches had handed over (each answered
// "ok") never reached the page.
TEST(SingleInstance, BurstOfHandOversWhileThePageIsBusyAllReachThePage) {
  const std::string id = "test.single.instance.burst";
  const std::string script = R"JS(
    window.links = [];
    window.__KELNIR__.listen('deep-link://new-url', function (e) { window.links.push(e.payload[0]); });
  )JS";
  auto ctx = test_support::make_context(id,
                                        {{"/index.html",
                                          "<!doctype html><title>b</title><script>" + script + "</script>",
                                          {test_support::sha256_source(script)}}},
                                        "default-src 'self'");
  const auto folder = std::filesystem::path(test_support::temp_folder("burst-lock"));
  shell::AppBuilder builder;
  // The lock folder is given explicitly, so the test's own acquire calls meet this application's
  // lock and socket.
  builder.plugin(std::make_shared<shell::gtk::SingleInstancePlugin>(nullptr, folder))
      .plugin(std::make_shared<shell::gtk::DeepLinkPlugin>());

  constexpr int kLaunches = 1000;
  std::vector<std::string> sent;
  for (int i = 0; i < kLaunches; ++i) sent.push_back("kelnir://open/record?n=" + std::to_string(i));
  // Milliseconds since the epoch, the same scale as the page's Date.now(), so the burst's times
  // can be compared with the page's busy window.
  auto wall_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  std::atomic<int> handed_over{0};
  std::atomic<bool> burst_done{false};
  long long burst_start = 0, burst_end = 0;
  std::string busy, received;
  auto code = test_support::run_app(builder, std::move(ctx), [&](shell::AppHandle&) {
    WebKitWebView* view = shell::gtk::native_web_view("main");
    ASSERT_TRUE(test_support::wait_for_js(view, "return Array.isArray(window.links);", "true"));
    // The page's main thread is held for 8 s; the hand-overs (some 50 ms
    // here, about 2 s in the instrumented build) come in meanwhile.
    const std::string hold =
        "window.busy = [Date.now()]; var until = Date.now() + 8000; while (Date.now() < until) {} "
        "window.busy.push(Date.now());";
    // Started without a callback and not awaited, so the main loop keeps running while the page
    // spins for 8 s.
    webkit_web_view_evaluate_javascript(view, hold.c_str(), static_cast<gssize>(hold.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    // Gives the busy loop time to start and record window.busy[0] before the burst begins.
    test_support::pump_for(200ms);
    // The launches run on a thread of their own while this callback waits in wait_until for
    // burst_done.
    std::thread burst([&] {
      burst_start = wall_ms();
      for (const auto& link : sent) {
        auto launch = SingleInstanceLock::acquire(folder, id, {{"shell_gtk_tests", link}, "/"});
        if (launch && std::holds_alternative<SingleInstanceLock::HandedOver>(*launch)) ++handed_over;
      }
      burst_end = wall_ms();
      burst_done = true;
    });
    // Waits up to 60 s for all 1000 launches, then up to 20 s for every link to reach the page
    // once it is free.
    test_support::wait_until([&] { return burst_done.load(); }, 60s);
    burst.join();
    test_support::wait_for_js(view, "return window.links.length;", std::to_string(kLaunches), 20s);
    busy = test_support::eval_js(view, "return window.busy;");
    received = test_support::eval_js(view, "return window.links;");
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(handed_over.load(), kLaunches);
  // The burst must have come while the page was busy, or it shows nothing.
  const auto busy_times = nlohmann::json::parse(busy, nullptr, false);
  ASSERT_TRUE(busy_times.is_array() && busy_times.size() == 2) << busy;
  // The burst must start after the busy loop began and end before it finished. Otherwise the page
  // was free during part of the burst and the test proves nothing.
  EXPECT_LT(busy_times[0].get<long long>(), burst_start);
  EXPECT_LT(burst_end, busy_times[1].get<long long>()) << "the burst took " << burst_end - burst_start << " ms";
  const auto links = nlohmann::json::parse(received, nullptr, false);
  ASSERT_TRUE(links.is_array()) << received.substr(0, 200);
  std::vector<std::string> arrived;
  // Entries that are not strings are kept as their JSON text, so the failure message still shows
  // them.
  for (const auto& link : links) arrived.push_back(link.is_string() ? link.get<std::string>() : link.dump());
  // Finds the first link that differs, or the first that never came, for the failure message.
  const auto first_wrong = std::mismatch(arrived.begin(), arrived.end(), sent.begin(), sent.end());
  EXPECT_TRUE(arrived == sent) << arrived.size() << " of " << sent.size() << " links reached the page; the "
                               << "link number " << first_wrong.second - sent.begin() + 1 << " "
                               << (first_wrong.first == arrived.end() ? "never came" : "came as " + *first_wrong.first);
}

TEST(DeepLink, OnlyASoleLinkOfTheSchemeIsOpened) {
  auto plugin = std::make_shared<shell::gtk::DeepLinkPlugin>();
  shell::AppBuilder builder;
  builder.plugin(plugin);
  struct Case {
    std::vector<std::string> args;
    bool opened;
  };
  // Opened only when the program name is followed by exactly one argument with the scheme, matched
  // without regard to case, and with something after the colon. "kelnir:" alone, "kelnirx", a web
  // address, an extra flag, or no argument are refused.
  const std::vector<Case> cases = {
      {{"prog", "kelnir://open/x"}, true},       {{"prog", "KELNIR:item"}, true},
      {{"prog", "https://example.com/"}, false}, {{"prog", "kelnir:"}, false},
      {{"prog", "kelnirx://a"}, false},          {{"prog", "kelnir://a", "--minimized"}, false},
      {{"prog", "--minimized"}, false},          {{"prog"}, false},
  };
  std::vector<std::string> events;
  auto code = test_support::run_app(builder, test_support::make_context("test.deeplink.rules", {}, ""),
                                    [&](shell::AppHandle& app) {
                                      app.listen(std::string(shell::gtk::DeepLinkPlugin::kEvent),
                                                 [&](const nlohmann::json& p) { events.push_back(p.dump()); });
                                      for (const auto& c : cases) {
                                        const auto before = events.size();
                                        plugin->receive_command_line(app, c.args);
                                        // Compares whether any event was emitted with the case's
                                        // expected outcome.
                                        EXPECT_EQ(events.size() > before, c.opened) << c.args.back();
                                      }
                                    });
  ASSERT_TRUE(code.has_value()) << code.error();
  // "KELNIR:item" is the last opened case. The refused cases after it leave it as the current
  // link.
  EXPECT_EQ(plugin->current(), std::vector<std::string>{"KELNIR:item"});
}

// Without a usable XDG_RUNTIME_DIR the instance folder lies under the user's
// home, never in a shared temporary folder another user could fill first;
// a folder on the way that another user made or may write is refused.
TEST(InstanceFolder, FallbackIsPrivateByConstruction) {
  namespace fs = std::filesystem;
  // chown to another user needs root; as any other user the test is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's folder needs root";
  const std::string id = "test.instance.folder";
  const uid_t other = 65534;
  struct Saved {
    std::string name;
    std::optional<std::string> value;
  };
  // The environment this test rewrites, saved so it can be put back after the cases.
  std::vector<Saved> saved;
  for (const char* name : {"XDG_RUNTIME_DIR", "XDG_STATE_HOME", "HOME", "TMPDIR"}) {
    const char* v = std::getenv(name);
    saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
  }
  const fs::path root = test_support::temp_folder("instance-folder");
  // Creates the folder, gives it to the other user and sets its permissions, so it looks like
  // something another user made first.
  auto other_users = [&](const fs::path& folder, fs::perms perms) {
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), other, other), 0);
    fs::permissions(folder, perms);
  };
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> prepare;  // given the case's home
    std::string outcome;                           // the folder under home, or the error's start
  };
  // The test runs only as root, so getuid() is 0 and the name is "test.instance.folder-0".
  const std::string premade_tmp = id + "-" + std::to_string(::getuid());
  // The outcome is either a path under the case's home that must be the chosen folder, or the
  // start of the expected error text.
  const std::vector<Case> cases = {
      {"the old temporary folder made by another user first",
       [&](const fs::path& home) { other_users(home.parent_path() / "tmp" / premade_tmp, fs::perms::owner_all); },
       ".local/state/" + id},
      {"a state folder of another user",
       [&](const fs::path& home) {
         fs::create_directories(home / ".local/state");
         other_users(home / ".local/state" / id, fs::perms::owner_all);
       },
       "instance folder"},
      {"a .local that others may write", [&](const fs::path& home) { other_users(home / ".local", fs::perms::all); },
       "instance folder"},
      {"a home folder others may write", [&](const fs::path& home) { fs::permissions(home, fs::perms::all); },
       "No instance folder"},
      {"a runtime folder open to others",
       [&](const fs::path& home) {
         fs::create_directories(home.parent_path() / "run");
         fs::permissions(home.parent_path() / "run", fs::perms::all);
         ::setenv("XDG_RUNTIME_DIR", (home.parent_path() / "run").c_str(), 1);
       },
       ".local/state/" + id},
  };
  int n = 0;
  // Each case gets a fresh base: a home only the owner may enter and a sticky, world-writable tmp.
  // With XDG_RUNTIME_DIR and XDG_STATE_HOME unset and HOME and TMPDIR pointed there, only the
  // fallback can apply.
  for (const auto& c : cases) {
    const fs::path base = root / std::to_string(n++);
    const fs::path home = base / "home";
    fs::create_directories(home);
    fs::create_directories(base / "tmp");
    fs::permissions(base / "tmp", fs::perms::all | fs::perms::sticky_bit);
    fs::permissions(home, fs::perms::owner_all);
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("XDG_STATE_HOME");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("TMPDIR", (base / "tmp").c_str(), 1);
    c.prepare(home);
    auto folder = shell::instance_folder(id);
    // On success the folder must be home/.local/state/<id>, with mode exactly 0700 and owned by
    // the caller, as lstat reports it without following links.
    if (c.outcome.starts_with(".local")) {
      ASSERT_TRUE(folder.has_value()) << c.name << ": " << folder.error();
      EXPECT_EQ(*folder, home / c.outcome) << c.name;
      struct stat st {};
      ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name;
      EXPECT_EQ(st.st_uid, ::getuid()) << c.name;
    } else {
      // On refusal the error text must begin with the case's expected words.
      ASSERT_FALSE(folder.has_value()) << c.name << ": " << *folder;
      EXPECT_TRUE(folder.error().text().starts_with(c.outcome)) << c.name << ": " << folder.error();
    }
  }
  // Restores each saved variable, or unsets it if it was not set before.
  for (const auto& s : saved) {
    if (s.value)
      ::setenv(s.name.c_str(), s.value->c_str(), 1);
    else
      ::unsetenv(s.name.c_str());
  }
}

}  // namespace
