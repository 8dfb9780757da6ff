/*
 * Builds GTK menus from trees of MenuEntry: pop-up menus attached to the web view, and a menu bar
 * kept in a named vertical box that the web view is moved into. fill makes one widget per entry
 * and recurses into submenus. It connects each choosable item to a callback shared by the whole
 * menu, which receives that entry's id. Icons are scaled once per pixel buffer and cached, and
 * accelerator texts are rewritten in GTK's form for display.
 */
#include "page_menu.hpp"

#include <map>
#include <memory>
#include <string>

#include "shell/boundary_guard.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "user_data.hpp"

namespace shell::gtk::detail {
namespace {

constexpr const char* kMenuBoxName = "shell-menu-box";

// Closure data of one item: a share of the menu's single callback and the id that this item
// reports.
struct ChoiceData {
  std::shared_ptr<MenuChosen> chosen;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* choice = static_cast<ChoiceData*>(data);
  // Does nothing when the shared callback is absent or empty.
  if (choice->chosen && *choice->chosen) (*choice->chosen)(choice->id);
}

constexpr int kIconSize = 16;

// The menu-sized copy of each image in use, made once per image however
// many entries and menus show it. Main thread.
struct ScaledIcon {
  // The cache is keyed by the pixel vector's address. The weak_ptr tells whether that vector still
  // lives, since a new vector can reuse a freed one's address.
  std::weak_ptr<const std::vector<std::uint8_t>> pixels;
  GObjectPtr<GdkPixbuf> pixbuf;
};
std::map<const std::vector<std::uint8_t>*, ScaledIcon>& scaled_icons() {
  static std::map<const std::vector<std::uint8_t>*, ScaledIcon> icons;
  return icons;
}

GdkPixbuf* icon_pixbuf(const MenuEntry& entry) {
  const auto& rgba = entry.icon_rgba;
  // Needs a buffer of exactly width × height × 4 bytes of 8-bit RGBA, so a 2×2 icon needs 16.
  // Anything else shows no icon.
  if (!rgba || entry.icon_width == 0 || entry.icon_height == 0 ||
      rgba->size() != std::size_t{entry.icon_width} * entry.icon_height * 4)
    return nullptr;
  auto& icons = scaled_icons();
  // Expired entries are removed first, so a new vector at a freed vector's address never finds the
  // stale pixbuf.
  std::erase_if(icons, [](const auto& kept) { return kept.second.pixels.expired(); });
  if (auto kept = icons.find(rgba.get()); kept != icons.end()) return kept->second.pixbuf.get();
  // Reads the page's pixels in place for the one scaling.
  auto source = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
      const_cast<guchar*>(rgba->data()), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(entry.icon_width),
      static_cast<int>(entry.icon_height), static_cast<int>(entry.icon_width * 4), nullptr, nullptr));
  // source borrows the vector's memory with no destroy function and is dropped at return, after
  // scaling has made its own copy.
  if (!source) return nullptr;
  auto scaled =
      GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(source.get(), kIconSize, kIconSize, GDK_INTERP_BILINEAR));
  if (!scaled) return nullptr;
  auto* pixbuf = scaled.get();
  // The cache owns the scaled pixbuf, and callers get a borrowed pointer;
  // gtk_image_new_from_pixbuf takes its own reference.
  icons[rgba.get()] = ScaledIcon{rgba, std::move(scaled)};
  return pixbuf;
}

