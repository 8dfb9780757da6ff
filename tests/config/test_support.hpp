#pragma once
// Small helpers shared by the configuration tests.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#ifndef _WIN32
#include <stdlib.h>
#include <unistd.h>
#endif

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace kelnir::config::testing {

inline std::filesystem::path source_dir() { return KELNIR_CONFIG_SOURCE_DIR; }

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

#ifndef _WIN32  // the tests that run build-machine programs stay on the build machine
// The shared temporary folder, named for these tests.
struct TempDir : test_support::TempFolder {
  TempDir() : test_support::TempFolder("kelnir-config") {}
};

struct NodeRun {
  int exit_code = -1;
  std::string output;
};

// Runs a JavaScript program with Node.js and returns what it printed.
inline NodeRun run_node(const std::string& program) {
  TempDir dir;
  const auto file = dir.path() / "program.js";
  std::ofstream(file) << program;
  const std::string command = std::string("'") + KELNIR_NODE_EXECUTABLE + "' '" + file.string() + "' 2>&1";
  NodeRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

#endif

// JavaScript string literal for any text.
inline std::string js_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    char escaped[8];
    if (c == '"' || c == '\\' || c < 0x20) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace kelnir::config::testing
