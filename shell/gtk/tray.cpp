// The status-area item, exported by us over the session bus.
//
// The item speaks the desktop's status-notifier protocol (org.kde.StatusNotifierItem) and the
// menu protocol (com.canonical.dbusmenu) directly through GDBus. Doing it ourselves rather than
// through an indicator library gives the item an Activate method, so a primary (left) click
// reaches the application instead of opening the menu.
//
// Life cycle:
//  - create_tray_icon exports two objects on the session bus connection: the item at a path
//    unique to this item, and its menu at "<item path>/Menu".
//  - It watches the name org.kde.StatusNotifierWatcher and calls RegisterStatusNotifierItem
//    with the item's object path each time a watcher appears (at once if one runs, again when
//    a status-area host restarts). With no watcher the item simply waits unseen: creation
//    succeeds, and the icon shows up when a watcher appears later.
//  - With no session bus at all the item is kept in memory only; every operation succeeds
//    and nothing is shown.
//  - Destroying the TrayIcon marks the item Passive, stops the watch and removes both objects.
//
// Threading: the objects are registered on the event-loop thread, so GDBus dispatches every
// incoming call there and the handlers in TraySpec run there. The front (TrayIcon in shell.h)
// brings set_menu / set_visible / set_tooltip to the loop too; the item's state still sits
// behind a mutex, since host_present is read from any thread. Handlers are called with no lock
// held (they may rebuild the menu).
#include "shell/gtk/tray.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/sni_model.h"

namespace shell::gtk {

// The D-Bus interface descriptions in shell/gtk/dbus, embedded at build time (see
// CMakeLists.txt): the text of a file by its base name, empty when unknown.
std::string_view embedded_dbus_interface(std::string_view name);

namespace {

using namespace sni;

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// The interface `name` as shell/gtk/dbus/<name>.xml describes it, or null when that does not
// parse. The callers keep the reference for good: the description is constant.
GDBusInterfaceInfo* interface_info(const char* name) {
  const std::string xml(embedded_dbus_interface(std::string(name) + ".xml"));
  GDBusNodeInfoPtr node(g_dbus_node_info_new_for_xml(xml.c_str(), nullptr));
  if (!node) return nullptr;
  GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node.get(), name);
  return info ? g_dbus_interface_info_ref(info) : nullptr;
}

GDBusInterfaceInfo* item_interface_info() {
  static GDBusInterfaceInfo* const info = interface_info(kItemInterface);
  return info;
}

GDBusInterfaceInfo* menu_interface_info() {
  static GDBusInterfaceInfo* const info = interface_info(kMenuInterface);
  return info;
}

GVariant* props_to_variant(const PropList& props) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [name, value] : props) {
    GVariant* v = nullptr;
    if (auto* s = std::get_if<std::string>(&value)) {
      v = g_variant_new_string(s->c_str());
    } else if (auto* flag = std::get_if<bool>(&value)) {
      v = g_variant_new_boolean(*flag);
    } else {
      v = g_variant_new_int32(std::get<std::int32_t>(value));
    }
    g_variant_builder_add(&b, "{sv}", name.c_str(), v);
  }
  return g_variant_builder_end(&b);
}

GVariant* pixmaps_to_variant(const std::vector<Pixmap>& pixmaps) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (const Pixmap& p : pixmaps) {
    g_variant_builder_add(
        &b, "(ii@ay)", p.width, p.height,
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1));
  }
  return g_variant_builder_end(&b);
}

void return_invalid_args(GDBusMethodInvocation* invocation, const std::string& why) {
  g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                why.c_str());
}

std::vector<std::string> string_list(GVariant* as) {
  std::vector<std::string> out;
  GVariantIter it;
  g_variant_iter_init(&it, as);
  const gchar* s = nullptr;
  while (g_variant_iter_next(&it, "&s", &s)) out.emplace_back(s);
  return out;
}

std::vector<std::int32_t> int_list(GVariant* ai) {
  std::vector<std::int32_t> out;
  GVariantIter it;
  g_variant_iter_init(&it, ai);
  gint32 v = 0;
  while (g_variant_iter_next(&it, "i", &v)) out.push_back(v);
  return out;
}

