// The CUPS tools as the program runs them, played by small scripts first on
// PATH that record the arguments they got: names reach the tool as one
// argument each, whatever they hold, and nothing is run by a shell; a
// printing system that never answers costs each call its time limit only;
// the receipt file lives in a fresh folder of the user's own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "commands/printer/linux_printer_system.hpp"
#include "commands/printer/printer_commands.hpp"
#include "temp_folder.hpp"

namespace kelnir::commands::printer {
namespace {

using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// Sets an environment variable for the test's lifetime.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Splits what a fake tool recorded with printf '%s\0' per argument.
std::vector<std::string> recorded_arguments(const std::filesystem::path& file) {
  std::vector<std::string> arguments;
  const std::string text = read_file(file);
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    arguments.push_back(text.substr(start, end - start));
  return arguments;
}

class LinuxPrinterSystemTest : public ::testing::Test {
 protected:
  LinuxPrinterSystemTest()
      : path_("PATH", make_folder("bin").string() + ":" + (::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin")),
        tmpdir_("TMPDIR", make_folder("tmp").string()) {}

  std::filesystem::path make_folder(const std::string& name) {
    std::filesystem::create_directories(temp.path() / name);
    return temp.path() / name;
  }
  std::filesystem::path bin() const { return temp.path() / "bin"; }
  std::filesystem::path tmp() const { return temp.path() / "tmp"; }
  std::filesystem::path record(const std::string& name) const { return temp.path() / name; }

  // A fake tool that records its arguments (and, for lp, the file it was
  // given and its folder's mode and owner) before running `body`.
  void install_tool(const std::string& name, const std::string& body, const std::string& shell = "/bin/sh") {
    const auto script = bin() / name;
    std::string text = "#!" + shell + "\n";
    text += "for a in \"$@\"; do printf '%s\\0' \"$a\"; done >> '" + record(name + ".args").string() + "'\n";
    if (name == "lp") {
      text += "cat \"$5\" > '" + record("lp.content").string() + "'\n";
      text += "stat -c '%a %u' \"$(dirname \"$5\")\" > '" + record("lp.folder").string() + "'\n";
    }
    if (name == "lpstat") text += "printf '%s' \"$LC_ALL\" > '" + record("lpstat.lc_all").string() + "'\n";
    text += body + "\n";
    write_file(script, text);
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }

  TempFolder temp;
  ScopedVariable path_;
  ScopedVariable tmpdir_;
  LinuxPrinterSystem system{temp.path() / "lp0"};
};

constexpr std::string_view LPSTAT_A =
    "Front accepting requests since Sun 13 Dec 2026 10:00:00 AM UTC\n"
    "Kitchen not accepting requests since Sun 13 Dec 2026 10:00:00 AM UTC -\n"
    "\tPaused by the kitchen\n"
    "Receipt accepting requests since Sun 13 Dec 2026 10:00:00 AM UTC\n";

TEST_F(LinuxPrinterSystemTest, ListsQueuesWithTheDefaultMarked) {
  install_tool("lpstat", "case \"$1\" in\n-a) printf '%s' '" + std::string(LPSTAT_A) +
                             "';;\n-d) echo 'system default destination: Receipt';;\nesac");
  EXPECT_EQ(serialize_printer_list(list_printers(system).value()),
            R"([{"name":"Front","is_default":false},{"name":"Kitchen","is_default":false},)"
            R"({"name":"Receipt","is_default":true}])");
  EXPECT_EQ(recorded_arguments(record("lpstat.args")), (std::vector<std::string>{"-a", "-d"}));
  EXPECT_EQ(read_file(record("lpstat.lc_all")), "C");
}

TEST_F(LinuxPrinterSystemTest, ListWithoutDefaultOrWithoutQueues) {
  install_tool("lpstat", "case \"$1\" in\n-a) printf '%s' '" + std::string(LPSTAT_A) +
                             "';;\n-d) echo 'no system default destination';;\nesac");
  const auto printers = list_printers(system).value();
  for (const auto& printer : printers) EXPECT_FALSE(printer.is_default) << printer.name;

  install_tool("lpstat", "echo 'lpstat: No destinations added.' >&2; exit 1");
  EXPECT_TRUE(list_printers(system).value().empty());
}

TEST_F(LinuxPrinterSystemTest, MissingToolsGiveEmptyListAndStartFailure) {
  ScopedVariable only_empty_folder("PATH", make_folder("empty").string());
  EXPECT_EQ(serialize_printer_list(list_printers(system).value()), "[]");
  EXPECT_EQ(print_receipt(system, {"receipt", "Front"}),
            (PrintResult{false, "Failed to execute print command: program not found"}));
  EXPECT_TRUE(std::filesystem::is_empty(tmp()));
}

TEST_F(LinuxPrinterSystemTest, NamesReachLpAsOneArgumentUninterpreted) {
  install_tool("lp", "echo 'request id is Front-12 (1 file(s))'");
  const std::string pwned = (temp.path() / "PWNED").string();
  const std::string names[] = {
      "Front Desk",
      "a\"b'c",
      "x; touch " + pwned,
      "$(touch " + pwned + ")",
      "`touch " + pwned + "`",
      "a|b&c>" + pwned + "<d",
      "-o evil",
      "back\\slash * ?",
      "line\nbreak",
      "\xE5\x89\x8D\xE5\x8F\xB0",
      "Front,Desk",
      "",
  };
  const std::string content = std::string("\x1b@receipt\x00\x7f\n", 12) + "\xC3\xA9";
  for (const auto& name : names) {
    std::filesystem::remove(record("lp.args"));
    EXPECT_EQ(print_receipt(system, {content, name}), (PrintResult{true, "Print job submitted"})) << name;
    const auto arguments = recorded_arguments(record("lp.args"));
    ASSERT_EQ(arguments.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(arguments.begin(), arguments.begin() + 4),
              (std::vector<std::string>{"-d", name, "-o", "raw"}));
    EXPECT_EQ(std::filesystem::path(arguments[4]).filename(), "kelnir_receipt.bin");
    EXPECT_EQ(std::filesystem::path(arguments[4]).parent_path().parent_path(), tmp());
    EXPECT_EQ(read_file(record("lp.content")), content);
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "PWNED")) << name;
    EXPECT_TRUE(std::filesystem::is_empty(tmp())) << "the receipt or its folder stayed behind";
  }
}

TEST_F(LinuxPrinterSystemTest, LpOutcomesBecomePrintResults) {
  const std::string big(300000, 'e');
  const struct {
    std::string body;
    PrintResult expected;
  } cases[] = {
      {"echo 'lp: The printer or class does not exist.' >&2; exit 1",
       {false, "Print failed: lp: The printer or class does not exist.\n"}},
      {"exit 2", {false, "Print failed: "}},
      {"kill -KILL $$", {false, "Print failed: "}},
      // Both outputs well past a pipe's buffer: neither may stall the tool.
      {"head -c 300000 /dev/zero | tr '\\0' o; head -c 300000 /dev/zero | tr '\\0' e >&2; exit 3",
       {false, "Print failed: " + big}},
  };
  for (const auto& c : cases) {
    install_tool("lp", c.body);
    EXPECT_EQ(print_receipt(system, {"receipt", "Front"}), c.expected) << c.body;
  }
}

TEST_F(LinuxPrinterSystemTest, Lpt1IsCopiedToTheParallelPort) {
  install_tool("lp", "exit 0");
  const std::string content = std::string("\x1b@\x00\x01\xff raw", 9);
  for (const std::optional<std::string>& name : {std::optional<std::string>{}, std::optional<std::string>{"lpt1"}}) {
    write_file(temp.path() / "lp0", "");
    EXPECT_EQ(print_receipt(system, {content, name}), (PrintResult{true, "Print job submitted"}));
    EXPECT_EQ(read_file(temp.path() / "lp0"), content);
  }
  EXPECT_FALSE(std::filesystem::exists(record("lp.args")));

  std::filesystem::remove(temp.path() / "lp0");
  EXPECT_EQ(print_receipt(system, {content, std::nullopt}),
            (PrintResult{false, "Print failed: Cannot write to " + (temp.path() / "lp0").string() +
                                    ": No such file or directory (os error 2)"}));
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "lp0"));  // a missing port is not created
}

