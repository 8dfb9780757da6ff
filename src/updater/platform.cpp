#include "updater/platform.hpp"

#include <string>

namespace kelnir::updater {

#if defined(_WIN32)
// How this copy of the program was packaged. The packaging step finds the
// prefix in the executable file and writes the kind into the eight bytes
// after it ("nsis" for the NSIS installer's copy); an unpackaged build keeps
// them empty. Volatile, so the bytes are read from the loaded image rather
// than folded into the code at build time.
extern "C" __attribute__((used)) volatile const char kelnir_installer_kind_marker[] =
    "KELNIR-INSTALLER-KIND:\0\0\0\0\0\0\0\0";
#endif

std::optional<std::string> installer_kind_from_marker() {
#if defined(_WIN32)
  constexpr std::size_t prefix = sizeof "KELNIR-INSTALLER-KIND:" - 1;
  std::string kind;
  for (std::size_t i = prefix; i < prefix + 8 && kelnir_installer_kind_marker[i] != '\0'; ++i)
    kind += kelnir_installer_kind_marker[i];
  if (kind == "nsis" || kind == "msi") return kind;
#endif
  return std::nullopt;
}

PlatformFacts this_platform() {
  PlatformFacts facts;
#if defined(_WIN32)
  facts.os = "windows";
  facts.installer_kind = installer_kind_from_marker();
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
