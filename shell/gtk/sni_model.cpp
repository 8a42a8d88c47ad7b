/*
 * Turns the application's menu, icon and ids into the values that tray.cpp publishes. MenuModel
 * keeps state between menus: set() numbers the items and find() leads from a number a host sends
 * back to its item. The other functions are stateless conversions. Icon data runs from
 * icon_pixmaps() through scale_rgba() to to_pixmap(), which reorders the bytes last, so scaling
 * always works on RGBA.
 */
#include "shell/gtk/sni_model.h"

#include <algorithm>
#include <cstdio>

namespace shell::gtk::sni {

// For example, open, separator, quit get 1, 2, 3; setting quit, separator, open next gives 3, 4,
// 1. known_ is never pruned, so an item that leaves the menu and returns gets its old number back.
void MenuModel::set(const Menu& menu) {
  std::vector<MenuEntry> fresh;
  std::map<std::string, int> used;  // our ids already placed in this menu
  fresh.reserve(menu.size());
  for (const MenuItem& item : menu) {
    int id = 0;
    // A string id repeated within one menu reuses its number only for the first item; later ones
    // get fresh numbers, because find() needs each number to be unique.
    if (item.kind != MenuItem::Kind::Separator && !item.id.empty() && !used.contains(item.id)) {
      auto it = known_.find(item.id);
      if (it != known_.end()) id = it->second;
    }
    if (id == 0) id = next_id_++;
    if (item.kind != MenuItem::Kind::Separator && !item.id.empty()) {
      // emplace leaves an existing key alone, so a repeated id stays mapped to its first item's
      // number.
      used.emplace(item.id, id);
      known_.emplace(item.id, id);
    }
    fresh.push_back(MenuEntry{id, item});
  }
  entries_ = std::move(fresh);
  ++revision_;
}

// The pointer refers into entries_ and is good only until the next set(). Id 0, the root, gives
// null because numbering starts at 1.
const MenuEntry* MenuModel::find(int id) const {
  for (const MenuEntry& e : entries_) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

MenuEntry* MenuModel::find(int id) {
  return const_cast<MenuEntry*>(static_cast<const MenuModel*>(this)->find(id));
}

std::string escape_menu_label(const std::string& label) {
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

PropList entry_properties(const MenuItem& item) {
  PropList props;
  if (item.kind == MenuItem::Kind::Separator) {
    props.emplace_back("type", std::string("separator"));
    props.emplace_back("visible", true);
    props.emplace_back("enabled", true);
    return props;
  }
  props.emplace_back("type", std::string("standard"));
  props.emplace_back("label", escape_menu_label(item.label));
  props.emplace_back("enabled", item.enabled);
  props.emplace_back("visible", true);
  if (item.kind == MenuItem::Kind::Check) {
    props.emplace_back("toggle-type", std::string("checkmark"));
    props.emplace_back("toggle-state", std::int32_t{item.checked ? 1 : 0});
  }
  return props;
}

PropList root_properties() {
  return {{"children-display", std::string("submenu")}};
}

// Names that do not exist are skipped, so an empty result tells Core::menu_get_property to answer
// with an error.
PropList filter_properties(const PropList& props, const std::vector<std::string>& names) {
  if (names.empty()) return props;
  PropList out;
  for (const auto& p : props) {
    if (std::find(names.begin(), names.end(), p.first) != names.end()) out.push_back(p);
  }
  return out;
}

Pixmap to_pixmap(const RgbaImage& image) {
  Pixmap p{image.width, image.height, std::vector<std::uint8_t>(image.rgba.size())};
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    p.argb[i] = image.rgba[i + 3];
    p.argb[i + 1] = image.rgba[i];
    p.argb[i + 2] = image.rgba[i + 1];
    p.argb[i + 3] = image.rgba[i + 2];
  }
  return p;
}

RgbaImage scale_rgba(const RgbaImage& image, int width, int height) {
  RgbaImage out{
      width, height,
      std::vector<std::uint8_t>(static_cast<std::size_t>(width) * std::max(height, 0) * 4)};
  // Without this exit an empty source would still be read, since a span covers at least one pixel.
  // The result stays transparent.
  if (width <= 0 || height <= 0 || image.width <= 0 || image.height <= 0) return out;
  // Each target pixel averages the source block it covers (at least one source pixel, so
  // growing an image repeats pixels instead of leaving holes).
  auto span = [](int t, int target, int source) {
    // Shrinking 5 pixels to 2 gives the blocks 0-1 and 2-4; growing 2 to 4 reads pixels 0, 0, 1,
    // 1. The product is taken in long long so that it cannot overflow int.
    int from = static_cast<int>(static_cast<long long>(t) * source / target);
    int to = static_cast<int>(static_cast<long long>(t + 1) * source / target);
    return std::pair{from, std::max(to, from + 1)};
  };
  for (int ty = 0; ty < height; ++ty) {
    auto [y0, y1] = span(ty, height, image.height);
    for (int tx = 0; tx < width; ++tx) {
      auto [x0, x1] = span(tx, width, image.width);
      unsigned long long sum_a = 0, sum_r = 0, sum_g = 0, sum_b = 0, n = 0;
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          const std::uint8_t* px = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
          sum_r += static_cast<unsigned>(px[0]) * px[3];
          sum_g += static_cast<unsigned>(px[1]) * px[3];
          sum_b += static_cast<unsigned>(px[2]) * px[3];
          sum_a += px[3];
          ++n;
        }
      }
      std::uint8_t* o = &out.rgba[(static_cast<std::size_t>(ty) * width + tx) * 4];
      // A fully transparent block keeps colour 0 and avoids a division by zero. Otherwise opaque
      // red beside a clear pixel gives red (65025 + 127) / 255 = 255 and alpha (255 + 1) / 2 =
      // 128.
      if (sum_a > 0) {
        o[0] = static_cast<std::uint8_t>((sum_r + sum_a / 2) / sum_a);
        o[1] = static_cast<std::uint8_t>((sum_g + sum_a / 2) / sum_a);
        o[2] = static_cast<std::uint8_t>((sum_b + sum_a / 2) / sum_a);
      }
      o[3] = static_cast<std::uint8_t>((sum_a + n / 2) / n);
    }
  }
  return out;
}