TEST_F(LinuxPrinterSystemTest, NameWithNulIsRefusedBeforeAnythingRuns) {
  install_tool("lp", "exit 0");
  EXPECT_EQ(print_receipt(system, {"receipt", std::string("Front\0Kitchen", 13)}),
            (PrintResult{false, "Failed to execute print command: printer name refused: it holds a NUL character"}));
  EXPECT_FALSE(std::filesystem::exists(record("lp.args")));
  EXPECT_TRUE(std::filesystem::is_empty(tmp()));
}

// CUPS allows any printable character but the blank, '/' and '#' in a queue
// name: a comma is part of the name, not a field separator.
TEST_F(LinuxPrinterSystemTest, ListsQueueNamesExactlyAsCupsNamesThem) {
  install_tool("lpstat",
               "case \"$1\" in\n"
               "-a) printf '%s\\n' 'Front,Desk accepting requests since Sun 13 Dec 2026' "
               "'a,b,,c, not accepting requests since Sun 13 Dec 2026 -' '\tPaused' "
               "',lead accepting requests since Sun 13 Dec 2026' "
               "'Caf\xC3\xA9-\xE5\x89\x8D accepting requests since Sun 13 Dec 2026';;\n"
               "-d) echo 'system default destination: Front,Desk';;\nesac");
  const auto printers = list_printers(system);
  ASSERT_TRUE(printers) << printers.error();
  EXPECT_EQ(*printers,
            (std::vector<PrinterInfo>{
                {"Front,Desk", true}, {"a,b,,c,", false}, {",lead", false}, {"Caf\xC3\xA9-\xE5\x89\x8D", false}}));

  // The listed name is the one printing takes.
  install_tool("lp", "exit 0");
  EXPECT_EQ(print_receipt(system, {"receipt", (*printers)[0].name}), (PrintResult{true, "Print job submitted"}));
  EXPECT_EQ(recorded_arguments(record("lp.args"))[1], "Front,Desk");
}

