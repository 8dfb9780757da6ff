/*
 * Settings commands check their arguments first: byte bounds, then the URL scheme. They then
 * change config.json or keystore.json through change_config or change_keystore. Each of those runs
 * one load, one change and one save with the store lock held. The getters answer what load_config
 * or load_keystore gives. get_db_encryption_key makes the database key on first request and saves
 * it under the same lock before answering it. Every refusal is a fixed English text.
 */
#include "settings/commands.hpp"

#include <array>
#include <fmt/format.h>

#include "settings/config_format.hpp"
#include "settings/store.hpp"
#include "settings/store_detail.hpp"
#include "settings/text_rules.hpp"
#include "shell/log.hpp"

namespace kelnir::settings {
namespace {

// The log target for the warning that get_db_encryption_key writes when it replaces an unreadable
// keystore.
constexpr std::string_view LOG_TARGET = "kelnir_ostrel_lib::settings";
constexpr std::string_view API_URL_SCHEME_REFUSAL = "API URL must start with http:// or https://";
constexpr std::string_view HUB_URL_SCHEME_REFUSAL = "Hub URL must start with http:// or https://";
constexpr std::string_view API_URL_LENGTH_REFUSAL = "API URL exceeds 4 KiB";
constexpr std::string_view HUB_URL_LENGTH_REFUSAL = "Hub URL exceeds 4 KiB";
constexpr std::string_view FACILITY_ID_LENGTH_REFUSAL = "Facility ID exceeds 1 KiB";
constexpr std::string_view ORGANIZATION_ID_LENGTH_REFUSAL = "Organization ID exceeds 1 KiB";
constexpr std::string_view USERNAME_LENGTH_REFUSAL = "Username exceeds 4 KiB";
constexpr std::string_view PASSWORD_LENGTH_REFUSAL = "Password exceeds 4 KiB";
// The refusal texts write the bounds out by hand. If a bound constant changes, the build stops
// until the texts match it.
static_assert(MAX_URL_BYTES == 4096 && MAX_ID_BYTES == 1024 && MAX_CREDENTIAL_BYTES == 4096,
              "the refusal texts name the bounds");

// The refusal of a text over `max_bytes`, or none.
shell::Status within(std::string_view text, std::size_t max_bytes, std::string_view refusal) {
  // The bound counts bytes, not characters. At MAX_URL_BYTES, 4096 bytes pass and 4097 are
  // refused, and each byte of a multi-byte UTF-8 character counts.
  if (text.size() > max_bytes) return shell::fail(std::string(refusal));
  return {};
}

// The hub's address and the two ids save_hub_config stores.
shell::Status check_hub_texts(std::string_view hub_url, std::string_view facility_id,
                              std::string_view organization_id) {
  // Checks run in argument order and answer only the first refusal.
  if (auto s = within(hub_url, MAX_URL_BYTES, HUB_URL_LENGTH_REFUSAL); !s) return s;
  if (auto s = within(facility_id, MAX_ID_BYTES, FACILITY_ID_LENGTH_REFUSAL); !s) return s;
  return within(organization_id, MAX_ID_BYTES, ORGANIZATION_ID_LENGTH_REFUSAL);
}

// One load, one change, one save, with the store lock held throughout so that
// two commands cannot lose each other's change.
template <class Change>
shell::Status change_config(const DataFolder& folder, Change change) {
  auto lock = detail::lock_store();
  // Starts as unchecked. load_config_locked records what it found, and that result is handed to
  // save_config_locked.
  detail::FoundFile found = detail::FoundFile::unchecked;
  AppConfig config = detail::load_config_locked(folder, &found);
  change(config);
  return detail::save_config_locked(folder, config, found);
}

// The keystore counterpart of change_config: one locked load, change and save of the keys, passing
// the load's `found` on to the save.
template <class Change>
shell::Status change_keystore(const DataFolder& folder, Change change) {
  auto lock = detail::lock_store();
  auto loaded = detail::load_keystore_noting_locked(folder);
  change(loaded.keys);
  return detail::save_keystore_locked(folder, loaded.keys, loaded.found);
}

// The empty text clears the hub address; anything else needs a web scheme.
bool acceptable_hub_url(std::string_view url) { return url.empty() || has_http_scheme(url); }

// Two lowercase hex digits per byte, high half first. 0xA7 gives "a7", and a 32-byte key gives 64
// characters.
std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += HEX[b >> 4];
    out += HEX[b & 0x0F];
  }
  return out;
}

}  // namespace