// ------------------------------------------------------------------------------------------

// Shared state of one item. D-Bus callbacks reach it through weak references, so a call that
// arrives while the item is being destroyed finds nothing instead of freed memory.
class Core : public std::enable_shared_from_this<Core> {
 public:
  Core(App& app, TraySpec spec, GRef<GDBusConnection> conn, std::string path)
      : app_(app),
        tray_id_(spec.id),
        id_property_(item_id_property(app.config().identifier, spec.id)),
        item_is_menu_(spec.menu_on_left_click),
        on_menu_(std::move(spec.on_menu)),
        on_icon_(std::move(spec.on_icon)),
        on_host_change_(std::move(spec.on_host_change)),
        conn_(std::move(conn)),
        path_(std::move(path)),
        menu_path_(path_ + "/Menu"),
        title_(spec.tooltip),
        tooltip_(std::move(spec.tooltip)),
        pixmaps_(icon_pixmaps(spec.icon)) {
    menu_.set(spec.menu);
  }

  Status start();
  void stop();

  const std::string& tray_id() const { return tray_id_; }
  Status set_menu(const Menu& menu);
  Status set_visible(bool visible);
  Status set_tooltip(const std::string& text);

  // D-Bus entry points (event-loop thread).
  void item_call(const gchar* method, GDBusMethodInvocation* invocation);
  GVariant* item_property(const gchar* name);
  void menu_call(const gchar* method, GVariant* params, GDBusMethodInvocation* invocation);
  GVariant* menu_property(const gchar* name);
  void watcher_appeared(const gchar* owner);
  void watcher_vanished();
  // Asks the watcher whether a host is registered (again after each change it signals).
  void query_host();
  void set_host(bool present);
  bool host_present() const { return host_.load(); }

 private:
  Status emit(const std::string& path, const char* iface, const char* name, GVariant* params);
  GVariant* layout_locked(int parent, int depth, const std::vector<std::string>& names);
  // Handles one menu event; false when the id is unknown.
  bool menu_event(int id, const std::string& event);
  // The menu's methods, one handler each (the table is in menu_call).
  void menu_get_layout(GVariant* params, GDBusMethodInvocation* invocation);
  void menu_get_group_properties(GVariant* params, GDBusMethodInvocation* invocation);
  void menu_get_property(GVariant* params, GDBusMethodInvocation* invocation);
  void menu_event_call(GVariant* params, GDBusMethodInvocation* invocation);
  void menu_event_group(GVariant* params, GDBusMethodInvocation* invocation);
  void menu_about_to_show(GVariant*, GDBusMethodInvocation* invocation);
  void menu_about_to_show_group(GVariant* params, GDBusMethodInvocation* invocation);

  App& app_;
  const std::string tray_id_;
  const std::string id_property_;
  const bool item_is_menu_;
  const std::function<void(App&, const std::string&)> on_menu_;
  const std::function<void(App&, TrayIconEvent)> on_icon_;
  const std::function<void(App&, bool)> on_host_change_;
  std::atomic<bool> host_{false};
  const GRef<GDBusConnection> conn_;  // null: no session bus
  const std::string path_;
  const std::string menu_path_;
  GRef<GCancellable> cancel_{g_cancellable_new()};

  std::mutex mu_;  // guards everything below
  // Hosts show the title as the item's name: it stays the text the item was created with (the
  // application's name); only the tooltip follows set_tooltip (download progress).
  std::string title_;
  std::string tooltip_;
  bool visible_ = true;
  std::vector<Pixmap> pixmaps_;
  MenuModel menu_;
  guint item_reg_ = 0;
  guint menu_reg_ = 0;
  guint watch_ = 0;
  guint props_sub_ = 0;  // the watcher's PropertiesChanged
  guint hosts_sub_ = 0;  // the watcher's own signals (a host registered or gone)
  std::string watcher_owner_;
  bool stopped_ = false;
};

