#pragma once
// The server archive's fingerprint, taken ahead on a thread of its own at
// the program's start, while the window shell and the window start up: the
// supervisor's start-up thread needs it before it can start the server,
// and reading the whole archive then would delay the server by that much.
// Taking it reads the archive and changes nothing.
#include <filesystem>
#include <optional>
#include <string>

namespace kelnir::sidecar {

// Starts taking the fingerprint of `archive` (replacing one taken before).
// Without a thread to take it on, nothing is taken ahead.
void fingerprint_ahead(const std::filesystem::path& archive);

// The fingerprint taken ahead for `archive`, waiting for it when it is still
// being taken; nothing when none was taken for that path, when taking it
// failed, or when the file's size or modification time is no longer what it
// was while it was read.
std::optional<std::string> fingerprint_taken_ahead(const std::filesystem::path& archive);

}  // namespace kelnir::sidecar
