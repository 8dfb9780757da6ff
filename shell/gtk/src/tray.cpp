#include "shell/gtk/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "shell/boundary_guard.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/private_files.hpp"
#include "user_data.hpp"

namespace shell::gtk {
namespace {

constexpr const char* kItemIdKey = "shell-tray-item-id";
std::atomic<int> g_tray_counter{0};

Status check_icon(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba) {
  if (width == 0 || height == 0 || rgba.size() != std::size_t{width} * height * 4)
    return fail("tray icon image must hold width*height RGBA pixels");
  return {};
}

// Tray hosts show icons of a few dozen pixels; a larger one is written at
// most this many pixels a side. Without a tray host the fallback status icon
// reads the file on the main loop, where a 2048 x 2048 one took tens of ms.
constexpr int kMaxIconFileSide = 256;

// The icon as a pixbuf over `rgba` (which it must not outlive), or a scaled
// copy of its own when a side is beyond kMaxIconFileSide.
GObjectPtr<GdkPixbuf> icon_pixbuf(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& rgba) {
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                                      static_cast<int>(width), static_cast<int>(height),
                                                                      static_cast<int>(width * 4), nullptr, nullptr));
  const auto longest = std::max(width, height);
  if (!pixbuf || longest <= kMaxIconFileSide) return pixbuf;
  const auto scaled_side = [&](std::uint32_t side) {
    return std::max(1, static_cast<int>(std::uint64_t{side} * kMaxIconFileSide / longest));
  };
  return GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_scale_simple(pixbuf.get(), scaled_side(width), scaled_side(height), GDK_INTERP_BILINEAR));
}

// Any thread: the icon as a PNG file in `folder`, for the tray host to read.
Result<std::string> write_icon(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& rgba,
                               const std::filesystem::path& folder, const std::string& name) {
  if (auto checked = check_icon(width, height, rgba); !checked) return fail(checked.error());
  if (auto created = create_private_folders(folder); !created)
    return fail("Failed to create tray icon folder: " + created.error());
  auto pixbuf = icon_pixbuf(width, height, rgba);
  if (!pixbuf) return fail("Failed to build the tray icon image");
  const auto file = folder / (name + ".png");
  GError* err = nullptr;
  if (!gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", &err, nullptr)) {
    GErrorPtr owned(err);
    return fail("Failed to write the tray icon: " + error_text(err));
  }
  return name;
}

// Without a tray host the indicator shows a status icon instead and looks
// the icon folder up in the icon theme's search path, adding it when it is
// missing; that scan reads past the end of the list when the folder is not
// on it. Adding the folder first (the same change it would make) lets the
// scan stop at it.
void add_to_icon_search_path(const std::filesystem::path& folder) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!theme) return;
  gchar** paths = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &paths, &count);
  bool present = false;
  for (gint i = 0; i < count && !present; ++i) present = folder.native() == paths[i];
  g_strfreev(paths);
  if (!present) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

// Icon files of processes that have ended (a crash, an exit that left no
// time for the tray to go): the folder would otherwise gain one per run.
void remove_stale_icons(const std::filesystem::path& folder) {
  constexpr std::string_view prefix = "tray-icon-";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(".png")) continue;
    pid_t pid = 0;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    const auto [stop, error] = std::from_chars(first, last, pid);
    if (error != std::errc() || stop == last || *stop != '-' || pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
      std::error_code removed;
      std::filesystem::remove(it->path(), removed);
    }
  }
}

}  // namespace

// One icon to encode: what goes to the worker thread, and what it answers.
struct AppIndicatorTray::IconJob {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  std::function<void(Status)> done;
  std::uint64_t request = 0;
  std::filesystem::path folder;
  std::string name;
  Result<std::string> written = fail("the tray icon was not written");
  std::weak_ptr<Impl> tray;
};

struct AppIndicatorTray::Impl {
  GObjectPtr<AppIndicator> indicator;
  GtkWidget* menu = nullptr;  // owned through the reference below
  std::function<void(const std::string&)> on_menu_item;
  std::filesystem::path icon_file;
  std::filesystem::path icon_folder;
  int icon_changes = 0;
  std::uint64_t icon_requests = 0;  // the newest request's number
  bool icon_job_running = false;
  std::unique_ptr<IconJob> waiting_job;

