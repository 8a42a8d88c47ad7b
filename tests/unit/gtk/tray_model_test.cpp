// Rules behind the exported status-area item: menu ids, labels, icon pixels, object paths.
#include <gtest/gtest.h>

#include <set>

#include "shell/gtk/sni_model.h"

using namespace shell::gtk::sni;
using shell::MenuItem;
using K = shell::MenuItem::Kind;

namespace {

// Turns a property into text so that one comparison covers each value type. Booleans read "true"
// or "false" and integers as digits, so expecting "1" also proves that the value is not a boolean.
// A missing property gives "<absent>", which differs from one that is present but empty.
std::string prop(const PropList& props, const std::string& name) {
  for (const auto& [n, v] : props) {
    if (n != name) continue;
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
    return std::to_string(std::get<std::int32_t>(v));
  }
  return "<absent>";
}

}  // namespace

TEST(TrayMenuModel, KeepsIntegerIdsOfKnownItemsAcrossRebuilds) {
  MenuModel m;
  m.set({{K::Plain, "show", "Show", true, false},
         {K::Separator, "", "", true, false},
         {K::Check, "start-minimised", "Start Minimised", true, false},
         {K::Plain, "quit", "Quit", true, false}});
  ASSERT_EQ(m.entries().size(), 4u);
  EXPECT_EQ(m.revision(), 1u);
  // Copied out now because the next set() replaces the entries, and the old ids are needed for
  // comparison.
  const int show = m.entries()[0].id, sep = m.entries()[1].id, check = m.entries()[2].id,
            quit = m.entries()[3].id;
  // In the D-Bus menu protocol 0 is the root, so no item may use it; find(0) below gives nothing
  // for the same reason.
  EXPECT_GT(show, 0);
  EXPECT_NE(show, sep);

  // Reordered, one item dropped, one new, an id repeated: known ids stay, the rest are fresh
  // and every integer id in one menu is distinct.
  m.set({{K::Check, "start-minimised", "Start Minimised", true, true},
         {K::Plain, "show", "Show", true, false},
         {K::Plain, "show", "Show again", true, false},
         {K::Separator, "", "", true, false},
         {K::Plain, "refresh", "Refresh", true, false}});
  EXPECT_EQ(m.revision(), 2u);
  const auto& e = m.entries();
  EXPECT_EQ(e[0].id, check);
  // The first "show" keeps the old id. The second cannot share it and gets a fresh one, or a click
  // could not tell the two apart.
  EXPECT_EQ(e[1].id, show);
  std::set<int> ids;
  for (const auto& entry : e) ids.insert(entry.id);
  EXPECT_EQ(ids.size(), e.size());
  // The dropped item's number is not given to the new "refresh" entry, so a click sent from a
  // stale copy of the menu cannot trigger something else.
  EXPECT_FALSE(ids.count(quit));
  EXPECT_FALSE(ids.count(sep));  // separators are not reused: nothing can address them
  ASSERT_NE(m.find(e[2].id), nullptr);
  EXPECT_EQ(m.find(e[2].id)->item.label, "Show again");
  EXPECT_EQ(m.find(quit), nullptr);
  EXPECT_EQ(m.find(0), nullptr);
}

TEST(TrayMenuModel, EntryPropertiesByKind) {
  const PropList plain = entry_properties({K::Plain, "version", "Version 2.0.6", false, false});
  EXPECT_EQ(prop(plain, "type"), "standard");
  EXPECT_EQ(prop(plain, "label"), "Version 2.0.6");
  EXPECT_EQ(prop(plain, "enabled"), "false");
  EXPECT_EQ(prop(plain, "visible"), "true");
  EXPECT_EQ(prop(plain, "toggle-type"), "<absent>");

  const PropList on = entry_properties({K::Check, "c", "Start Minimised", true, true});
  EXPECT_EQ(prop(on, "toggle-type"), "checkmark");
  EXPECT_EQ(prop(on, "toggle-state"), "1");
  EXPECT_EQ(prop(entry_properties({K::Check, "c", "x", true, false}), "toggle-state"), "0");

  // A separator leaves out its label even when the item carries one.
  const PropList sep = entry_properties({K::Separator, "", "ignored", true, false});
  EXPECT_EQ(prop(sep, "type"), "separator");
  EXPECT_EQ(prop(sep, "label"), "<absent>");

  EXPECT_EQ(prop(root_properties(), "children-display"), "submenu");

  // Unknown names are skipped without an error, while an empty list of names means all properties,
  // as the last check shows.
  const PropList some = filter_properties(on, {"label", "toggle-state", "no-such"});
  ASSERT_EQ(some.size(), 2u);
  EXPECT_EQ(prop(some, "label"), "Start Minimised");
  EXPECT_EQ(filter_properties(on, {}).size(), on.size());
}

