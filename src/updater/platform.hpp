#pragma once
// Which package of a release manifest belongs to this program.
#include <optional>
#include <string>
#include <vector>

namespace kelnir::updater {

struct PlatformFacts {
  std::string os;                             // "windows", "linux"
  std::string arch;                           // "x86_64", "aarch64", ...
  std::optional<std::string> installer_kind;  // "nsis", "msi"; none when unknown
};

// This build: on Windows "windows", "x86_64" and the installer kind its
// executable's marker names (none before packaging); on Linux "linux", the
// machine's architecture and no installer kind (the package is one
// self-contained installer executable).
PlatformFacts this_platform();

// The kind the executable's marker names: "nsis", "msi", or none.
std::optional<std::string> installer_kind_from_marker();

// The manifest keys tried in order: "<os>-<arch>-<kind>" (when the kind is
// known), then "<os>-<arch>".
std::vector<std::string> platform_keys(const PlatformFacts& facts);

}  // namespace kelnir::updater
