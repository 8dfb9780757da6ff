/*
 * Turns a page's file-dialog arguments into a FileDialogSpec and relays the chosen paths back.
 * read_file_dialog checks and copies the optional title, default path and filters against fixed
 * size bounds, and reads the multiple and directory flags only in open mode. file_dialog_operation
 * sets the calling window as parent, hands the spec to the given show callback, and answers from
 * the paths that callback reports.
 */
#include "shell/file_dialog_spec.hpp"

#include <fmt/format.h>

#include <utility>

#include "shell/utf8.hpp"

namespace shell {
namespace {

// Bounds of what a page may hand a file dialog: it builds one pattern per
// extension and lays out every filter on the main thread, so ten thousand
// filters froze the window for minutes. No real dialog comes near.
constexpr std::size_t kMaxFilters = 64;
constexpr std::size_t kMaxExtensionsPerFilter = 64;
constexpr std::size_t kMaxExtensionBytes = 255;     // a file name's limit
constexpr std::size_t kMaxDefaultPathBytes = 4096;  // a path's limit

}  // namespace

// Checks run in argument order, so the first bad argument is the one reported. The spec is
// returned only when every argument passes.
Result<FileDialogSpec> read_file_dialog(const OperationArgs& args, FileDialogSpec::Mode mode) {
  FileDialogSpec spec;
  spec.mode = mode;
  // The title is optional and defaults to empty.
  auto title = args.text_or("title", "", kMaxLabelBytes);
  if (!title) return fail(title.error());
  spec.title = std::move(*title);
  if (args.has("defaultPath")) {
    auto path = args.text("defaultPath", kMaxDefaultPathBytes);
    if (!path) return fail(path.error());
    spec.default_path = std::move(*path);
  }
  if (args.has("filters")) {
    auto filters = args.array("filters");
    if (!filters) return fail(filters.error());
    // Two refusal texts: `expected` for a wrong shape, and `bounded` for a right shape that
    // exceeds a limit.
    const auto expected = "an array of {name, extensions: [\"png\", ...]}";
    const auto bounded =
        fmt::format("at most {} filters, names of at most {} bytes and at most {} extensions of at most {} bytes each",
                    kMaxFilters, kMaxLabelBytes, kMaxExtensionsPerFilter, kMaxExtensionBytes);
    // The filter count is checked before any filter is looked at.
    if ((*filters)->size() > kMaxFilters) return fail(args.invalid("filters", bounded));
    for (const auto& f : **filters) {
      // Each filter needs a string name and a non-empty array of extensions; the checks are
      // ordered so no key is read before its presence and type are known.
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
          !f["extensions"].is_array() || f["extensions"].empty())
        return fail(args.invalid("filters", expected));
      // Both sizes are measured on the JSON values before anything is copied into a FileFilter.
      if (f["name"].get_ref<const std::string&>().size() > kMaxLabelBytes ||
          f["extensions"].size() > kMaxExtensionsPerFilter)
        return fail(args.invalid("filters", bounded));
      FileFilter filter{f["name"].get<std::string>(), {}};
      for (const auto& e : f["extensions"]) {
        // An empty extension is a shape error; an extension longer than 255 bytes is a bounds
        // error.
        if (!e.is_string() || e.get_ref<const std::string&>().empty()) return fail(args.invalid("filters", expected));
        if (e.get_ref<const std::string&>().size() > kMaxExtensionBytes) return fail(args.invalid("filters", bounded));
        filter.extensions.push_back(e.get<std::string>());
      }
      spec.filters.push_back(std::move(filter));
    }
  }
  // In any other mode, multiple and directory keep the spec's defaults and are not read at all.
  if (mode == FileDialogSpec::Mode::open) {
    auto multiple = args.boolean_or("multiple", false);
    if (!multiple) return fail(multiple.error());
    auto directory = args.boolean_or("directory", false);
    if (!directory) return fail(directory.error());
    spec.multiple = *multiple;
    spec.directory = *directory;
  }
  return spec;
}

void file_dialog_operation(CommandRequest& request, FileDialogSpec::Mode mode, const ShowFileDialog& show) {
  OperationArgs args(request);
  auto spec = read_file_dialog(args, mode);
  if (!spec) return request.resolver.reject(spec.error());
  // The parent is always the calling page's window; no argument can choose a different one.
  spec->parent_label = request.window.label();
  // Read before the spec is moved into `show`, because the callback still needs it.
  const bool many = spec->multiple;
  // The resolver is captured by value, so the callback can answer after this function has
  // returned.
  show(request, std::move(*spec), [resolver = request.resolver, many](Result<std::vector<std::string>> chosen) mutable {
    if (!chosen) return resolver.reject(chosen.error());
    // The page gets JSON text, which must be UTF-8.
    for (const auto& path : *chosen)
      if (!is_valid_utf8(path)) return resolver.reject(fmt::format("The chosen path is not UTF-8 text: {}", path));
    if (chosen->empty()) return resolver.resolve(nullptr);  // cancelled
    // In single mode only the first reported path is answered, as a string rather than an array.
    if (!many) return resolver.resolve(chosen->front());
    resolver.resolve(*chosen);
  });
}

}  // namespace shell