// The receipt file's folder is made for the call, the user's alone, and goes
// with the file; whatever another user left in the shared temporary folder
// under the file's old fixed name stops no print and is left alone.
TEST_F(LinuxPrinterSystemTest, ReceiptGoesThroughAFreshPrivateFolderWhateverIsPlanted) {
  install_tool("lp", "exit 0");
  const auto planted = tmp() / "kelnir_receipt.bin";
  const auto victim = temp.path() / "victim";
  struct Plant {
    const char* what;
    std::function<bool()> plant;  // false: cannot be planted here
  };
  const Plant plants[] = {
      {"nothing", [] { return true; }},
      {"a link to another file",
       [&] {
         write_file(victim, "keep me");
         std::filesystem::create_symlink(victim, planted);
         return true;
       }},
      {"a folder", [&] { return std::filesystem::create_directory(planted); }},
      {"a file of another user",
       [&] {
         if (::geteuid() != 0) return false;  // only root can give a file away
         write_file(planted, "someone else's");
         return ::chown(planted.c_str(), 65534, 65534) == 0 && ::chmod(planted.c_str(), 0644) == 0;
       }},
  };
  for (const auto& p : plants) {
    std::filesystem::remove_all(tmp());
    std::filesystem::create_directories(tmp());
    std::filesystem::remove(victim);
    std::filesystem::remove(record("lp.args"));
    if (!p.plant()) continue;
    EXPECT_EQ(print_receipt(system, {"receipt", "Front"}), (PrintResult{true, "Print job submitted"})) << p.what;
    EXPECT_EQ(read_file(record("lp.content")), "receipt") << p.what;
    EXPECT_EQ(read_file(record("lp.folder")), "700 " + std::to_string(::geteuid()) + "\n") << p.what;
    const auto arguments = recorded_arguments(record("lp.args"));
    ASSERT_EQ(arguments.size(), 5u) << p.what;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(arguments[4]).parent_path())) << p.what;
    // Only what was planted is left.
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(tmp())) ++left;
    EXPECT_EQ(left, std::string_view(p.what) == "nothing" ? 0u : 1u) << p.what;
    if (std::filesystem::exists(victim)) {
      EXPECT_EQ(read_file(victim), "keep me");
    }
  }
  // Two calls never share a folder.
  print_receipt(system, {"one", "Front"});
  const auto first = recorded_arguments(record("lp.args"));
  print_receipt(system, {"two", "Front"});
  const auto both = recorded_arguments(record("lp.args"));
  ASSERT_GE(both.size(), 10u);
  EXPECT_NE(both[4], both[9]);
}

