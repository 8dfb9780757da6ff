// Prints the release-manifest keys the updater of this executable asks for,
// comma-separated: the installer tests run it before and after the
// packaging step wrote its marker.
#include <cstdio>
#include <string>

#include "updater/platform.hpp"

int main() {
  std::string line;
  for (const auto& key : kelnir::updater::platform_keys(kelnir::updater::this_platform()))
    line += (line.empty() ? "" : ",") + key;
  std::puts(line.c_str());
  return 0;
}
