#include "settings/store.hpp"

#include <sys/types.h>

#include <fmt/format.h>

#include "settings/config_format.hpp"
#include "settings/file_io.hpp"
#include "settings/keystore_format.hpp"
#include "settings/store_detail.hpp"
#include "settings/text_rules.hpp"
#include "shell/log.hpp"
#include "shell/private_files.hpp"
#include "shell/utf8.hpp"

namespace kelnir::settings {
using shell::is_valid_utf8;
namespace {

constexpr std::string_view LOG_TARGET = "kelnir_ostrel_lib::settings";
constexpr mode_t CONFIG_FILE_MODE = 0600;    // addresses and choices of this user: owner only
constexpr mode_t KEYSTORE_FILE_MODE = 0600;  // keys and a password: owner only

std::mutex& store_mutex() {
  static std::mutex mutex;
  return mutex;
}

shell::Result<std::filesystem::path> file_path(const DataFolder& folder, std::string_view file_name) {
  auto dir = folder.resolve();
  if (!dir) return shell::fail(fmt::format("Failed to get app data dir: {}", dir.error()));
  if (auto created = shell::create_private_folders(*dir); !created)
    return shell::fail(fmt::format("Failed to create app data dir: {}", created.error()));
  return *dir / file_name;
}

// A byte-order mark is what some Windows editors put before a file they
// save; the rest of such a file is exactly what was stored, so it is read
// past rather than taken for damage (which would cost a database key).
constexpr std::string_view UTF8_BYTE_ORDER_MARK = "\xEF\xBB\xBF";

std::string_view without_byte_order_mark(std::string_view text) {
  if (text.starts_with(UTF8_BYTE_ORDER_MARK)) text.remove_prefix(UTF8_BYTE_ORDER_MARK.size());
  return text;
}

// What a read of a settings file found: nothing there, a record, or a file
// that cannot be read as one.
template <class Record>
struct Loaded {
  bool exists = false;
  std::optional<Record> record;
};

template <class Record, class Parse>
Loaded<Record> load_file(const std::filesystem::path& path, Parse parse) {
  auto content = read_whole_file(path);
  Loaded<Record> loaded;
  loaded.exists = content.exists;
  if (!content.exists || !content.bytes || !is_valid_utf8(*content.bytes)) return loaded;
  if (auto parsed = parse(without_byte_order_mark(*content.bytes))) loaded.record = std::move(*parsed);
  return loaded;
}

// A file that exists but would load as the defaults is moved aside before it
// is replaced, so a damaged or foreign file (and any key in it) survives;
// answers where it went, or nothing when it was fine as it was.
template <class Parse>
shell::Result<std::optional<std::filesystem::path>> keep_unreadable_aside(const std::filesystem::path& path,
                                                                          Parse parse) {
  auto content = read_whole_file(path);
  if (!content.exists) return std::nullopt;
  if (content.bytes && is_valid_utf8(*content.bytes) && parse(without_byte_order_mark(*content.bytes)))
    return std::nullopt;
  auto moved = keep_aside_unreadable(path);
  if (!moved) return shell::fail(moved.error());
  shell::log::warn(LOG_TARGET, "Kept unreadable {} aside as {}", path.filename().string(), moved->filename().string());
  return *moved;
}

// The new content is written and flushed before anything else changes, so a
// save that fails (a full disk) leaves the files as they were.
template <class Parse>
shell::Status replace_keeping_unreadable(const std::filesystem::path& path, const std::string& bytes, mode_t mode,
                                         Parse parse, detail::FoundFile found) {
  if (auto replaceable = check_replaceable(path); !replaceable) return replaceable;
  auto pending = PendingReplacement::write(path, bytes, mode);
  if (!pending) return shell::fail(pending.error());
  shell::Result<std::optional<std::filesystem::path>> aside = std::nullopt;
  if (found != detail::FoundFile::readable_or_absent) aside = keep_unreadable_aside(path, parse);
  if (!aside) return shell::fail(aside.error());
  if (auto committed = pending->commit(); !committed) {
    if (*aside) restore_kept_aside(**aside, path);
    return committed;
  }
  return {};
}

template <class Parse>
shell::Status save_file(const DataFolder& folder, std::string_view file_name, std::string_view what,
                        const std::string& bytes, mode_t mode, Parse parse, detail::FoundFile found) {
  auto path = file_path(folder, file_name);
  if (!path) return shell::fail(path.error());
  if (auto written = replace_keeping_unreadable(*path, bytes, mode, parse, found); !written)
    return shell::fail(fmt::format("Failed to write {}: {}", what, written.error()));
  remove_stale_temporaries(*path);
  return {};
}

// Load rules for the two addresses: an outdated api_url means setup must be
// done again; both addresses in normal form. An address over the setters'
// bound (an older version's, a hand edit) counts as absent: the API address
// goes into the local server's environment, and one too long there stopped
// every start (a LAN client's hub address becomes its API address).
void apply_load_rules(AppConfig& config) {
  for (auto* url : {&config.api_url, &config.cloud_api_url, &config.hub_url})
    if (url->size() > MAX_URL_BYTES) url->clear();
  if (strip_trailing_slashes(trim_unicode_white_space(config.api_url)) == LEGACY_API_URL) {
    config.setup_completed = false;
  }
  config.api_url = normalize_api_url(config.api_url);
  config.cloud_api_url = normalize_api_url(config.cloud_api_url);
}

}  // namespace

namespace detail {

std::unique_lock<std::mutex> lock_store() { return std::unique_lock<std::mutex>(store_mutex()); }

AppConfig load_config_locked(const DataFolder& folder, FoundFile* found) {
  FoundFile ignored = FoundFile::unchecked;
  if (found == nullptr) found = &ignored;
  *found = FoundFile::unchecked;
  auto path = file_path(folder, CONFIG_FILE_NAME);
  if (!path) return default_app_config();
  auto loaded = load_file<AppConfig>(*path, [](std::string_view text) { return parse_app_config(text); });
  if (!loaded.exists || loaded.record) *found = FoundFile::readable_or_absent;
  if (!loaded.exists) return default_app_config();
  if (loaded.record) {
    apply_load_rules(*loaded.record);
    return std::move(*loaded.record);
  }
  // An unreadable file is kept aside now (the save does that), and the
  // defaults take its place at once: otherwise every load until the user's
  // first change would make another installation id.
  AppConfig config = default_app_config();
  apply_load_rules(config);
  if (auto saved = save_config_locked(folder, config); !saved)
    shell::log::error(LOG_TARGET, "Failed to store the defaults in place of an unreadable config.json: {}",
                      saved.error());
  else
    *found = FoundFile::readable_or_absent;
  return config;
}

shell::Status save_config_locked(const DataFolder& folder, const AppConfig& config, FoundFile found) {
  return save_file(
      folder, CONFIG_FILE_NAME, "config", serialize_app_config_pretty(config), CONFIG_FILE_MODE,
      [](std::string_view text) { return parse_app_config(text).has_value(); }, found);
}

KeyStore load_keystore_locked(const DataFolder& folder) { return load_keystore_noting_locked(folder).keys; }

LoadedKeys load_keystore_noting_locked(const DataFolder& folder) {
  auto path = file_path(folder, KEYSTORE_FILE_NAME);
  if (!path) return {};
  auto loaded = load_file<KeyStore>(*path, [](std::string_view text) { return parse_keystore(text); });
  if (loaded.record) return {std::move(*loaded.record), false, FoundFile::readable_or_absent};
  if (!loaded.exists) return {KeyStore{}, false, FoundFile::readable_or_absent};
  return {KeyStore{}, true, FoundFile::unchecked};
}

shell::Status save_keystore_locked(const DataFolder& folder, const KeyStore& keys, FoundFile found) {
  return save_file(
      folder, KEYSTORE_FILE_NAME, "keystore", serialize_keystore(keys), KEYSTORE_FILE_MODE,
      [](std::string_view text) { return parse_keystore(text).has_value(); }, found);
}

bool check_first_run_locked(const DataFolder& folder) {
  auto path = file_path(folder, CONFIG_FILE_NAME);
  if (!path) return true;
  // Any failure to read the file's metadata counts as missing, as stat(2) would.
  std::error_code ec;
  const auto status = std::filesystem::status(*path, ec);
  if (ec || !std::filesystem::exists(status)) return true;
  return !load_config_locked(folder).setup_completed;
}

}  // namespace detail

shell::Result<std::filesystem::path> config_path(const DataFolder& folder) {
  return file_path(folder, CONFIG_FILE_NAME);
}

shell::Result<std::filesystem::path> keystore_path(const DataFolder& folder) {
  return file_path(folder, KEYSTORE_FILE_NAME);
}

AppConfig load_config(const DataFolder& folder) {
  auto lock = detail::lock_store();
  return detail::load_config_locked(folder);
}

shell::Status save_config(const DataFolder& folder, const AppConfig& config) {
  auto lock = detail::lock_store();
  return detail::save_config_locked(folder, config);
}

KeyStore load_keystore(const DataFolder& folder) {
  auto lock = detail::lock_store();
  return detail::load_keystore_locked(folder);
}

shell::Status save_keystore(const DataFolder& folder, const KeyStore& keys) {
  auto lock = detail::lock_store();
  return detail::save_keystore_locked(folder, keys);
}

bool check_first_run(const DataFolder& folder) {
  auto lock = detail::lock_store();
  return detail::check_first_run_locked(folder);
}

}  // namespace kelnir::settings