// A weak reference to a Core owned by GLib as callback user data.
using CoreRef = std::weak_ptr<Core>;
gpointer new_ref(const std::shared_ptr<Core>& core) {
  return std::make_unique<CoreRef>(core).release();
}
void free_ref(gpointer p) {
  std::unique_ptr<CoreRef>(static_cast<CoreRef*>(p));
}
std::shared_ptr<Core> lock_ref(gpointer p) {
  return static_cast<CoreRef*>(p)->lock();
}

void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                  GVariant*, GDBusMethodInvocation* invocation, gpointer user_data) {
  if (auto core = lock_ref(user_data)) {
    core->item_call(method, invocation);
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT,
                                          "the item is gone");
  }
}

GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* name, GError** error, gpointer user_data) {
  auto core = lock_ref(user_data);
  GVariant* v = core ? core->item_property(name) : nullptr;
  if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return v;
}

void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                  GVariant* params, GDBusMethodInvocation* invocation, gpointer user_data) {
  if (auto core = lock_ref(user_data)) {
    core->menu_call(method, params, invocation);
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT,
                                          "the menu is gone");
  }
}

GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* name, GError** error, gpointer user_data) {
  auto core = lock_ref(user_data);
  GVariant* v = core ? core->menu_property(name) : nullptr;
  if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return v;
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer user_data) {
  if (auto core = lock_ref(user_data)) core->watcher_appeared(owner);
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer user_data) {
  if (auto core = lock_ref(user_data)) core->watcher_vanished();
}

void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant*, gpointer user_data) {
  if (auto core = lock_ref(user_data)) core->query_host();
}

void on_host_property(GObject* source, GAsyncResult* res, gpointer user_data) {
  ErrorSlot error;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, error.out()));
  if (auto core = lock_ref(user_data)) {
    bool present = false;
    if (reply) {
      GVariant* inner = nullptr;
      g_variant_get(reply.get(), "(v)", &inner);
      GVariantPtr value(inner);
      present = value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
                g_variant_get_boolean(value.get());
    }
    // A cancelled query belongs to an item being destroyed: nothing to tell.
    if (!g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) core->set_host(present);
  }
  free_ref(user_data);
}

void on_registered(GObject* source, GAsyncResult* res, gpointer user_data) {
  // The answer is not needed: a watcher that refuses us leaves the item unseen, as with no
  // watcher at all. Finishing the call releases its resources.
  ErrorSlot error;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, error.out()));
  free_ref(user_data);
}

const GDBusInterfaceVTable kItemVTable = {on_item_call, on_item_property, nullptr, {}};
const GDBusInterfaceVTable kMenuVTable = {on_menu_call, on_menu_property, nullptr, {}};

Status Core::start() {
  if (!conn_) return {};
  GDBusInterfaceInfo* item_info = item_interface_info();
  GDBusInterfaceInfo* menu_info = menu_interface_info();
  if (!item_info || !menu_info) return err("tray: interface description does not parse");

  auto self = shared_from_this();
  std::lock_guard lock(mu_);
  ErrorSlot error;
  item_reg_ = g_dbus_connection_register_object(conn_.get(), path_.c_str(), item_info, &kItemVTable,
                                                new_ref(self), free_ref, error.out());
  if (!item_reg_) return err("tray: export " + path_ + ": " + error.text());
  ErrorSlot menu_error;
  menu_reg_ =
      g_dbus_connection_register_object(conn_.get(), menu_path_.c_str(), menu_info, &kMenuVTable,
                                        new_ref(self), free_ref, menu_error.out());
  if (!menu_reg_) return err("tray: export " + menu_path_ + ": " + menu_error.text());
  // Signals are matched by the watcher's well-known name: GDBus follows its owner.
  props_sub_ = g_dbus_connection_signal_subscribe(
      conn_.get(), kWatcherName, "org.freedesktop.DBus.Properties", "PropertiesChanged",
      kWatcherPath, kWatcherName, G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, new_ref(self),
      free_ref);
  hosts_sub_ = g_dbus_connection_signal_subscribe(conn_.get(), kWatcherName, kWatcherName, nullptr,
                                                  kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                  on_watcher_signal, new_ref(self), free_ref);
  watch_ = g_bus_watch_name_on_connection(conn_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          on_watcher_appeared, on_watcher_vanished, new_ref(self),
                                          free_ref);
  return {};
}

