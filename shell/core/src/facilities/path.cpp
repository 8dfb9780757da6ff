// Facility "path": the application's folders and path arithmetic with the
// platform's (POSIX) rules. Paths are texts; nothing touches the disk.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

#include "core_facilities.hpp"
#include "shell/acl/vocabulary.hpp"
#include "shell/base_directories.hpp"

namespace shell::detail {
namespace {

namespace op = acl::vocab::path;

// Keeps a lone slash: "///" gives "/", "a/b//" gives "a/b", and "" stays "".
std::string strip_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return std::string(p);
}

// Result<std::vector<std::string>> of the "paths" array.
Result<std::vector<std::string>> path_list(const OperationArgs& args) {
  auto list = args.array("paths");
  if (!list) return fail(list.error());
  std::vector<std::string> out;
  for (const auto& item : **list) {
    // A single non-string element refuses the whole list.
    if (!item.is_string()) return fail(args.invalid("paths", "an array of strings"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

// The non-empty parts with "/" between them. Appends in place: copying the
// text so far once per part would grow with the square of the input.
std::string join_parts(std::span<const std::string> parts) {
  // One separator slot per part bounds the result from above, so the single reserve below is never
  // exceeded.
  std::size_t size = 0;
  for (const auto& p : parts) size += p.size() + 1;
  std::string joined;
  joined.reserve(size);
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return joined;
}

// Runs `compute` on the "path" argument and answers its text.
template <class Compute>
OperationBody on_path(Compute compute) {
  // `compute` receives the path text, and its result is what the promise resolves with.
  return [compute](CommandRequest& request) {
    OperationArgs args(request);
    auto path = args.string("path");
    if (!path) return request.resolver.reject(path.error());
    request.resolver.resolve(compute(*path));
  };
}

// Purely textual, with no symlinks and no disk access. Example: "a/./b/../../.." gives [a], then
// [], then [".."], so the result is "..". For "/../x" the ".." at the root is dropped, giving
// "/x". Both "" and "a/.." give ".".
std::string normalize_path(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Uses `<=` so the text after the last slash is read too. A trailing slash yields one last empty
  // part, which is skipped, and then `start` passes the size.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto part = path.substr(start, end - start);
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      // A ".." cancels the part before it unless that part is itself a ".." kept at the start of a
      // relative path. At the start of an absolute path it is dropped.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

// Examples: "/a/b/" gives "/a", "a//b" gives "a", "/a" gives "/", "/" gives "/", and "a" gives
// ".".
std::string path_dirname(std::string_view path) {
  const auto p = strip_trailing_slashes(path);
  const auto slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return strip_trailing_slashes(std::string_view(p).substr(0, slash));
}

// Examples: "/a/b/" gives "b" and "a" gives "a". The root alone has no name, so it gives "".
std::string path_basename(std::string_view path) {
  const auto p = strip_trailing_slashes(path);
  if (p == "/") return "";
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Answers the text after the last dot of the name, without the dot. "x.tar.gz" gives "gz", and
// "a." gives "". A leading dot as in ".bashrc" gives "", because that dot does not start an
// extension.
std::string path_extension(std::string_view path) {
  const auto name = path_basename(path);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

}  // namespace

OperationTable path_operations() {
  OperationTable table;
  table.add(op::resolve_directory, [](CommandRequest& request) {
    OperationArgs args(request);
    auto name = args.non_empty_string("directory");
    if (!name) return request.resolver.reject(name.error());
    // Accepts "APPCONFIG" as well as "$APPCONFIG", and the name must be one listed in
    // `base_dir::all`.
    const std::string variable = name->front() == '$' ? *name : "$" + *name;
    if (std::ranges::find(base_dir::all, variable) == base_dir::all.end())
      return request.resolver.reject(args.invalid("directory", "the name of a base folder, e.g. $APPCONFIG"));
    auto base = base_directory(request.app.path(), variable);
    if (!base) return request.resolver.reject(base.error());
    auto sub = args.string_or("path", "");
    if (!sub) return request.resolver.reject(sub.error());
    if (!sub->empty() && sub->front() == '/')
      return request.resolver.reject(args.invalid("path", "a path relative to the base folder"));
    // Joined first and normalized after, so "logs/./x" under the base becomes base + "/logs/x". An
    // empty path answers the base folder itself, normalized.
    request.resolver.resolve(normalize_path(sub->empty() ? base->string() : base->string() + "/" + *sub));
  });
  // A list of parts may hold megabytes: read, joined, answered and freed off
  // the main thread.
  table.add(op::resolve, off_main_thread([](CommandRequest& request) {
              OperationArgs args(request);
              auto paths = path_list(args);
              if (!paths) return request.resolver.reject(paths.error());
              // From the last absolute part on; earlier parts do not count.
              std::size_t first = 0;
              // Counts down with `i-- > 0`, so an empty list never wraps. For ["a", "/b", "c",
              // "/d", "e"] the scan stops at index 3 and joins "/d/e".
              for (std::size_t i = paths->size(); i-- > 0;) {
                if (!(*paths)[i].empty() && (*paths)[i].front() == '/') {
                  first = i;
                  break;
                }
              }
              auto joined = join_parts(std::span(*paths).subspan(first));
              // A relative or empty result is anchored at the process's working folder as it is at
              // call time. An empty list therefore answers that folder.
              if (joined.empty() || joined.front() != '/') {
                std::error_code ec;
                const auto cwd = std::filesystem::current_path(ec);
                if (ec) return request.resolver.reject("Failed to read the working folder: " + ec.message());
                joined = joined.empty() ? cwd.string() : cwd.string() + "/" + joined;
              }
              request.resolver.resolve(normalize_path(joined));
            }));
  table.add(op::normalize, on_path([](const std::string& p) { return normalize_path(p); }));
  table.add(op::join, off_main_thread([](CommandRequest& request) {
              OperationArgs args(request);
              auto paths = path_list(args);
              if (!paths) return request.resolver.reject(paths.error());
              // Unlike resolve, an absolute part in the middle does not reset the join. ["a",
              // "/b"] becomes "a/b", because parts are glued with "/" and a doubled slash
              // normalizes away.
              request.resolver.resolve(normalize_path(join_parts(*paths)));
            }));
  table.add(op::dirname, on_path([](const std::string& p) { return path_dirname(p); }));
  table.add(op::extname, on_path([](const std::string& p) { return path_extension(p); }));
  table.add(op::basename, [](CommandRequest& request) {
    OperationArgs args(request);
    auto path = args.string("path");
    if (!path) return request.resolver.reject(path.error());
    auto ext = args.string_or("ext", "");
    if (!ext) return request.resolver.reject(ext.error());
    auto name = path_basename(*path);
    // The suffix is cut only when the name is longer than it. "a.txt" with ".txt" gives "a", but
    // ".txt" with ".txt" stays ".txt".
    if (!ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) name.resize(name.size() - ext->size());
    request.resolver.resolve(name);
  });
  table.add(op::is_absolute, [](CommandRequest& request) {
    OperationArgs args(request);
    auto path = args.string("path");
    if (!path) return request.resolver.reject(path.error());
    // Textual only: an empty path is not absolute.
    request.resolver.resolve(!path->empty() && path->front() == '/');
  });
  return table;
}

}  // namespace shell::detail
