// Stands in for the program in the job test: starts the stand-in server
// (argv[1]) the way the program starts its server, prints the server's
// process id and waits to be ended.
#include <windows.h>

#include <cstdio>

#include "sidecar/child_process.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  kelnir::sidecar::ProcessSpec spec;
  spec.program = argv[1];
  spec.args = {"0", "200"};
  auto started = kelnir::sidecar::start_process(spec);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().text().c_str());
    return 1;
  }
  std::printf("%lld\n", static_cast<long long>(*started));
  std::fflush(stdout);
  Sleep(INFINITE);
  return 0;
}