void Core::stop() {
  bool was_visible = false;
  guint item_reg = 0, menu_reg = 0, watch = 0, props_sub = 0, hosts_sub = 0;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    was_visible = visible_;
    visible_ = false;
    std::swap(item_reg, item_reg_);
    std::swap(menu_reg, menu_reg_);
    std::swap(watch, watch_);
    std::swap(props_sub, props_sub_);
    std::swap(hosts_sub, hosts_sub_);
  }
  g_cancellable_cancel(cancel_.get());
  if (watch) g_bus_unwatch_name(watch);
  if (props_sub) g_dbus_connection_signal_unsubscribe(conn_.get(), props_sub);
  if (hosts_sub) g_dbus_connection_signal_unsubscribe(conn_.get(), hosts_sub);
  if (!conn_) return;
  // Tell hosts to hide the icon before the object disappears under them.
  if (was_visible && item_reg) {
    (void)emit(path_, kItemInterface, "NewStatus", g_variant_new("(s)", "Passive"));
  }
  if (menu_reg) g_dbus_connection_unregister_object(conn_.get(), menu_reg);
  if (item_reg) g_dbus_connection_unregister_object(conn_.get(), item_reg);
}

Status Core::emit(const std::string& path, const char* iface, const char* name, GVariant* params) {
  GVariantPtr owned(params ? g_variant_ref_sink(params) : nullptr);
  if (!conn_) return {};
  ErrorSlot error;
  if (!g_dbus_connection_emit_signal(conn_.get(), nullptr, path.c_str(), iface, name, owned.get(),
                                     error.out())) {
    return err(std::string(name) + ": " + error.text());
  }
  return {};
}

