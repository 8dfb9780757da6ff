// Test program: one launch of a program that wants to be the only instance.
// Usage: instance_probe <folder> <identifier> [more arguments...]
// Exit code 0: handed over to the running instance; 3: became the instance
// itself; 1: failed (the text on stderr).
#include <cstdio>
#include <variant>

#include "shell/single_instance_lock.hpp"
#include "shell/wide_text.hpp"

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  auto got = shell::SingleInstanceLock::acquire(std::filesystem::path(argv[1]), shell::to_utf8(argv[2]),
                                                shell::own_launch_request());
  if (!got) {
    std::fprintf(stderr, "instance_probe: %s\n", got.error().text().c_str());
    return 1;
  }
  return std::holds_alternative<shell::SingleInstanceLock::HandedOver>(*got) ? 0 : 3;
}
