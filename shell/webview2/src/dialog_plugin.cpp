#include "shell/webview2/dialog_plugin.hpp"

#include <fmt/format.h>

#include <utility>

#include "shell/acl/vocabulary.hpp"
#include "shell/app_handle.hpp"
#include "shell/facility.hpp"
#include "shell/webview2/file_dialog.hpp"
#include "webview2_window.hpp"

namespace shell::webview2 {
namespace {

namespace op = acl::vocab::dialog;

// Bounds of what a page may hand the dialog, as on Linux: each filter
// becomes a pattern the dialog lays out on the main thread.
constexpr std::size_t kMaxFilters = 64;
constexpr std::size_t kMaxExtensionsPerFilter = 64;
constexpr std::size_t kMaxExtensionBytes = 255;     // a file name's limit
constexpr std::size_t kMaxDefaultPathBytes = 4096;  // a path's limit
constexpr std::size_t kMaxMessageTitleBytes = 1024;
constexpr std::size_t kMaxMessageTextBytes = 16 * 1024;

// The page's arguments of open (or save), bounded as on Linux.
Result<FileDialogSpec> read_spec(const OperationArgs& args, FileDialogSpec::Mode mode) {
  FileDialogSpec spec;
  spec.mode = mode;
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
    const auto expected = "an array of {name, extensions: [\"png\", ...]}";
    const auto bounded = fmt::format(
        "at most {} filters, names of at most {} bytes and at most {} extensions of at most {} bytes each",
        kMaxFilters, kMaxLabelBytes, kMaxExtensionsPerFilter, kMaxExtensionBytes);
    if ((*filters)->size() > kMaxFilters) return fail(args.invalid("filters", bounded));
    for (const auto& f : **filters) {
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
          !f["extensions"].is_array() || f["extensions"].empty())
        return fail(args.invalid("filters", expected));
      if (f["name"].get_ref<const std::string&>().size() > kMaxLabelBytes ||
          f["extensions"].size() > kMaxExtensionsPerFilter)
        return fail(args.invalid("filters", bounded));
      FileFilter filter{f["name"].get<std::string>(), {}};
      for (const auto& e : f["extensions"]) {
        if (!e.is_string() || e.get_ref<const std::string&>().empty()) return fail(args.invalid("filters", expected));
        if (e.get_ref<const std::string&>().size() > kMaxExtensionBytes) return fail(args.invalid("filters", bounded));
        filter.extensions.push_back(e.get<std::string>());
      }
      spec.filters.push_back(std::move(filter));
    }
  }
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

void file_dialog(CommandRequest& request, FileDialogSpec::Mode mode) {
  OperationArgs args(request);
  auto spec = read_spec(args, mode);
  if (!spec) return request.resolver.reject(spec.error());
  // The dialog runs its own loop: shown from a task of its own, so this
  // command's handler returns first and the page's other calls go on.
  request.app.backend().post([spec = std::move(*spec), label = request.window.label(),
                              resolver = request.resolver]() mutable {
    auto* window = WebView2Window::on_this_thread(label);
    auto chosen = run_file_dialog(window ? window->hwnd() : nullptr, spec);
    if (!chosen) return resolver.reject(chosen.error());
    if (chosen->empty()) return resolver.resolve(nullptr);  // cancelled
    if (!spec.multiple) return resolver.resolve(chosen->front());
    resolver.resolve(*chosen);
  });
}

void message(CommandRequest& request) {
  OperationArgs args(request);
  auto title = args.text_or("title", "", kMaxMessageTitleBytes);
  if (!title) return request.resolver.reject(title.error());
  auto text = args.text_or("message", "", kMaxMessageTextBytes);
  if (!text) return request.resolver.reject(text.error());
  auto kind = args.string_or("kind", "info");
  if (!kind) return request.resolver.reject(kind.error());
  MessageDialogSpec spec;
  spec.title = std::move(*title);
  spec.message = std::move(*text);
  spec.kind = *kind == "error" ? DialogKind::error : *kind == "warning" ? DialogKind::warning : DialogKind::info;
  request.app.backend().show_message_dialog(std::move(spec), [resolver = request.resolver](Result<bool> answer) mutable {
    if (answer) resolver.resolve(*answer);
    else resolver.reject(answer.error());
  });
}

}  // namespace

OperationTable DialogPlugin::operations() {
  OperationTable table;
  table.add(op::open, [](CommandRequest& request) { file_dialog(request, FileDialogSpec::Mode::open); });
  table.add(op::save, [](CommandRequest& request) { file_dialog(request, FileDialogSpec::Mode::save); });
  table.add(op::message, [](CommandRequest& request) { message(request); });
  return table;
}

}  // namespace shell::webview2