Status Core::set_menu(const Menu& menu) {
  std::uint32_t revision = 0;
  {
    std::lock_guard lock(mu_);
    menu_.set(menu);
    revision = menu_.revision();
    if (stopped_) return {};
  }
  return emit(menu_path_, kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", revision, 0));
}

Status Core::set_visible(bool visible) {
  {
    std::lock_guard lock(mu_);
    if (stopped_ || visible_ == visible) return {};
    visible_ = visible;
  }
  return emit(path_, kItemInterface, "NewStatus",
              g_variant_new("(s)", visible ? "Active" : "Passive"));
}

Status Core::set_tooltip(const std::string& text) {
  {
    std::lock_guard lock(mu_);
    tooltip_ = text;
    if (stopped_) return {};
  }
  return emit(path_, kItemInterface, "NewToolTip", nullptr);
}

void Core::item_call(const gchar* method, GDBusMethodInvocation* invocation) {
  // Answer first: the host should not wait for whatever the application does on a click.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  const std::string m = method;
  std::optional<TrayIconEvent> event;
  // A host sends Activate for a primary click (it reports the release of a single click) and
  // SecondaryActivate for a middle click. ContextMenu asks us to show our own menu; hosts show
  // the exported menu themselves, so there is nothing to do. Scroll is not used.
  if (m == "Activate") {
    event = TrayIconEvent::LeftClickUp;
  } else if (m == "SecondaryActivate") {
    event = TrayIconEvent::MiddleClick;
  }
  if (event && on_icon_) on_icon_(app_, *event);
}

GVariant* Core::item_property(const gchar* name) {
  const std::string n = name;
  std::lock_guard lock(mu_);
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(id_property_.c_str());
  if (n == "Title") return g_variant_new_string(title_.c_str());
  if (n == "Status") return g_variant_new_string(visible_ ? "Active" : "Passive");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "Menu") return g_variant_new_object_path(menu_path_.c_str());
  if (n == "ItemIsMenu") return g_variant_new_boolean(item_is_menu_);
  if (n == "IconPixmap") return pixmaps_to_variant(pixmaps_);
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return pixmaps_to_variant({});
  if (n == "IconThemePath" || n == "IconName" || n == "OverlayIconName" ||
      n == "AttentionIconName" || n == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (n == "ToolTip") {
    // Status-area hosts show the tooltip's texts as markup: a file name with "<" or "&" in it
    // must reach them as the text it is.
    const GChars shown(
        g_markup_escape_text(tooltip_.c_str(), static_cast<gssize>(tooltip_.size())));
    return g_variant_new("(s@a(iiay)ss)", "", pixmaps_to_variant({}), shown ? shown.get() : "", "");
  }
  return nullptr;
}

GVariant* Core::menu_property(const gchar* name) {
  const std::string n = name;
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

GVariant* Core::layout_locked(int parent, int depth, const std::vector<std::string>& names) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (parent != 0) {
    // Items have no children: the menu is flat.
    const MenuEntry* e = menu_.find(parent);
    return g_variant_new("(i@a{sv}@av)", e->id,
                         props_to_variant(filter_properties(entry_properties(e->item), names)),
                         g_variant_builder_end(&children));
  }
  if (depth != 0) {
    for (const MenuEntry& e : menu_.entries()) {
      GVariantBuilder none;
      g_variant_builder_init(&none, G_VARIANT_TYPE("av"));
      g_variant_builder_add(
          &children, "v",
          g_variant_new("(i@a{sv}@av)", e.id,
                        props_to_variant(filter_properties(entry_properties(e.item), names)),
                        g_variant_builder_end(&none)));
    }
  }
  return g_variant_new("(i@a{sv}@av)", 0,
                       props_to_variant(filter_properties(root_properties(), names)),
                       g_variant_builder_end(&children));
}

bool Core::menu_event(int id, const std::string& event) {
  std::string our_id;
  bool toggled = false;
  bool checked = false;
  {
    std::lock_guard lock(mu_);
    if (id == 0) return true;  // events on the root (opened/closed) need nothing
    MenuEntry* e = menu_.find(id);
    if (!e) return false;
    if (event != "clicked" || !e->item.enabled || e->item.kind == MenuItem::Kind::Separator) {
      return true;
    }
    our_id = e->item.id;
    // A check item flips when clicked, as check items do everywhere; the application's handler
    // may then install a fresh menu with the state it keeps.
    if (e->item.kind == MenuItem::Kind::Check) {
      e->item.checked = !e->item.checked;
      toggled = true;
      checked = e->item.checked;
    }
  }
  if (toggled) {
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    g_variant_builder_add(&updated, "(i@a{sv})", id,
                          props_to_variant({{"toggle-state", std::int32_t{checked ? 1 : 0}}}));
    (void)emit(menu_path_, kMenuInterface, "ItemsPropertiesUpdated",
               g_variant_new("(@a(ia{sv})@a(ias))", g_variant_builder_end(&updated),
                             g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0)));
  }
  if (on_menu_) on_menu_(app_, our_id);
  return true;
}

void Core::menu_get_layout(GVariant* params, GDBusMethodInvocation* invocation) {
  gint32 parent = 0, depth = 0;
  GVariantPtr names_v;
  {
    GVariant* raw = nullptr;
    g_variant_get(params, "(ii@as)", &parent, &depth, &raw);
    names_v.reset(raw);
  }
  const auto names = string_list(names_v.get());
  std::unique_lock lock(mu_);
  if (parent != 0 && !menu_.find(parent)) {
    lock.unlock();
    return return_invalid_args(invocation, "unknown menu item " + std::to_string(parent));
  }
  GVariant* layout = layout_locked(parent, depth, names);
  const std::uint32_t revision = menu_.revision();
  lock.unlock();
  g_dbus_method_invocation_return_value(invocation,
                                        g_variant_new("(u@(ia{sv}av))", revision, layout));
}