// A loopback socket that takes connections and never says a word: what a
// hung CUPS server looks like to its tools. The stand-in tools talk to it as
// the real ones do (CUPS_SERVER), through a child process, so ending only the
// tool would leave its child holding the pipes.
class SilentPrintingSystemTest : public LinuxPrinterSystemTest {
 protected:
  SilentPrintingSystemTest() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listener_, 16) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      server_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }
  ~SilentPrintingSystemTest() override { ::close(listener_); }

  void SetUp() override {
    ASSERT_FALSE(server_.empty()) << "no loopback socket";
    // Connects, asks, and waits for an answer that never comes.
    const std::string ask =
        "exec 3<>\"/dev/tcp/${CUPS_SERVER%:*}/${CUPS_SERVER#*:}\" || exit 9\n"
        "printf 'POST / HTTP/1.1\\r\\nHost: localhost\\r\\n\\r\\n' >&3\n"
        "cat <&3 >/dev/null\n"
        "echo 'the server closed' >&2\n";
    install_tool("lpstat", ask, "/bin/bash");
    install_tool("lp", ask, "/bin/bash");
  }

  // True once every connection the tools opened has been closed by their
  // side: the tools and everything they started are gone. (A tool ended
  // before it got to connect, on a slow machine, leaves none.)
  bool every_client_gone() {
    for (;;) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (connection < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      pollfd closed{connection, POLLIN, 0};
      char buffer[512];
      bool ended = false;
      while (!ended && ::poll(&closed, 1, 5000) == 1) ended = ::recv(connection, buffer, sizeof buffer, 0) <= 0;
      ::close(connection);
      if (!ended) return false;
    }
  }

  int listener_ = -1;
  std::string server_;
  ScopedVariable cups_server_{"CUPS_SERVER", ""};
};

TEST_F(SilentPrintingSystemTest, EachCallEndsAtItsTimeLimitWithItsTools) {
  ::setenv("CUPS_SERVER", server_.c_str(), 1);
  LinuxPrinterSystem bounded(temp.path() / "lp0", std::chrono::milliseconds(1500));

  // The list says what happened, and the page's call answers no printers.
  const auto queues = bounded.list_printers();
  ASSERT_FALSE(queues) << "listed " << queues->size() << " printers";
  EXPECT_EQ(queues.error(), "the printing system did not answer within 1500 ms");
  EXPECT_TRUE(every_client_gone()) << "lpstat or its child outlived the call";
  const auto listed = list_printers(bounded);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  EXPECT_TRUE(every_client_gone()) << "lpstat or its child outlived the call";

  EXPECT_EQ(print_receipt(bounded, {"receipt", "Front"}),
            (PrintResult{false, "Failed to execute print command: the printing system did not answer within 1500 ms"}));
  EXPECT_TRUE(every_client_gone()) << "lp or its child outlived the call";
  EXPECT_TRUE(std::filesystem::is_empty(tmp())) << "the receipt stayed behind";

  // A parallel port that takes nothing: a pipe nobody reads, more than it holds.
  const auto port = temp.path() / "lp0";
  ASSERT_EQ(::mkfifo(port.c_str(), 0600), 0);
  const int holder = ::open(port.c_str(), O_RDWR | O_CLOEXEC);  // keeps a reader that never reads
  ASSERT_GE(holder, 0);
  EXPECT_EQ(print_receipt(bounded, {std::string(4 << 20, 'r'), std::nullopt}),
            (PrintResult{false, "Failed to execute print command: the printing system did not answer within 1500 ms"}));
  ::close(holder);
  EXPECT_TRUE(std::filesystem::is_empty(tmp()));
}

}  // namespace
}  // namespace kelnir::commands::printer
