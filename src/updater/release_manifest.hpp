#pragma once
// The release manifest the update server answers a check with.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"
#include "shell/semver.hpp"

namespace kelnir::updater {

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct ReleaseManifest {
  shell::Semver version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Per platform key; absent when the manifest gives one top-level package.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<PlatformEntry> package;  // top-level url and signature
};

// `body` is JSON text (the caller has checked that it parses). Fails with the
// reader's text: "missing field `version`", "invalid value for `pub_date`: ..."
// and the others of the manifest's rules.
shell::Result<ReleaseManifest> read_release_manifest(std::string_view body);

// RFC 3339 date and time, e.g. "2026-01-02T03:04:05Z" or with "+01:00".
shell::Status check_rfc3339(std::string_view text);

// An absolute URL: a scheme, ":" and at least one more character, that the
// shell's URL reader accepts.
shell::Status check_absolute_url(std::string_view text);

}  // namespace kelnir::updater