void Core::menu_get_group_properties(GVariant* params, GDBusMethodInvocation* invocation) {
  GVariant *ids_raw = nullptr, *names_raw = nullptr;
  g_variant_get(params, "(@ai@as)", &ids_raw, &names_raw);
  GVariantPtr ids_v(ids_raw), names_v(names_raw);
  const auto ids = int_list(ids_v.get());
  const auto names = string_list(names_v.get());
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
  {
    std::lock_guard lock(mu_);
    auto add = [&](int id, const PropList& props) {
      g_variant_builder_add(&b, "(i@a{sv})", id, props_to_variant(filter_properties(props, names)));
    };
    if (ids.empty()) {  // an empty list asks for every item
      add(0, root_properties());
      for (const MenuEntry& e : menu_.entries()) add(e.id, entry_properties(e.item));
    }
    for (int id : ids) {
      if (id == 0) {
        add(0, root_properties());
      } else if (const MenuEntry* e = menu_.find(id)) {
        add(id, entry_properties(e->item));
      }
    }
  }
  g_dbus_method_invocation_return_value(invocation,
                                        g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
}

void Core::menu_get_property(GVariant* params, GDBusMethodInvocation* invocation) {
  gint32 id = 0;
  const gchar* name = nullptr;
  g_variant_get(params, "(i&s)", &id, &name);
  PropList props;
  {
    std::lock_guard lock(mu_);
    const MenuEntry* e = id == 0 ? nullptr : menu_.find(id);
    if (id != 0 && !e)
      return return_invalid_args(invocation, "unknown menu item " + std::to_string(id));
    props = filter_properties(e ? entry_properties(e->item) : root_properties(), {name});
  }
  if (props.empty()) return return_invalid_args(invocation, std::string("no property ") + name);
  GVariantPtr dict(g_variant_ref_sink(props_to_variant(props)));
  GVariantPtr value(g_variant_lookup_value(dict.get(), name, nullptr));
  g_dbus_method_invocation_return_value(invocation,
                                        g_variant_new("(@v)", g_variant_new_variant(value.get())));
}

void Core::menu_event_call(GVariant* params, GDBusMethodInvocation* invocation) {
  gint32 id = 0;
  const gchar* event = nullptr;
  GVariant* data = nullptr;
  guint32 timestamp = 0;
  g_variant_get(params, "(i&svu)", &id, &event, &data, &timestamp);
  GVariantPtr data_owned(data);
  const std::string event_id = event;
  bool known = false;
  {
    std::lock_guard lock(mu_);
    known = id == 0 || menu_.find(id);
  }
  if (!known) return return_invalid_args(invocation, "unknown menu item " + std::to_string(id));
  // Answer before running the handler, which may take a while or rebuild this menu.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  (void)menu_event(id, event_id);
}

void Core::menu_event_group(GVariant* params, GDBusMethodInvocation* invocation) {
  GVariant* events_raw = nullptr;
  g_variant_get(params, "(@a(isvu))", &events_raw);
  GVariantPtr events_v(events_raw);
  std::vector<std::pair<int, std::string>> events;
  {
    GVariantIter it;
    g_variant_iter_init(&it, events_v.get());
    gint32 id = 0;
    const gchar* event = nullptr;
    GVariant* data = nullptr;
    guint32 timestamp = 0;
    while (g_variant_iter_next(&it, "(i&svu)", &id, &event, &data, &timestamp)) {
      GVariantPtr data_owned(data);
      events.emplace_back(id, event);
    }
  }
  GVariantBuilder errors;
  g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
  std::vector<std::pair<int, std::string>> valid;
  {
    std::lock_guard lock(mu_);
    for (const auto& e : events) {
      if (e.first == 0 || menu_.find(e.first)) {
        valid.push_back(e);
      } else {
        g_variant_builder_add(&errors, "i", e.first);
      }
    }
  }
  g_dbus_method_invocation_return_value(invocation,
                                        g_variant_new("(@ai)", g_variant_builder_end(&errors)));
  for (const auto& e : valid) (void)menu_event(e.first, e.second);
}

void Core::menu_about_to_show(GVariant*, GDBusMethodInvocation* invocation) {
  // The menu is always current: nothing to refresh before it opens.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
}

void Core::menu_about_to_show_group(GVariant* params, GDBusMethodInvocation* invocation) {
  GVariant* ids_raw = nullptr;
  g_variant_get(params, "(@ai)", &ids_raw);
  GVariantPtr ids_v(ids_raw);
  GVariantBuilder errors;
  g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
  {
    std::lock_guard lock(mu_);
    for (int id : int_list(ids_v.get())) {
      if (id != 0 && !menu_.find(id)) g_variant_builder_add(&errors, "i", id);
    }
  }
  g_dbus_method_invocation_return_value(
      invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                g_variant_builder_end(&errors)));
}

