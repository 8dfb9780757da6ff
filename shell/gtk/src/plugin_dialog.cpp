// The dialog facility: message boxes (answered when the user closes them;
// no thread waits meanwhile) and the open and save dialogs through GTK's
// native file chooser.
#include <fmt/format.h>

#include "file_dialog.hpp"
#include "operation.hpp"
#include "shell/acl/vocabulary.hpp"
#include "shell/facility.hpp"
#include "shell/gtk/plugins.hpp"
#include "shell/utf8.hpp"

namespace shell::gtk {
namespace {

namespace op = acl::vocab::dialog;

// Bounds of what a page may hand the file chooser: it builds one pattern
// per extension and lays out every filter on the main loop, so ten
// thousand filters froze the window for minutes. No real dialog comes near.
constexpr std::size_t kMaxFilters = 64;
constexpr std::size_t kMaxExtensionsPerFilter = 64;
constexpr std::size_t kMaxExtensionBytes = 255;  // a file name's limit
constexpr std::size_t kMaxDefaultPathBytes = 4096;  // a path's limit

// {title?, defaultPath?, filters?: [{name, extensions: [...]}]} plus, for
// open, {multiple?, directory?}.
Result<FileDialogSpec> read_file_dialog(const OperationArgs& args, FileDialogSpec::Mode mode) {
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
        if (e.get_ref<const std::string&>().size() > kMaxExtensionBytes)
          return fail(args.invalid("filters", bounded));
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
  auto spec = read_file_dialog(args, mode);
  if (!spec) return request.resolver.reject(spec.error());
  spec->parent_label = request.window.label();
  const bool many = spec->multiple;
  show_file_dialog(*spec, [resolver = request.resolver, many](Result<std::vector<std::string>> chosen) mutable {
    if (!chosen) return resolver.reject(chosen.error());
    for (const auto& path : *chosen)
      if (!is_valid_utf8(path)) return resolver.reject(fmt::format("The chosen path is not UTF-8 text: {}", path));
    if (chosen->empty()) return resolver.resolve(nullptr);  // cancelled
    if (!many) return resolver.resolve(chosen->front());
    resolver.resolve(*chosen);
  });
}

}  // namespace

Status DialogPlugin::initialize(AppHandle& app, const nlohmann::ordered_json&) {
  core_ = app.core();
  return {};
}

Result<bool> DialogPlugin::show(const MessageDialogSpec& spec) {
  auto core = core_.lock();
  if (!core) return fail("the application has ended");
  return AppHandle(core).backend().message_dialog(spec);
}

OperationTable DialogPlugin::operations() {
  OperationTable table;
  table.add(op::open, [](CommandRequest& request) { file_dialog(request, FileDialogSpec::Mode::open); });
  table.add(op::save, [](CommandRequest& request) { file_dialog(request, FileDialogSpec::Mode::save); });
  table.add(op::message, [this](CommandRequest& request) {
    OperationArgs args(request);
    MessageDialogSpec spec;
    spec.title = detail::string_arg(request, "title").value_or("");
    spec.message = detail::string_arg(request, "message").value_or("");
    // Laying out the text takes the main thread; a bounded text keeps that short.
    if (spec.title.size() > kMaxMessageTitleBytes)
      return request.resolver.reject(
          args.invalid("title", fmt::format("a text of at most {} bytes", kMaxMessageTitleBytes)));
    if (spec.message.size() > kMaxMessageTextBytes)
      return request.resolver.reject(
          args.invalid("message", fmt::format("a text of at most {} bytes", kMaxMessageTextBytes)));
    const auto kind = detail::string_arg(request, "kind").value_or("info");
    spec.kind = kind == "error" ? DialogKind::error : kind == "warning" ? DialogKind::warning : DialogKind::info;
    auto core = core_.lock();
    if (!core) return request.resolver.reject("the application has ended");
    // No thread waits while the box is open: the answer comes with the user's click.
    AppHandle(core).backend().show_message_dialog(std::move(spec), [resolver = request.resolver](Result<bool> answer) mutable {
      if (answer) {
        resolver.resolve(*answer);
      } else {
        resolver.reject(answer.error());
      }
    });
  });
  return table;
}

}  // namespace shell::gtk