  ~Impl() {
    if (indicator) app_indicator_set_status(indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
    indicator.reset();
    if (menu) gtk_widget_destroy(menu), g_object_unref(menu);
    std::error_code ec;
    if (!icon_file.empty()) std::filesystem::remove(icon_file, ec);
    if (waiting_job) waiting_job->done(fail("The tray icon was removed"));
  }

  // Main thread: shows the icon in `file` (named `name`) in place of the one shown.
  void show_icon(const std::string& name) {
    const auto old_file = icon_file;
    add_to_icon_search_path(icon_folder);
    app_indicator_set_icon_theme_path(indicator.get(), icon_folder.c_str());
    app_indicator_set_icon_full(indicator.get(), name.c_str(), "");
    icon_file = icon_folder / (name + ".png");
    std::error_code ec;
    if (!old_file.empty() && old_file != icon_file) std::filesystem::remove(old_file, ec);
  }
  std::string next_icon_name() {
    // A new name each time, so the tray host does not keep showing its cached copy.
    return "tray-icon-" + std::to_string(::getpid()) + "-" + std::to_string(++g_tray_counter) + "-" +
           std::to_string(++icon_changes);
  }

  static void on_activate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
    if (id && self->on_menu_item) self->on_menu_item(id);
  }

  void build_menu(const std::vector<TrayMenuItem>& items) {
    GtkWidget* fresh = gtk_menu_new();
    GtkWidget* secondary_target = nullptr;
    g_object_ref_sink(fresh);
    for (const auto& item : items) {
      GtkWidget* w = nullptr;
      if (item.separator) {
        w = gtk_separator_menu_item_new();
      } else {
        w = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_widget_set_sensitive(w, item.enabled);
        g_object_set_data_full(G_OBJECT(w), kItemIdKey, g_strdup(item.id.c_str()), g_free);
        g_signal_connect(w, "activate", G_CALLBACK(shell::guarded<on_activate>), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(fresh), w);
      gtk_widget_show(w);
      if (!secondary_target && !item.separator && item.enabled) secondary_target = w;
    }
    app_indicator_set_menu(indicator.get(), GTK_MENU(fresh));
    // Only an entry of the menu can take the host's middle click.
    app_indicator_set_secondary_activate_target(indicator.get(), secondary_target);
    if (menu) gtk_widget_destroy(menu), g_object_unref(menu);
    menu = fresh;
  }
};

Result<std::shared_ptr<AppIndicatorTray>> AppIndicatorTray::create(TraySpec spec,
                                                                   const std::filesystem::path& icon_folder) {
  auto tray = std::shared_ptr<AppIndicatorTray>(new AppIndicatorTray());
  tray->impl_ = std::make_shared<Impl>();
  auto& impl = *tray->impl_;
  impl.icon_folder = icon_folder;
  remove_stale_icons(icon_folder);
  const int n = ++g_tray_counter;
  const std::string id = spec.id.empty() ? "tray-" + std::to_string(::getpid()) + "-" + std::to_string(n) : spec.id;

  std::string icon_name = "application-x-executable";
  std::string theme_path;
  if (!spec.rgba.empty()) {
    auto written = write_icon(spec.width, spec.height, spec.rgba, icon_folder,
                              "tray-icon-" + std::to_string(::getpid()) + "-" + std::to_string(n));
    if (!written) return fail(written.error());
    icon_name = *written;
    theme_path = icon_folder.string();
    add_to_icon_search_path(icon_folder);
    impl.icon_file = icon_folder / (icon_name + ".png");
  }
  AppIndicator* raw = theme_path.empty()
                          ? app_indicator_new(id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                          : app_indicator_new_with_path(id.c_str(), icon_name.c_str(),
                                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, theme_path.c_str());
  if (!raw) return fail("Failed to create the tray icon");
  impl.indicator = GObjectPtr<AppIndicator>::adopt(raw);
  impl.on_menu_item = std::move(spec.on_menu_item);
  impl.build_menu(spec.menu);

  app_indicator_set_title(impl.indicator.get(), spec.tooltip.c_str());
  app_indicator_set_status(impl.indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

AppIndicatorTray::~AppIndicatorTray() = default;

Status AppIndicatorTray::set_tooltip(std::string text) {
  app_indicator_set_title(impl_->indicator.get(), text.c_str());
  return {};
}

Status AppIndicatorTray::set_menu(std::vector<TrayMenuItem> items) {
  impl_->build_menu(items);
  return {};
}

Status AppIndicatorTray::set_icon(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba) {
  auto& impl = *impl_;
  ++impl.icon_requests;  // an icon job still running shows nothing after this
  if (rgba.empty()) {
    std::error_code ec;
    app_indicator_set_icon_full(impl.indicator.get(), "application-x-executable", "");
    if (!impl.icon_file.empty()) std::filesystem::remove(impl.icon_file, ec);
    impl.icon_file.clear();
    return {};
  }
  auto written = write_icon(width, height, rgba, impl.icon_folder, impl.next_icon_name());
  if (!written) return fail(written.error());
  impl.show_icon(*written);
  return {};
}

void AppIndicatorTray::set_icon_async(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba,
                                      std::function<void(Status)> done) {
  if (rgba.empty()) return done(set_icon(0, 0, {}));
  if (auto checked = check_icon(width, height, rgba); !checked) return done(checked);
  auto& impl = *impl_;
  auto job = std::make_unique<IconJob>();
  job->width = width;
  job->height = height;
  job->rgba = std::move(rgba);
  job->done = std::move(done);
  job->request = ++impl.icon_requests;
  job->folder = impl.icon_folder;
  job->name = impl.next_icon_name();
  job->tray = impl_;
  if (impl.icon_job_running) {
    // Only the newest waits: an older waiting icon would never show anyway.
    auto replaced = std::exchange(impl.waiting_job, std::move(job));
    if (replaced) replaced->done({});
    return;
  }
  start_icon_job(impl_, std::move(job));
}

void AppIndicatorTray::start_icon_job(const std::shared_ptr<Impl>& impl, std::unique_ptr<IconJob> next) {
  impl->icon_job_running = true;
  // The task's completion runs on this (the main) thread's loop.
  auto* task = g_task_new(
      nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer) {
        shell::guard_boundary("tray icon written", [result] {
          auto* job = static_cast<IconJob*>(g_task_get_task_data(G_TASK(result)));
          auto done = std::move(job->done);
          Status status;
          if (!job->written) status = fail(job->written.error());
          auto owner = job->tray.lock();
          if (!owner) {
            // The tray is gone: nothing shows the file.
            std::error_code ec;
            if (job->written) std::filesystem::remove(job->folder / (*job->written + ".png"), ec);
            return done(fail("The tray icon was removed"));
          }
          owner->icon_job_running = false;
          if (job->written && job->request == owner->icon_requests) {
            owner->show_icon(*job->written);
          } else if (job->written) {
            std::error_code ec;  // a newer icon was asked for meanwhile
            std::filesystem::remove(job->folder / (*job->written + ".png"), ec);
          }
          if (owner->waiting_job) start_icon_job(owner, std::move(owner->waiting_job));
          done(std::move(status));  // last: it may remove the tray
        });
      },
      nullptr);
  g_task_set_task_data(task, detail::hand_to_glib(std::move(next)), detail::destroy_user_data<IconJob>);
  g_task_run_in_thread(
      task, +[](GTask*, gpointer, gpointer data, GCancellable*) {
        shell::guard_boundary("tray icon writer", [data] {
          auto* job = static_cast<IconJob*>(data);
          job->written = write_icon(job->width, job->height, job->rgba, job->folder, job->name);
          job->rgba = {};  // the file holds the icon now
        });
      });
  g_object_unref(task);
}

Status AppIndicatorTray::set_visible(bool visible) {
  app_indicator_set_status(impl_->indicator.get(),
                           visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  return {};
}

Status AppIndicatorTray::set_title(std::string title) {
  app_indicator_set_label(impl_->indicator.get(), title.c_str(), "");
  return {};
}

std::vector<TrayMenuItem> AppIndicatorTray::menu_items() const {
  std::vector<TrayMenuItem> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(impl_->menu));
  for (GList* l = children; l; l = l->next) {
    auto* w = GTK_WIDGET(l->data);
    TrayMenuItem item;
    if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
      item.separator = true;
    } else {
      const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), kItemIdKey));
      item.id = id ? id : "";
      item.text = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
      item.enabled = gtk_widget_get_sensitive(w);
    }
    out.push_back(std::move(item));
  }
  g_list_free(children);
  return out;
}

bool AppIndicatorTray::activate_menu_item(const std::string& id) {
  bool found = false;
  GList* children = gtk_container_get_children(GTK_CONTAINER(impl_->menu));
  for (GList* l = children; l && !found; l = l->next) {
    auto* w = GTK_WIDGET(l->data);
    const auto* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), kItemIdKey));
    if (item_id && id == item_id) {
      found = true;
      // A disabled entry sends nothing, as in a real menu.
      if (gtk_widget_is_sensitive(w)) gtk_menu_item_activate(GTK_MENU_ITEM(w));
    }
  }
  g_list_free(children);
  return found;
}

void AppIndicatorTray::secondary_activate() {
  if (GtkWidget* target = app_indicator_get_secondary_activate_target(impl_->indicator.get()))
    gtk_widget_activate(target);
}

}  // namespace shell::gtk