TEST(TrayMenuModel, UnderscoresInLabelsAreShownLiterally) {
  // Menu labels treat one underscore as the mark of an access key and two as a literal one.
  // Escaping twice would double them again, and entry_properties already does it, so callers pass
  // plain labels.
  struct Case {
    std::string in, out;
  } cases[] = {{"Quit", "Quit"}, {"my_file", "my__file"}, {"__", "____"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(escape_menu_label(c.in), c.out) << c.in;
  EXPECT_EQ(prop(entry_properties({K::Plain, "x", "a_b", true, false}), "label"), "a__b");
}

TEST(TrayIconPixels, RgbaBecomesBigEndianArgb) {
  // Alpha moves from last to first in each group of four bytes. The colours are not multiplied by
  // it: the second pixel keeps ff 00 80 although its alpha is only 1.
  shell::RgbaImage img{2, 1, {0x11, 0x22, 0x33, 0x44, 0xff, 0x00, 0x80, 0x01}};
  ASSERT_TRUE(check_rgba(img).ok());
  const Pixmap p = to_pixmap(img);
  EXPECT_EQ(p.width, 2);
  EXPECT_EQ(p.height, 1);
  EXPECT_EQ(p.argb, (std::vector<std::uint8_t>{0x44, 0x11, 0x22, 0x33, 0x01, 0xff, 0x00, 0x80}));
}

TEST(TrayIconPixels, ImagesThatDoNotAddUpAreRefused) {
  struct Case {
    shell::RgbaImage img;
    // The byte count must equal width x height x 4, but that is not enough: 0x1 with no bytes adds
    // up and is still refused, since only 0x0 means "no icon".
    bool ok;
  } cases[] = {
      {{0, 0, {}}, true},  // no icon at all
      {{1, 1, {1, 2, 3, 4}}, true},
      {{2, 2, {1, 2, 3, 4}}, false},  // too few bytes: reading on would overrun
      {{1, 1, {1, 2, 3, 4, 5}}, false},
      {{-1, -4, {1, 2, 3, 4}}, false},
      {{0, 1, {}}, false},
      {{4096, 4096, {}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_rgba(c.img).ok(), c.ok) << c.img.width << "x" << c.img.height;
  }
}

TEST(TrayIconPixels, ScalingWeighsByAlpha) {
  // A 2x2 block of one opaque red pixel and three transparent black ones: the average keeps
  // the colour pure red (transparent pixels carry no colour) at a quarter of the opacity.
  shell::RgbaImage img{2, 2, {255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  // Alpha is (255 + 0 + 0 + 0) / 4 = 63.75, rounded to 64. Red is weighted by alpha, 255 x 255 /
  // 255 = 255, where a plain average would darken it to about 64.
  const shell::RgbaImage one = scale_rgba(img, 1, 1);
  EXPECT_EQ(one.rgba, (std::vector<std::uint8_t>{255, 0, 0, 64}));

  // Growing repeats pixels.
  shell::RgbaImage dot{1, 1, {1, 2, 3, 4}};
  const shell::RgbaImage big = scale_rgba(dot, 2, 2);
  EXPECT_EQ(big.rgba, (std::vector<std::uint8_t>{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}));
}

TEST(TrayIconPixels, PixmapSetHasOwnSizeAndSmallerCopies) {
  shell::RgbaImage img{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 200)};
  // The image's own size comes first, then 24, 22 and 16, and the comparison below checks this
  // order too.
  const auto set = icon_pixmaps(img);
  std::vector<std::pair<int, int>> sizes;
  for (const auto& p : set) {
    sizes.emplace_back(p.width, p.height);
    EXPECT_EQ(p.argb.size(), static_cast<std::size_t>(p.width * p.height * 4));
  }
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{32, 32}, {24, 24}, {22, 22}, {16, 16}}));

  shell::RgbaImage wide{40, 20, std::vector<std::uint8_t>(40 * 20 * 4, 9)};
  // Index 3 is the 16 pixel copy. The longer side is fitted and the shape kept, so 40x20 becomes
  // 16x8.
  EXPECT_EQ(icon_pixmaps(wide)[3].width, 16);
  EXPECT_EQ(icon_pixmaps(wide)[3].height, 8);
  // A 16x16 image yields only itself: it is neither enlarged to 22 or 24 nor listed twice.
  EXPECT_EQ(icon_pixmaps(shell::RgbaImage{16, 16, std::vector<std::uint8_t>(16 * 16 * 4)}).size(),
            1u);
  EXPECT_TRUE(icon_pixmaps({}).empty());
}

TEST(TrayNames, ObjectPathsAreValidAndUnique) {
  struct Case {
    std::string id;
    unsigned serial;
    std::string path;
  } cases[] = {
      {"main-tray", 1, "/StatusNotifierItem/main_2dtray/1"},
      {"", 2, "/StatusNotifierItem/item/2"},
      {"a/b c_d", 3, "/StatusNotifierItem/a_2fb_20c_5fd/3"},
      {"\xc3\xa9", 4, "/StatusNotifierItem/_c3_a9/4"},
  };
  for (const auto& c : cases) EXPECT_EQ(item_object_path(c.id, c.serial), c.path) << c.id;
  // The serial keeps two items with the same id on different paths.
  EXPECT_NE(item_object_path("main-tray", 1), item_object_path("main-tray", 2));
}

TEST(TrayNames, IdPropertyJoinsIdentifierAndTrayId) {
  EXPECT_EQ(item_id_property("com.zelvio.zelvio-drive", "main-tray"),
            "com.zelvio.zelvio-drive-main-tray");
  // The joining hyphen appears only when both parts are there.
  EXPECT_EQ(item_id_property("", "main-tray"), "main-tray");
  EXPECT_EQ(item_id_property("com.zelvio.zelvio-drive", ""), "com.zelvio.zelvio-drive");
}
