/*
 * Reads the updater settings, asks each configured endpoint in turn for a release manifest, and
 * picks this platform's package when the manifest offers a newer version. An offered update
 * carries the shared facility config, so download_verified and install_verified later use the same
 * limits, key and install step. download_and_install runs those two in that order, and
 * installation refuses a package whose verified version differs from the offered one.
 */
#include "updater/facility.hpp"

#include <fmt/format.h>

#include <charconv>

#include "shell/url.hpp"
#include "updater/minisign.hpp"
#include "updater/release_manifest.hpp"

namespace kelnir::updater {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains from is not
  // replaced again.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string encode_version(const std::string& version) {
  std::string out;
  for (unsigned char c : version) {
    // Control bytes, '+' and bytes from 0x7F up are percent-encoded, so "1.0.0+build" becomes
    // "1.0.0%2Bbuild"; every other byte passes unchanged.
    if (c < 0x20 || c == '+' || c >= 0x7f) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string quoted_list(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", keys[i]);
  return out + "]";
}

}  // namespace

shell::Result<UpdaterSettings> read_updater_settings(const nlohmann::ordered_json& value) {
  if (!value.is_object()) return shell::fail("invalid updater settings: expected an object");
  UpdaterSettings settings;
  auto endpoints = value.find("endpoints");
  // A missing or null endpoints field leaves the list empty, and check then fails because it has
  // nothing to fetch.
  if (endpoints != value.end() && !endpoints->is_null()) {
    if (!endpoints->is_array()) return shell::fail("invalid updater settings: `endpoints` must be a list of URLs");
    for (const auto& entry : *endpoints) {
      if (!entry.is_string()) return shell::fail("invalid updater settings: `endpoints` must be a list of URLs");
      settings.endpoints.push_back(entry.get<std::string>());
    }
  }
  auto pubkey = value.find("pubkey");
  if (pubkey == value.end() || !pubkey->is_string())
    return shell::fail("invalid updater settings: missing field `pubkey`");
  settings.pubkey = pubkey->get<std::string>();
  // Endpoints are checked only after pubkey has been read, so a missing key is reported before a
  // bad URL. Every endpoint must be absolute and use https.
  for (const auto& endpoint : settings.endpoints) {
    if (auto ok = check_absolute_url(endpoint); !ok) return shell::fail(ok.error());
    if (shell::parse_url(endpoint)->scheme != "https") return shell::fail(std::string(kInsecureEndpointText));
  }
  return settings;
}

std::string fill_endpoint(std::string endpoint, const shell::Semver& current, const PlatformFacts& platform) {
  const std::string version = encode_version(current.text());
  const std::string kind = platform.installer_kind.value_or("unknown");
  // Each placeholder is replaced in its percent-encoded spelling and in its literal brace
  // spelling.
  replace_all(endpoint, "%7B%7Bcurrent_version%7D%7D", version);
  replace_all(endpoint, "%7B%7Btarget%7D%7D", platform.os);
  replace_all(endpoint, "%7B%7Barch%7D%7D", platform.arch);
  replace_all(endpoint, "%7B%7Bbundle_type%7D%7D", kind);
  replace_all(endpoint, "{{current_version}}", version);
  replace_all(endpoint, "{{target}}", platform.os);
  replace_all(endpoint, "{{arch}}", platform.arch);
  replace_all(endpoint, "{{bundle_type}}", kind);
  return endpoint;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  // Only an optional plus sign followed by decimal digits is accepted, and from_chars then rejects
  // values beyond 64 bits. So "+1024" gives 1024, while "12a" or a 21-digit number gives nothing.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  for (char c : value)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t total = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), total);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return total;
}

shell::Result<std::optional<OfferedUpdate>> UpdateFacility::check() const {
  const FacilityConfig& config = *config_;
  std::optional<std::string> remembered_error;
  std::optional<ReleaseManifest> manifest;

  // Endpoints are tried in order until one yields a readable manifest. Too-large, timed-out and
  // other failed requests, and manifests that cannot be read, are remembered, and the next
  // endpoint is tried.
  for (const auto& endpoint : config.settings.endpoints) {
    const std::string url = fill_endpoint(endpoint, config.current_version, config.platform);
    if (auto ok = check_absolute_url(url); !ok) return shell::fail(ok.error());
    std::string body;
    auto response = http_get(url, "application/json", config.http, config.manifest_limits, nullptr,
                             [&body](std::span<const std::uint8_t> chunk) {
                               body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                             });
    if (!response) {
      const auto& failure = response.error();
      if (failure.kind == HttpFailure::Kind::too_large) {
        remembered_error = fmt::format("The release manifest at {} is larger than {} bytes", url,
                                       config.manifest_limits.max_body_bytes);
        continue;
      }
      if (failure.kind == HttpFailure::Kind::timed_out) {
        remembered_error = failure.text;
        continue;
      }
      const bool success_status = failure.status >= 200 && failure.status <= 299;
      // A manifest body that breaks off cannot be decoded.
      if (failure.kind == HttpFailure::Kind::body && success_status) return shell::fail("error decoding response body");
      if (failure.kind == HttpFailure::Kind::body) continue;  // not a success: the body is not read
      remembered_error = failure.text;
      continue;
    }
    // A 204 from any endpoint ends the check at once with no update offered.
    if (response->status == 204) return std::optional<OfferedUpdate>();
    // Any other non-success status moves on to the next endpoint without touching the remembered
    // error.
    if (response->status < 200 || response->status > 299) continue;
    // A success body that is not JSON fails the whole check instead of trying the next endpoint.
    if (!nlohmann::json::accept(body)) return shell::fail("error decoding response body");
    auto read = read_release_manifest(body);
    if (!read) {
      remembered_error = read.error();
      continue;
    }
    // A manifest found at a later endpoint clears the errors remembered from earlier ones.
    remembered_error.reset();
    manifest = std::move(*read);
    break;
  }
  // When no endpoint succeeded, the last remembered error is reported. The generic message covers
  // an empty endpoint list, or endpoints that were all skipped without leaving an error.
  if (remembered_error) return shell::fail(*remembered_error);
  if (!manifest) return shell::fail("Could not fetch a valid release JSON from the remote");

  const bool newer = shell::is_newer(manifest->version, config.current_version);

  PlatformEntry entry;
  if (!manifest->platforms) {
    entry = *manifest->package;
  } else {
    // The first key from platform_keys that is present in the manifest wins. This lookup runs
    // before the version test, so a missing platform fails the check even when nothing newer is
    // offered.
    const auto keys = platform_keys(config.platform);
    const PlatformEntry* found = nullptr;
    for (const auto& key : keys) {
      if (auto it = manifest->platforms->find(key); it != manifest->platforms->end()) {
        found = &it->second;
        break;
      }
    }
    if (!found)
      return shell::fail(fmt::format(
          "None of the fallback platforms `{}` were found in the response `platforms` object", quoted_list(keys)));
    entry = *found;
  }
  if (!newer) return std::optional<OfferedUpdate>();
  return std::optional<OfferedUpdate>(OfferedUpdate{manifest->version.text(), manifest->notes, manifest->pub_date,
                                                    std::move(entry.url), std::move(entry.signature), config_});
}

shell::Result<VerifiedPackage> download_verified(const OfferedUpdate& update, const ProgressCallback& progress,
                                                 const FinishedCallback& finished) {
  const FacilityConfig& config = *update.config;
  std::optional<std::uint64_t> total;
  auto package = PackageFile::create(config.product_name, update.version);
  if (!package) return shell::fail(package.error());
  std::optional<std::string> write_failure;
  auto response = http_get(
      update.package_url, "application/octet-stream", config.http, config.download_limits,
      [&total](const HttpResponse& r) -> shell::Status {
        if (r.status < 200 || r.status > 299)
          return shell::fail(fmt::format("`Download request failed with status: {}`", status_with_reason(r.status)));
        if (r.content_length) total = parse_content_length(*r.content_length);
        return {};
      },
      [&](std::span<const std::uint8_t> chunk) {
        // Progress is reported for every chunk, even after a write has failed. Only the first
        // write failure is kept, and appending stops after it.
        if (progress) progress(chunk.size(), total);
        if (write_failure) return;
        if (auto written = (*package)->append(chunk); !written) write_failure = written.error();
      });
  // Every failure lets go of the file, which takes it and its folder away.
  if (!response && response.error().kind == HttpFailure::Kind::too_large)
    return shell::fail(fmt::format("The update package at {} is larger than {} bytes, the most an update may take",
                                   update.package_url, config.download_limits.max_body_bytes));
  if (!response) return shell::fail(response.error().text);
  if (write_failure) return shell::fail(*write_failure);
  if (auto closed = (*package)->finish(); !closed) return shell::fail(closed.error());
  // finished is called once the file is complete, but before its signature has been checked.
  if (finished) finished();

  // The size limit for the signature check is the download limit, or kMaxPackageBytes when that
  // limit is zero.
  if (auto verified = verify_minisign_file(
          (*package)->path(), config.settings.pubkey, update.signature,
          config.download_limits.max_body_bytes != 0 ? config.download_limits.max_body_bytes : kMaxPackageBytes);
      !verified)
    return shell::fail(verified.error());
  return VerifiedPackage(std::move(*package), update.version);
}

shell::Status install_verified(const OfferedUpdate& update, VerifiedPackage package) {
  const FacilityConfig& config = *update.config;
  // A package verified for another version is refused before any install step runs.
  if (package.version_ != update.version)
    return shell::fail(fmt::format("The downloaded package is version {}, not {}", package.version_, update.version));
  if (!config.install_step) return shell::fail("no install step is available on this system");
  return config.install_step->install(package.file(),
                                      InstallRequest{config.product_name, update.version, config.arguments});
}

shell::Status download_and_install(const OfferedUpdate& update, const ProgressCallback& progress,
                                   const FinishedCallback& finished) {
  auto package = download_verified(update, progress, finished);
  if (!package) return shell::fail(package.error());
  return install_verified(update, std::move(*package));
}

}  // namespace kelnir::updater
