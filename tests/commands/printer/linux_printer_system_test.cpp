// The CUPS tools as the program runs them, played by small scripts first on
// PATH that record the arguments they got: names reach the tool as one
// argument each, whatever they hold, and nothing is run by a shell.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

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
  // given) before running `body`.
  void install_tool(const std::string& name, const std::string& body) {
    const auto script = bin() / name;
    std::string text = "#!/bin/sh\n";
    text += "for a in \"$@\"; do printf '%s\\0' \"$a\"; done >> '" + record(name + ".args").string() + "'\n";
    if (name == "lp") text += "cat \"$5\" > '" + record("lp.content").string() + "'\n";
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
  EXPECT_EQ(serialize_printer_list(list_printers(system)),
            R"([{"name":"Front","is_default":false},{"name":"Kitchen","is_default":false},)"
            R"({"name":"Receipt","is_default":true}])");
  EXPECT_EQ(recorded_arguments(record("lpstat.args")), (std::vector<std::string>{"-a", "-d"}));
  EXPECT_EQ(read_file(record("lpstat.lc_all")), "C");
}

TEST_F(LinuxPrinterSystemTest, ListWithoutDefaultOrWithoutQueues) {
  install_tool("lpstat", "case \"$1\" in\n-a) printf '%s' '" + std::string(LPSTAT_A) +
                             "';;\n-d) echo 'no system default destination';;\nesac");
  for (const auto& printer : list_printers(system)) EXPECT_FALSE(printer.is_default) << printer.name;

  install_tool("lpstat", "echo 'lpstat: No destinations added.' >&2; exit 1");
  EXPECT_TRUE(list_printers(system).empty());
}

TEST_F(LinuxPrinterSystemTest, MissingToolsGiveEmptyListAndStartFailure) {
  ScopedVariable only_empty_folder("PATH", make_folder("empty").string());
  EXPECT_EQ(serialize_printer_list(list_printers(system)), "[]");
  EXPECT_EQ(print_receipt(system, {"receipt", "Front"}),
            (PrintResult{false, "Failed to execute print command: program not found"}));
  EXPECT_FALSE(std::filesystem::exists(tmp() / "kelnir_receipt.bin"));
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
      "",
  };
  const std::string content = std::string("\x1b@receipt\x00\x7f\n", 12) + "\xC3\xA9";
  for (const auto& name : names) {
    std::filesystem::remove(record("lp.args"));
    EXPECT_EQ(print_receipt(system, {content, name}), (PrintResult{true, "Print job submitted"})) << name;
    EXPECT_EQ(recorded_arguments(record("lp.args")),
              (std::vector<std::string>{"-d", name, "-o", "raw", (tmp() / "kelnir_receipt.bin").string()}));
    EXPECT_EQ(read_file(record("lp.content")), content);
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "PWNED")) << name;
    EXPECT_FALSE(std::filesystem::exists(tmp() / "kelnir_receipt.bin"));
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

}  // namespace
}  // namespace kelnir::commands::printer
