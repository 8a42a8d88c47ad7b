// Plain data behind the status-area item: how our menu, icon and names look on the bus.
//
// Nothing here talks to D-Bus; tray.cpp turns these values into messages. Kept apart so the
// rules (id mapping, label escaping, pixel order, object paths) can be tested directly.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "shell/seam/backend_rules.h"
#include "shell/shell.h"

namespace shell::gtk::sni {

// One entry of the exported menu: the protocol's integer id next to our item.
struct MenuEntry {
  int id = 0;  // > 0; 0 is the invisible root
  MenuItem item;
};

// A property value as the menu protocol carries it (string, boolean or int32).
using PropValue = std::variant<std::string, bool, std::int32_t>;
using PropList = std::vector<std::pair<std::string, PropValue>>;

// The exported menu: our items with stable integer ids and a layout revision.
//
// Hosts address items by integer id, we address them by our string id. An item keeps its
// integer id across set() as long as its string id stays, so a host that still shows the old
// menu reaches the right item; separators and items without an id get fresh numbers.
class MenuModel {
 public:
  void set(const Menu& menu);  // replaces every item and bumps the revision
  const std::vector<MenuEntry>& entries() const { return entries_; }
  std::uint32_t revision() const { return revision_; }
  const MenuEntry* find(int id) const;
  MenuEntry* find(int id);

 private:
  std::vector<MenuEntry> entries_;
  std::map<std::string, int> known_;  // our id -> integer id
  int next_id_ = 1;
  std::uint32_t revision_ = 0;
};

// The menu protocol treats "_" as a mnemonic marker; a literal one is written twice.
std::string escape_menu_label(const std::string& label);

// Every property of an entry, defaults included (hosts differ in what they assume).
PropList entry_properties(const MenuItem& item);
// Properties of the root entry (id 0), which holds the items.
PropList root_properties();
// Keeps the properties named in `names`; an empty list keeps all.
PropList filter_properties(const PropList& props, const std::vector<std::string>& names);

// One icon image in the item protocol's form: ARGB32, 4 bytes a pixel, big-endian.
struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

// Checks that an RGBA image is whole (the rule every backend's tray front applies).
using shell::check_rgba;
// RGBA bytes (r, g, b, a) to the protocol's (a, r, g, b). The image must pass check_rgba.
Pixmap to_pixmap(const RgbaImage& image);
// Area-averaging resize weighted by alpha, so transparent pixels do not darken edges.
RgbaImage scale_rgba(const RgbaImage& image, int width, int height);
// The image at its own size plus smaller copies for panels that want 16 to 24 pixels; hosts
// pick the closest. An empty image gives no pixmaps. The image must pass check_rgba.
std::vector<Pixmap> icon_pixmaps(const RgbaImage& image);

// A D-Bus object path for the item `serial` of this process, derived from our tray id.
std::string item_object_path(const std::string& tray_id, unsigned serial);
// The item's "Id" property: stable across runs so hosts can remember per-application choices.
std::string item_id_property(const std::string& app_identifier, const std::string& tray_id);

}  // namespace shell::gtk::sni
