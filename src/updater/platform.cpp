#include "updater/platform.hpp"

namespace kelnir::updater {

PlatformFacts this_platform() {
  PlatformFacts facts;
#if defined(_WIN32)
  facts.os = "windows";
  facts.installer_kind = "nsis";
#else
  facts.os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  facts.arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  facts.arch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  facts.arch = "i686";
#elif defined(__arm__)
  facts.arch = "armv7";
#else
  facts.arch = "unknown";
#endif
  return facts;
}

std::vector<std::string> platform_keys(const PlatformFacts& facts) {
  std::vector<std::string> keys;
  const std::string base = facts.os + "-" + facts.arch;
  if (facts.installer_kind) keys.push_back(base + "-" + *facts.installer_kind);
  keys.push_back(base);
  return keys;
}

}  // namespace kelnir::updater
