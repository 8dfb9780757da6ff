/*
 * Reduces entry names to component lists and judges link targets, with the separators and drive
 * rules chosen at compile time; split_entry_path's parts give both the joined name the writer uses
 * and the folder depth that symlink_stays_inside measures climbs against.
 */
#include "sidecar/archive_entry_path.hpp"

namespace kelnir::sidecar {

namespace {

#ifdef _WIN32
constexpr std::string_view kSeparators = "/\\";
#else
constexpr std::string_view kSeparators = "/";
#endif

// Calls `each` with every component of `path`, "" and "." left out.
template <class F>
void for_each_component(std::string_view path, F&& each) {
  while (!path.empty()) {
    // With no separator left, cut is npos and substr keeps the whole rest; e.g. "a//./b/" yields
    // "a" then "b".
    const auto cut = path.find_first_of(kSeparators);
    const auto part = path.substr(0, cut);
    path = cut == std::string_view::npos ? std::string_view{} : path.substr(cut + 1);
    if (part.empty() || part == ".") continue;
    each(part);
  }
}

bool starts_with_drive([[maybe_unused]] std::string_view path) {
#ifdef _WIN32
  const bool letter = !path.empty() && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return letter && path.size() >= 2 && path[1] == ':';
#else
  return false;
#endif
}

}  // namespace

std::string EntryPath::joined() const {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

EntryPath split_entry_path(std::string_view path) {
  // Only the two drive bytes go; a separator after them is dropped as an empty component, so
  // "C:\x" gives "x".
  if (starts_with_drive(path)) path.remove_prefix(2);
  EntryPath result;
  for_each_component(path, [&](std::string_view part) {
    // The ".." is still kept in parts; callers decide from the flag.
    if (part == "..") result.has_parent_ref = true;
    result.parts.emplace_back(part);
  });
  return result;
}

bool symlink_stays_inside(const EntryPath& link, std::string_view target) {
  if (target.empty() || kSeparators.find(target.front()) != std::string_view::npos || starts_with_drive(target))
    return false;
  // unpack_entry skips empty paths first, so parts holds at least the link's own name. Example:
  // link "a/b/l" has depth 2; "../../x" stays, "../../../x" makes three climbs and leaves,
  // "x/../y" is refused after descending.
  const std::size_t depth = link.parts.size() - 1;  // folders above the link inside the target folder
  std::size_t climbs = 0;
  bool descended = false;
  bool inside = true;
  for_each_component(target, [&](std::string_view part) {
    if (part == "..") {
      if (descended || ++climbs > depth) inside = false;
    } else {
      descended = true;
    }
  });
  return inside;
}

bool is_special_file(archive_entry* entry) {
  switch (archive_entry_filetype(entry)) {
    case AE_IFCHR:
    case AE_IFBLK:
    case AE_IFIFO:
    case AE_IFSOCK:
      return true;
    default:
      return false;
  }
}

#ifdef _WIN32
const char* entry_pathname(archive_entry* entry) { return archive_entry_pathname_utf8(entry); }
const char* entry_symlink(archive_entry* entry) { return archive_entry_symlink_utf8(entry); }
const char* entry_hardlink(archive_entry* entry) { return archive_entry_hardlink_utf8(entry); }
#else
const char* entry_pathname(archive_entry* entry) { return archive_entry_pathname(entry); }
const char* entry_symlink(archive_entry* entry) { return archive_entry_symlink(entry); }
const char* entry_hardlink(archive_entry* entry) { return archive_entry_hardlink(entry); }
#endif

}  // namespace kelnir::sidecar