shell::Result<std::string> get_api_url(const DataFolder& folder) { return load_config(folder).api_url; }

shell::Result<std::string> set_api_url(const DataFolder& folder, std::string_view url) {
  // The length check comes before the scheme check, so an overlong text gets the length refusal
  // even without a web scheme.
  if (auto s = within(url, MAX_URL_BYTES, API_URL_LENGTH_REFUSAL); !s) return shell::fail(s.error());
  if (!has_http_scheme(url)) return shell::fail(std::string(API_URL_SCHEME_REFUSAL));
  // Normalised once, outside the lock; the same text is stored and answered.
  std::string normalized = normalize_api_url(url);
  auto saved = change_config(folder, [&](AppConfig& c) {
    c.api_url = normalized;
    // Saving an API URL also marks setup as completed.
    c.setup_completed = true;
  });
  if (!saved) return shell::fail(saved.error());
  return normalized;
}

shell::Result<std::string> set_hub_url(const DataFolder& folder, std::string_view url) {
  if (auto s = within(url, MAX_URL_BYTES, HUB_URL_LENGTH_REFUSAL); !s) return shell::fail(s.error());
  if (!acceptable_hub_url(url)) return shell::fail(std::string(HUB_URL_SCHEME_REFUSAL));
  std::string stored(strip_trailing_slashes(url));
  auto saved = change_config(folder, [&](AppConfig& c) { c.hub_url = stored; });
  if (!saved) return shell::fail(saved.error());
  return stored;
}

shell::Status save_hub_config(const DataFolder& folder, std::string_view hub_url, std::string_view facility_id,
                              std::string_view organization_id) {
  // Every length check runs before the scheme check, and nothing is loaded until all of them pass.
  if (auto s = check_hub_texts(hub_url, facility_id, organization_id); !s) return s;
  if (!acceptable_hub_url(hub_url)) return shell::fail(std::string(HUB_URL_SCHEME_REFUSAL));
  return change_config(folder, [&](AppConfig& c) {
    // The lambda sees the deployment mode as loaded under the lock, so the mode saved last decides
    // whether api_url follows the hub.
    c.hub_url = std::string(strip_trailing_slashes(hub_url));
    c.facility_id = std::string(facility_id);
    c.organization_id = std::string(organization_id);
    c.setup_completed = true;
    // A LAN client talks to its hub as its API; stored as given, the next
    // load normalises it.
    if (c.deployment_mode == DeploymentMode::lan_client && !c.hub_url.empty()) c.api_url = c.hub_url;
  });
}

shell::Result<bool> is_first_run(const DataFolder& folder) { return check_first_run(folder); }

shell::Result<AppConfig> get_app_config(const DataFolder& folder) { return load_config(folder); }

shell::Result<std::string> get_installation_id(const DataFolder& folder) { return load_config(folder).client_id; }

shell::Result<std::string> set_deployment_mode(const DataFolder& folder, DeploymentMode mode) {
  auto saved = change_config(folder, [&](AppConfig& c) { c.deployment_mode = mode; });
  if (!saved) return shell::fail(saved.error());
  // The mode's JSON text is answered only after the save has succeeded.
  return serialize_deployment_mode(mode);
}

shell::Status set_sync_interval(const DataFolder& folder, std::uint64_t seconds) {
  // No range is checked: any 64-bit count is stored as given. The same holds for
  // set_backup_interval.
  return change_config(folder, [&](AppConfig& c) { c.sync_interval_secs = seconds; });
}

shell::Status set_backup_interval(const DataFolder& folder, std::uint64_t minutes) {
  return change_config(folder, [&](AppConfig& c) { c.backup_interval_mins = minutes; });
}

shell::Status set_facility_id(const DataFolder& folder, std::string_view facility_id) {
  if (auto s = within(facility_id, MAX_ID_BYTES, FACILITY_ID_LENGTH_REFUSAL); !s) return s;
  return change_config(folder, [&](AppConfig& c) { c.facility_id = std::string(facility_id); });
}

