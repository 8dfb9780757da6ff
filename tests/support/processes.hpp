#pragma once
// The processes a test started, found by its unique folder, so a test can
// end them all before it removes the folder.
#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

enum class Mention {
  command_or_folder,  // the command line or the working folder (a server that renames itself keeps its folder)
  // ... or the environment too: it finds the helpers a desktop session starts
  // on the program's behalf (the accessibility bus, the settings service),
  // which name no test folder yet write into the runtime folder they were given.
  anywhere,
};

// Running processes (not zombies, never this one) that mention `needle`.
std::vector<pid_t> processes_mentioning(const std::string& needle, Mention where = Mention::command_or_folder);

}  // namespace test_support
