#pragma once
// Store operations for callers that already hold the store lock, so that a
// whole load-change-save (a command body) runs under one lock.
#include <mutex>

#include "settings/store.hpp"

namespace kelnir::settings::detail {

// The one process-wide lock that orders every load and save of both files.
[[nodiscard]] std::unique_lock<std::mutex> lock_store();

// What a load found of the file a save then replaces, under the same lock.
// A file that read as a record, or no file, needs no second read before it
// is replaced; otherwise the save reads it again and keeps it aside when it
// cannot be read.
enum class FoundFile { unchecked, readable_or_absent };

AppConfig load_config_locked(const DataFolder& folder, FoundFile* found = nullptr);
shell::Status save_config_locked(const DataFolder& folder, const AppConfig& config,
                                 FoundFile found = FoundFile::unchecked);
KeyStore load_keystore_locked(const DataFolder& folder);
// The keys, and whether a keystore.json was there that could not be read
// (its keys then load as empty, and a save keeps the file aside).
struct LoadedKeys {
  KeyStore keys;
  bool unreadable = false;
  FoundFile found = FoundFile::unchecked;
};
LoadedKeys load_keystore_noting_locked(const DataFolder& folder);
shell::Status save_keystore_locked(const DataFolder& folder, const KeyStore& keys,
                                   FoundFile found = FoundFile::unchecked);
bool check_first_run_locked(const DataFolder& folder);

}  // namespace kelnir::settings::detail