void Core::menu_call(const gchar* method, GVariant* params, GDBusMethodInvocation* invocation) {
  using Handler = void (Core::*)(GVariant*, GDBusMethodInvocation*);
  static constexpr std::pair<std::string_view, Handler> kMethods[] = {
      {"GetLayout", &Core::menu_get_layout},
      {"GetGroupProperties", &Core::menu_get_group_properties},
      {"GetProperty", &Core::menu_get_property},
      {"Event", &Core::menu_event_call},
      {"EventGroup", &Core::menu_event_group},
      {"AboutToShow", &Core::menu_about_to_show},
      {"AboutToShowGroup", &Core::menu_about_to_show_group},
  };
  for (const auto& [name, handler] : kMethods) {
    if (name == method) return (this->*handler)(params, invocation);
  }
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                        "no method %s", method);
}

void Core::watcher_vanished() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    watcher_owner_.clear();
  }
  set_host(false);  // no watcher: no host shows the icon
}

void Core::query_host() {
  std::string owner;
  {
    std::lock_guard lock(mu_);
    if (stopped_ || watcher_owner_.empty()) return;
    owner = watcher_owner_;
  }
  g_dbus_connection_call(conn_.get(), owner.c_str(), kWatcherPath,
                         "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancel_.get(),
                         on_host_property, new_ref(shared_from_this()));
}

void Core::set_host(bool present) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
  }
  if (host_.exchange(present) == present) return;
  if (on_host_change_) on_host_change_(app_, present);
}

void Core::watcher_appeared(const gchar* owner) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    watcher_owner_ = owner;
  }
  query_host();
  // Registering by object path: the watcher takes our unique bus name from the message, so
  // several items of one process each get their own path.
  g_dbus_connection_call(conn_.get(), owner, kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", path_.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancel_.get(), on_registered,
                         new_ref(shared_from_this()));
}

// ------------------------------------------------------------------------------------------

class SniTrayIcon final : public TrayIcon {
 public:
  SniTrayIcon(App& app, std::shared_ptr<Core> core)
      : TrayIcon(app, core->tray_id()), core_(std::move(core)) {}
  ~SniTrayIcon() override { core_->stop(); }
  SniTrayIcon(const SniTrayIcon&) = delete;
  SniTrayIcon& operator=(const SniTrayIcon&) = delete;

 private:
  Status set_menu_impl(const Menu& menu) override { return core_->set_menu(menu); }
  Status set_visible_impl(bool visible) override { return core_->set_visible(visible); }
  Status set_tooltip_impl(const std::string& text) override { return core_->set_tooltip(text); }
  bool host_present_impl() override { return core_->host_present(); }
  // Passive for the hosts, then the objects leave the bus.
  void remove_impl() override { core_->stop(); }

  std::shared_ptr<Core> core_;
};

std::atomic<unsigned> g_item_serial{0};

}  // namespace

Result<std::unique_ptr<TrayIcon>> create_tray_icon(App& app, TraySpec spec) {
  // The D-Bus objects dispatch into the thread-default main context of the registering thread,
  // so they must be made on the thread that runs the loop.
  if (!app.on_loop_thread()) return err("create_tray_icon: called off the event-loop thread");

  // No session bus: keep the item in memory so the application runs on; nothing is shown.
  ErrorSlot error;
  GRef<GDBusConnection> conn(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));

  std::string path = item_object_path(spec.id, ++g_item_serial);
  auto core = std::make_shared<Core>(app, std::move(spec), std::move(conn), std::move(path));
  if (Status s = core->start(); !s) {
    core->stop();
    return error_of(s);
  }
  return std::unique_ptr<TrayIcon>(std::make_unique<SniTrayIcon>(app, std::move(core)));
}

}  // namespace shell::gtk
