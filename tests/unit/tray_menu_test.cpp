// The tray menu model and the small pure rules of the tray module.
#include <gtest/gtest.h>

#include "tray_base/tray.h"
#include "tray_base/window.h"

namespace {

using Kind = shell::MenuItem::Kind;

// The five item fields that the menu tests compare, in the order of the brace lists below. A local
// type lets the file define its own comparison and printing.
struct Row {
  Kind kind;
  std::string id;
  std::string label;
  bool enabled;
  bool checked;
};

std::vector<Row> rows(const shell::Menu& menu) {
  std::vector<Row> out;
  for (const auto& i : menu) out.push_back({i.kind, i.id, i.label, i.enabled, i.checked});
  return out;
}

// EXPECT_EQ on two vectors of rows needs this. It is found through the namespace of Row, so it has
// to stay in the same one.
bool operator==(const Row& a, const Row& b) {
  return a.kind == b.kind && a.id == b.id && a.label == b.label && a.enabled == b.enabled &&
         a.checked == b.checked;
}

// GoogleTest finds this by its name and prints rows as readable fields when a comparison fails,
// instead of raw bytes. The kind appears as its number.
void PrintTo(const Row& r, std::ostream* os) {
  *os << "{" << static_cast<int>(r.kind) << ", " << r.id << ", " << r.label << ", " << r.enabled
      << ", " << r.checked << "}";
}

// A separator counts as enabled and has neither id nor label.
const Row kSep{Kind::Separator, "", "", true, false};

TEST(TrayMenu, ProductConfiguration) {
  tray::TrayMenuModel m;
  m.app_name = "Zelvio Drive";
  m.version_text = "2.0.6";
  m.show_hide_items = false;
  m.always_on_top_item = false;
  m.always_on_top = true;  // hidden item: its value does not matter
  m.start_minimised = true;
  m.extra_items = {{"refresh", "Refresh"}, {"sign-out", "Sign Out"}};
  // Extra items appear with "extra:" before their id, which keeps them apart from the built-in
  // ids. The version line is disabled because it only informs.
  EXPECT_EQ(rows(tray::make_tray_menu(m)),
            (std::vector<Row>{
                {Kind::Plain, "show", "Show Zelvio Drive", true, false},
                kSep,
                {Kind::Check, "start-minimised", "Start Minimised", true, true},
                kSep,
                {Kind::Plain, "extra:refresh", "Refresh", true, false},
                {Kind::Plain, "extra:sign-out", "Sign Out", true, false},
                kSep,
                {Kind::Plain, "check-updates", "Check for Updates", true, false},
                {Kind::Plain, "version", "Version 2.0.6", false, false},
                {Kind::Plain, "quit", "Quit", true, false},
            }));
}

// The model's own defaults show the hide and always-on-top items and leave start-minimised
// unchecked. With no extra items their group goes away together with its separator: two separators
// here, three above.
TEST(TrayMenu, DefaultConfigurationWithoutExtraItems) {
  tray::TrayMenuModel m;
  m.app_name = "App";
  m.version_text = "1.2.3-rc.1";
  m.always_on_top = true;
  EXPECT_EQ(rows(tray::make_tray_menu(m)),
            (std::vector<Row>{
                {Kind::Plain, "show", "Show App", true, false},
                {Kind::Plain, "hide", "Hide App", true, false},
                kSep,
                {Kind::Check, "always-on-top", "Always on Top", true, true},
                {Kind::Check, "start-minimised", "Start Minimised", true, false},
                kSep,
                {Kind::Plain, "check-updates", "Check for Updates", true, false},
                {Kind::Plain, "version", "Version 1.2.3-rc.1", false, false},
                {Kind::Plain, "quit", "Quit", true, false},
            }));
}

// Prefixes are removed only from the front: "extra:extra:x" loses two and gives "x", while
// "extra:a:extra:b" loses one and keeps the inner one. "extra:" alone gives an empty action, which
// is not the same as nullopt, the answer for an id that is no extra item. Case counts.
TEST(TrayMenu, ExtraActionIdStripsEveryLeadingPrefix) {
  const struct {
    const char* id;
    std::optional<std::string> action;
  } cases[] = {{"extra:refresh", "refresh"},
               {"extra:extra:x", "x"},
               {"extra:", ""},
               {"extra:a:extra:b", "a:extra:b"},
               {"extra", std::nullopt},
               {"xextra:refresh", std::nullopt},
               {"version", std::nullopt},
               {"Extra:refresh", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(tray::extra_action_id(c.id), c.action) << c.id;
}

// 0.35 must not come out as 0.34999999999999998, and 1e-7 must be written without an exponent.
// Whole values drop the point, so 1.0 becomes '1'.
TEST(WindowRules, OpacityStyleUsesTheShortestPlainDecimal) {
  EXPECT_EQ(tray::opacity_style_script(0.5), "document.documentElement.style.opacity = '0.5';");
  EXPECT_EQ(tray::opacity_style_script(1.0), "document.documentElement.style.opacity = '1';");
  EXPECT_EQ(tray::opacity_style_script(0.35), "document.documentElement.style.opacity = '0.35';");
  EXPECT_EQ(tray::opacity_style_script(1e-7),
            "document.documentElement.style.opacity = '0.0000001';");
}

// A value after "=" or the spelling with z does not count, and the switch may stand at any
// position in the list.
TEST(WindowRules, StartMinimisedSwitchMustMatchExactly) {
  EXPECT_TRUE(tray::has_start_minimised_switch({"a", "--start-minimised"}));
  EXPECT_FALSE(tray::has_start_minimised_switch({"--start-minimised=1", "--start-minimized"}));
  EXPECT_FALSE(tray::has_start_minimised_switch({}));
}

}  // namespace