std::vector<Pixmap> icon_pixmaps(const RgbaImage& image) {
  std::vector<Pixmap> out;
  if (image.width <= 0 || image.height <= 0) return out;
  out.push_back(to_pixmap(image));
  const int side = std::max(image.width, image.height);
  for (int s : {24, 22, 16}) {
    // Copies are only ever smaller than the original: a 22-pixel icon yields 22 and 16.
    if (s >= side) continue;
    // The longer side becomes s and the other is rounded in proportion, but never to 0: 64x32 at
    // 24 gives 24x12, and 100x1 at 16 gives 16x1.
    const int w = image.width >= image.height
                      ? s
                      : std::max(1, (image.width * s + image.height / 2) / image.height);
    const int h = image.height >= image.width
                      ? s
                      : std::max(1, (image.height * s + image.width / 2) / image.width);
    out.push_back(to_pixmap(scale_rgba(image, w, h)));
  }
  return out;
}

std::string item_object_path(const std::string& tray_id, unsigned serial) {
  // Object path elements allow only [A-Za-z0-9_]; everything else is written as _xx (hex).
  std::string element;
  // Unsigned, so that bytes above 0x7f print as two hex digits. "_" is escaped too, which keeps
  // different ids apart: "a-b" becomes "a_2db", "a_b" becomes "a_5fb".
  for (unsigned char c : tray_id) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      element += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "_%02x", c);
      element += buf;
    }
  }
  // A path element may not be empty. The serial still separates this item from one whose id really
  // is "item".
  if (element.empty()) element = "item";
  return "/StatusNotifierItem/" + element + "/" + std::to_string(serial);
}

std::string item_id_property(const std::string& app_identifier, const std::string& tray_id) {
  if (app_identifier.empty()) return tray_id;
  if (tray_id.empty()) return app_identifier;
  return app_identifier + "-" + tray_id;
}

}  // namespace shell::gtk::sni