GtkWidget* labelled_item(const MenuEntry& entry) {
  GtkWidget* item = entry.kind == MenuEntry::Kind::check ? gtk_check_menu_item_new() : gtk_menu_item_new();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  if (auto icon = icon_pixbuf(entry)) gtk_container_add(GTK_CONTAINER(box), gtk_image_new_from_pixbuf(icon));
  GtkWidget* label = gtk_accel_label_new(entry.text.c_str());
  gtk_widget_set_hexpand(label, TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  if (entry.accelerator) {
    guint key = 0;
    GdkModifierType mods{};
    // The label only shows the shortcut and binds no key. Text that gtk_accelerator_text cannot
    // turn into a key parses to key 0, and nothing is shown.
    gtk_accelerator_parse(gtk_accelerator_text(*entry.accelerator).c_str(), &key, &mods);
    if (key != 0) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
  }
  gtk_container_add(GTK_CONTAINER(box), label);
  gtk_container_add(GTK_CONTAINER(item), box);
  if (entry.kind == MenuEntry::Kind::check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
  return item;
}

void fill(GtkMenuShell* shell, const std::vector<MenuEntry>& entries, const std::shared_ptr<MenuChosen>& chosen) {
  for (const auto& entry : entries) {
    GtkWidget* item = nullptr;
    if (entry.kind == MenuEntry::Kind::separator) {
      item = gtk_separator_menu_item_new();
    } else {
      item = labelled_item(entry);
      gtk_widget_set_sensitive(item, entry.enabled);
      if (entry.kind == MenuEntry::Kind::submenu) {
        GtkWidget* sub = gtk_menu_new();
        fill(GTK_MENU_SHELL(sub), entry.items, chosen);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
      } else {
        // Separators and submenu parents get no handler. Every other item owns its own ChoiceData,
        // released through destroy_closure_data when the connection goes.
        g_signal_connect_data(item, "activate", G_CALLBACK(shell::guarded<on_item_activate>),
                              detail::hand_to_glib(std::make_unique<ChoiceData>(chosen, entry.id)),
                              detail::destroy_closure_data<ChoiceData>, GConnectFlags{});
      }
    }
    gtk_menu_shell_append(shell, item);
  }
}

gboolean destroy_later(gpointer menu) {
  gtk_widget_destroy(GTK_WIDGET(menu));
  return G_SOURCE_REMOVE;
}

// GTK emits deactivate before it activates the chosen item. Destroying the menu here would remove
// that item first, so destruction waits for idle.
void on_menu_deactivated(GtkMenuShell* menu, gpointer) { g_idle_add(shell::guarded<destroy_later>, menu); }

}  // namespace

// Splits on '+' and maps modifier names without regard to case. Any other part is the key,
// lowercased when it is one character and kept as written otherwise, and the last such part wins.
// "CmdOrCtrl+Shift+S" gives "<Control><Shift>s"; with no key, as in "Ctrl" or "Ctrl++", the result
// is empty.
std::string gtk_accelerator_text(std::string_view accelerator) {
  std::string out;
  std::string key;
  std::size_t start = 0;
  while (start <= accelerator.size()) {
    auto end = accelerator.find('+', start);
    if (end == std::string_view::npos) end = accelerator.size();
    std::string part(accelerator.substr(start, end - start));
    std::string lower;
    for (char c : part) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "cmdorctrl" || lower == "commandorcontrol" || lower == "ctrl" || lower == "control" ||
        lower == "cmd" || lower == "command" || lower == "super") {
      out += lower == "super" ? "<Super>" : "<Control>";
    } else if (lower == "shift") {
      out += "<Shift>";
    } else if (lower == "alt" || lower == "option") {
      out += "<Alt>";
    } else {
      key = part.size() == 1 ? lower : part;
    }
    start = end + 1;
  }
  if (key.empty()) return "";
  return out + key;
}

Status popup_page_menu(WebKitWebView* view, const std::vector<MenuEntry>& entries, std::optional<PhysicalPosition> at,
                       MenuChosen chosen) {
  if (entries.empty()) return fail("The menu has no items to show");
  GtkWidget* menu = gtk_menu_new();
  fill(GTK_MENU_SHELL(menu), entries, std::make_shared<MenuChosen>(std::move(chosen)));
  gtk_widget_show_all(menu);
  // The web view owns the menu; it goes once closed, after any choice ran.
  gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(view), nullptr);
  g_signal_connect(menu, "deactivate", G_CALLBACK(shell::guarded<on_menu_deactivated>), nullptr);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(view));
  if (at && gdk) {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view));
    // Positions arrive in physical pixels, and GTK places menus in logical ones. So (300, 150) at
    // scale 2 gives a 1×1 rectangle at (150, 75).
    GdkRectangle rect{at->x / scale, at->y / scale, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  } else {
    // With no position, or before the view has a GdkWindow, the menu opens at the pointer.
    gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
  }
  return {};
}

GtkBox* box_above_view(GtkWindow* window, WebKitWebView* view) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  if (child && GTK_IS_BOX(child) && g_strcmp0(gtk_widget_get_name(child), kMenuBoxName) == 0) return GTK_BOX(child);
  // Move the web view into a box that can hold widgets above it.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_name(box, kMenuBoxName);
  // The extra reference keeps the view alive while it is out of every container, since removing it
  // drops the window's reference.
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  g_object_unref(view);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show(box);
  return GTK_BOX(box);
}

namespace {
bool has_title_strip(GtkBox* box) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  // Only the first child counts.
  const bool found = children && g_strcmp0(gtk_widget_get_name(GTK_WIDGET(children->data)), kTitleStripName) == 0;
  g_list_free(children);
  return found;
}
}  // namespace

Status install_menu_bar(GtkWindow* window, WebKitWebView* view, std::optional<std::vector<MenuEntry>> entries,
                        MenuChosen chosen) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  const bool boxed = child && GTK_IS_BOX(child) && g_strcmp0(gtk_widget_get_name(child), kMenuBoxName) == 0;
  // With no box yet and nothing to install, the view is left where it is.
  if (!boxed && !entries) return {};
  GtkWidget* box = GTK_WIDGET(box_above_view(window, view));
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  // Old bars go before any new one, so nullopt entries remove the bar and leave the box in place.
  for (GList* l = children; l; l = l->next)
    if (GTK_IS_MENU_BAR(l->data)) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(children);
  if (!entries) return {};
  GtkWidget* bar = gtk_menu_bar_new();
  fill(GTK_MENU_SHELL(bar), *entries, std::make_shared<MenuChosen>(std::move(chosen)));
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  // Below the title strip, when there is one.
  gtk_box_reorder_child(GTK_BOX(box), bar, has_title_strip(GTK_BOX(box)) ? 1 : 0);
  gtk_widget_show_all(bar);
  return {};
}

}  // namespace shell::gtk::detail
