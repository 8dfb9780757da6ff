#include "shell/gtk/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <atomic>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/private_files.hpp"

namespace shell::gtk {
namespace {

constexpr const char* kItemIdKey = "shell-tray-item-id";
std::atomic<int> g_tray_counter{0};

Result<std::string> write_icon(const TraySpec& spec, const std::filesystem::path& folder, const std::string& name) {
  if (spec.width == 0 || spec.height == 0 || spec.rgba.size() != std::size_t{spec.width} * spec.height * 4)
    return fail("tray icon image must hold width*height RGBA pixels");
  if (auto created = create_private_folders(folder); !created)
    return fail("Failed to create tray icon folder: " + created.error());
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
      spec.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(spec.width), static_cast<int>(spec.height),
      static_cast<int>(spec.width * 4), nullptr, nullptr));
  if (!pixbuf) return fail("Failed to build the tray icon image");
  const auto file = folder / (name + ".png");
  GError* err = nullptr;
  if (!gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", &err, nullptr)) {
    GErrorPtr owned(err);
    return fail("Failed to write the tray icon: " + error_text(err));
  }
  return name;
}

}  // namespace

struct AppIndicatorTray::Impl {
  GObjectPtr<AppIndicator> indicator;
  GtkWidget* menu = nullptr;                // owned through the reference below
  std::function<void(const std::string&)> on_menu_item;
  std::filesystem::path icon_file;
  std::filesystem::path icon_folder;
  int icon_changes = 0;

  ~Impl() {
    if (indicator) app_indicator_set_status(indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
    indicator.reset();
    if (menu) gtk_widget_destroy(menu), g_object_unref(menu);
    std::error_code ec;
    if (!icon_file.empty()) std::filesystem::remove(icon_file, ec);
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
        g_signal_connect(w, "activate", G_CALLBACK(on_activate), this);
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
  tray->impl_ = std::make_unique<Impl>();
  auto& impl = *tray->impl_;
  impl.icon_folder = icon_folder;
  const int n = ++g_tray_counter;
  const std::string id = spec.id.empty() ? "tray-" + std::to_string(::getpid()) + "-" + std::to_string(n) : spec.id;

  std::string icon_name = "application-x-executable";
  std::string theme_path;
  if (!spec.rgba.empty()) {
    auto written = write_icon(spec, icon_folder, "tray-icon-" + std::to_string(::getpid()) + "-" + std::to_string(n));
    if (!written) return fail(written.error());
    icon_name = *written;
    theme_path = icon_folder.string();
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
  std::error_code ec;
  const auto old_file = impl.icon_file;
  if (rgba.empty()) {
    app_indicator_set_icon_full(impl.indicator.get(), "application-x-executable", "");
    impl.icon_file.clear();
  } else {
    TraySpec spec;
    spec.width = width;
    spec.height = height;
    spec.rgba = std::move(rgba);
    // A new name each time, so the tray host does not keep showing its cached copy.
    const auto name = "tray-icon-" + std::to_string(::getpid()) + "-" + std::to_string(++g_tray_counter) + "-" +
                      std::to_string(++impl.icon_changes);
    auto written = write_icon(spec, impl.icon_folder, name);
    if (!written) return fail(written.error());
    app_indicator_set_icon_theme_path(impl.indicator.get(), impl.icon_folder.c_str());
    app_indicator_set_icon_full(impl.indicator.get(), written->c_str(), "");
    impl.icon_file = impl.icon_folder / (*written + ".png");
  }
  if (!old_file.empty() && old_file != impl.icon_file) std::filesystem::remove(old_file, ec);
  return {};
}

Status AppIndicatorTray::set_visible(bool visible) {
  app_indicator_set_status(impl_->indicator.get(), visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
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