shell::Status set_organization_id(const DataFolder& folder, std::string_view organization_id) {
  if (auto s = within(organization_id, MAX_ID_BYTES, ORGANIZATION_ID_LENGTH_REFUSAL); !s) return s;
  return change_config(folder, [&](AppConfig& c) { c.organization_id = std::string(organization_id); });
}

shell::Result<std::string> get_db_encryption_key(const DataFolder& folder, const RandomSource& random) {
  // The lock covers the load, the generation and the save together. Two first calls therefore
  // cannot store two different keys: the later call sees the key the earlier one saved.
  auto lock = detail::lock_store();
  auto [keys, unreadable, found] = detail::load_keystore_noting_locked(folder);
  // A stored key is answered as it is, without checking its form.
  if (!keys.db_encryption_key.empty()) return keys.db_encryption_key;
  std::array<std::uint8_t, DB_ENCRYPTION_KEY_BYTES> bytes{};
  if (auto filled = random(bytes); !filled) {
    return shell::fail(fmt::format("Failed to generate database key: {}", filled.error()));
  }
  keys.db_encryption_key = hex_lower(bytes);
  // The raw bytes are wiped once they are hex-encoded; only the hex text in `keys` remains.
  bytes.fill(0);
  // If the save fails, the new key is not answered, so no data can be encrypted with a key that is
  // not on disk.
  if (auto saved = detail::save_keystore_locked(folder, keys, found); !saved) return shell::fail(saved.error());
  // Data encrypted before may need the old key: say where it is.
  if (unreadable)
    shell::log::warn(LOG_TARGET,
                     "Made a new database key in place of an unreadable keystore.json; the old file is "
                     "kept aside beside it with its key");
  return keys.db_encryption_key;
}

shell::Result<std::string> get_fernet_key(const DataFolder& folder) {
  KeyStore keys = load_keystore(folder);
  // An empty stored value counts as no key.
  if (keys.fernet_key.empty()) return shell::fail("No Fernet key stored");
  return keys.fernet_key;
}

shell::Status set_fernet_key(const DataFolder& folder, std::string_view key) {
  // Only the length is checked (44 characters); the text is not base64-decoded.
  if (key.size() != FERNET_KEY_LENGTH) return shell::fail("Fernet key must be 44 characters (base64-encoded)");
  return change_keystore(folder, [&](KeyStore& k) { k.fernet_key = std::string(key); });
}

shell::Result<std::pair<std::string, std::string>> get_credentials(const DataFolder& folder) {
  KeyStore keys = load_keystore(folder);
  // Moves both strings out of the local copy; an empty string means nothing is saved.
  return std::pair{std::move(keys.saved_username), std::move(keys.saved_password)};
}

shell::Status store_credentials(const DataFolder& folder, std::string_view username, std::string_view password) {
  if (auto s = within(username, MAX_CREDENTIAL_BYTES, USERNAME_LENGTH_REFUSAL); !s) return s;
  // Both bounds are checked before the write, so if either text is refused, neither is stored.
  if (auto s = within(password, MAX_CREDENTIAL_BYTES, PASSWORD_LENGTH_REFUSAL); !s) return s;
  return change_keystore(folder, [&](KeyStore& k) {
    k.saved_username = std::string(username);
    k.saved_password = std::string(password);
  });
}

shell::Status clear_credentials(const DataFolder& folder) {
  // Only the two credential fields are cleared; the other keys are saved back unchanged.
  return change_keystore(folder, [](KeyStore& k) {
    k.saved_username.clear();
    k.saved_password.clear();
  });
}

shell::Result<std::string> get_cloud_config_envelope(const DataFolder& folder) {
  return load_keystore(folder).cloud_config_envelope;
}

shell::Status store_cloud_config_envelope(const DataFolder& folder, std::string_view envelope) {
  // Text that is only white space is refused, but a text that passes is stored untrimmed, exactly
  // as given.
  if (trim_unicode_white_space(envelope).empty()) return shell::fail("Cloud configuration envelope cannot be empty");
  // The bound is inclusive: 65536 bytes are accepted and 65537 are refused.
  if (envelope.size() > MAX_CLOUD_CONFIG_ENVELOPE_BYTES) {
    return shell::fail("Cloud configuration envelope exceeds 64 KiB");
  }
  return change_keystore(folder, [&](KeyStore& k) { k.cloud_config_envelope = std::string(envelope); });
}

}  // namespace kelnir::settings
