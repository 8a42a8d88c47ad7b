// The status-area item on a private session bus, read and clicked the way a desktop's
// status-area host does it, with a dbusmock status-notifier watcher.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "engine/support/tray_support.h"
#include "shell/gtk/tray.h"

using namespace tray_test;
using shell::TrayIconEvent;

namespace {

// These two interface names also choose the object in the property tests: calls with kItem go to
// the item's own path, calls with kMenu go to that path plus "/Menu".
constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";

// Goes into the watcher's log name so that each test writes its own log. There is a current test
// only while one is running, which includes SetUp, so this must not be called from static
// initialisers.
std::string test_name() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Searches only the direct children of the root, and the first match wins if two entries share a
// label. Entries without a label property, such as separators, are passed over. The answer for no
// match is -1, which cannot be mistaken for an entry, since the exported ids are checked to be
// above 0.
int id_of(const Layout& layout, const std::string& label) {
  for (const auto& c : layout.root.children) {
    auto it = c.props.find("label");
    if (it != c.props.end() && it->second == label) return c.id;
  }
  return -1;
}

// Plays the host's side against an item living in the same process: peer_ calls me_, the bus name
// that owns the item, while the handlers from spec() record what arrives in clicks_ and
// icon_events_. Those handlers hold a pointer to the fixture. Each test keeps its tray icon in a
// local variable, so the icon is gone before the members its handlers write to.
class TraySni : public ::testing::Test {
 protected:
  // The watcher has to run before an item is created, because create() waits for a registration.
  // Signal recording also starts before any item exists, so nothing an item emits early is missed.
  // A failed assertion here makes gtest skip the test body.
  void SetUp() override {
    watcher_ = start_watcher(work_dir() + "/watcher-" + test_name() + ".log");
    ASSERT_NE(watcher_, nullptr);
    ASSERT_TRUE(peer_.connected());
    me_ = own_bus_name();
    ASSERT_FALSE(me_.empty());
    peer_.record_signals_from(me_);
  }

  // Builds the spec that most tests start from. A test that needs other behaviour changes the
  // returned copy before handing it to create().
  shell::TraySpec spec(const std::string& id = "main-tray") {
    shell::TraySpec s;
    s.id = id;
    s.icon = shell::RgbaImage{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0)};
    // One opaque pixel in an otherwise transparent image. Its four bytes all differ, so a swapped
    // channel order shows up when the exported pixmap is read back.
    s.icon.rgba[0] = 10;
    s.icon.rgba[1] = 20;
    s.icon.rgba[2] = 30;
    s.icon.rgba[3] = 255;
    s.tooltip = "Zelvio Drive";
    s.menu = product_menu();
    // The id is captured by value: the parameter is a reference, possibly to the temporary made
    // for the default argument, and the handler runs long after spec() has returned. It becomes a
    // prefix, so choosing "quit" on "main-tray" is recorded as "main-tray:quit".
    s.on_menu = [this, id](shell::App& app, const std::string& item) {
      EXPECT_EQ(&app, &app_);
      EXPECT_TRUE(app.on_loop_thread());
      clicks_.push_back(id + ":" + item);
    };
    s.on_icon = [this](shell::App& app, TrayIconEvent e) {
      EXPECT_TRUE(app.on_loop_thread());
      icon_events_.push_back(e);
    };
    return s;
  }

  // Creates an item and waits until the watcher has been asked to register it; answers its path.
  std::string create(std::unique_ptr<shell::TrayIcon>& out, shell::TraySpec s) {
    // Counting first lets the wait below look for growth instead of a non-empty list. With one
    // item already registered, the second create() waits for two entries and then takes the last,
    // so it cannot answer the first item's path.
    const std::size_t before = peer_.registered_items().size();
    auto r = shell::gtk::create_tray_icon(app_, std::move(s));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    if (!r.ok()) return "";
    // Ownership passes to the caller before the wait, so a handler that reaches the icon through
    // the caller's variable finds it set from here on. On a failed creation out is left untouched
    // and the answer is an empty path, which callers assert against.
    out = std::move(*r);
    EXPECT_TRUE(pump_until([&] { return peer_.registered_items().size() > before; }));
    auto items = peer_.registered_items();
    return items.empty() ? "" : items.back();
  }

  // Looks through the whole recorded list, so a signal that came before the call counts as well. A
  // test that must see a fresh one clears the list first. args_part may match anywhere in the
  // printed arguments.
  bool saw_signal(const std::string& member, const std::string& args_part) {
    for (const auto& s : peer_.signals()) {
      if (s.member == member && s.args.find(args_part) != std::string::npos) return true;
    }
    return false;
  }

  // For reads that are expected to work: a failure is recorded and an empty Layout returned, so
  // the test carries on to its own checks. Tests that expect the read to fail call peer_.layout
  // directly.
  Layout layout(const std::string& path) {
    auto l = peer_.layout(me_, path + "/Menu");
    EXPECT_TRUE(l.ok()) << (l.ok() ? "" : l.error());
    return l.ok() ? *l : Layout{};
  }

  // Sends the menu protocol's Event call with its arguments as GVariant text: id 5 gives "(5,
  // 'clicked', <int32 0>, uint32 0)". An ok status says only that the call was answered without an
  // error. Ignored events are answered that way too, so tests wait on clicks_ to learn what the
  // handler got.
  shell::Status click(const std::string& path, int id, const std::string& event = "clicked") {
    auto r = peer_.call(me_, path + "/Menu", kMenu, "Event",
                        "(" + std::to_string(id) + ", '" + event + "', <int32 0>, uint32 0)");
    if (!r) return shell::err(r.error());
    return {};
  }

  // Members are destroyed in reverse order, so the application object declared here outlives both
  // the watcher and the bus peer.
  TestApp app_;
  BusPeer peer_;
  std::string me_;
  std::unique_ptr<MockService> watcher_;
  std::vector<std::string> clicks_;
  std::vector<TrayIconEvent> icon_events_;
};

// Compares the exported tree with a table row by row, then repeats parts of the read through the
// protocol's other calls and checks that unknown methods and ids are refused.
TEST_F(TraySni, ExportsTheProductMenuWithLabelsChecksAndDisabledVersion) {
  std::unique_ptr<shell::TrayIcon> tray;
  const std::string path = create(tray, spec());
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.rfind("/", 0), 0u);

  const Layout l = layout(path);
  EXPECT_GE(l.revision, 1u);
  // Id 0 is the protocol's fixed id for the menu root; real entries start above it.
  EXPECT_EQ(l.root.id, 0);
  EXPECT_EQ(l.root.props.at("children-display"), "submenu");
  struct Row {
    std::string type, label, enabled, toggle_state;
  } want[] = {
      {"standard", "Show Zelvio Drive", "true", ""},
      {"separator", "", "", ""},
      {"standard", "Start Minimised", "true", "0"},
      {"separator", "", "", ""},
      {"standard", "Refresh", "true", ""},
      {"standard", "Sign Out", "true", ""},
      {"separator", "", "", ""},
      {"standard", "Check for Updates", "true", ""},
      {"standard", "Version 2.0.6", "false", ""},
      {"standard", "Quit", "true", ""},
  };
  ASSERT_EQ(l.root.children.size(), std::size(want));
  // Collects the ids so that the size check after the loop proves them distinct: ten entries must
  // leave ten ids in the set.
  std::set<int> ids;
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const auto& got = l.root.children[i];
    // A missing property yields a fallback string instead of the exception at() would throw, so it
    // is reported as a mismatch in the traced entry.
    auto p = [&](const char* k) { return got.props.count(k) ? got.props.at(k) : ""; };
    SCOPED_TRACE("entry " + std::to_string(i));
    ids.insert(got.id);
    EXPECT_GT(got.id, 0);
    EXPECT_EQ(p("type"), want[i].type);
    EXPECT_EQ(p("visible"), "true");
    EXPECT_TRUE(got.children.empty());
    // For separators only the type, the visibility and the absence of children are checked; the
    // remaining properties concern labelled entries.
    if (want[i].type == "separator") continue;
    EXPECT_EQ(p("label"), want[i].label);
    EXPECT_EQ(p("enabled"), want[i].enabled);
    EXPECT_EQ(p("toggle-state"), want[i].toggle_state);
    // The two toggle properties go together: "Start Minimised" has state "0" and so must be a
    // checkmark, while an entry with no state must not claim a toggle type.
    EXPECT_EQ(p("toggle-type"), want[i].toggle_state.empty() ? "" : "checkmark");
  }
  EXPECT_EQ(ids.size(), std::size(want));

  // Hosts also read single items and groups of items, with or without a property filter.
  const int version = id_of(l, "Version 2.0.6");
  // The last two arguments are the parent id and the depth. Depth 0 asks for that entry alone, so
  // the root of the answer is the version entry itself.
  auto one = peer_.layout(me_, path + "/Menu", version, 0);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->root.id, version);
  EXPECT_EQ(one->root.props.at("enabled"), "false");
  // Depth 0 at the root must leave out the ten children, whereas -1, used further down, asks for
  // all levels.
  auto top_only = peer_.layout(me_, path + "/Menu", 0, 0);
  ASSERT_TRUE(top_only.ok());
  EXPECT_TRUE(top_only->root.children.empty());
  // The filter names only 'label', so the answer must not contain the entry's other properties,
  // such as enabled, which is false here.
  auto group = peer_.call(me_, path + "/Menu", kMenu, "GetGroupProperties",
                          "([" + std::to_string(version) + "], ['label'])");
  ASSERT_TRUE(group.ok()) << group.error();
  EXPECT_EQ(*group, "([(" + std::to_string(version) + ", {'label': <'Version 2.0.6'>})],)");
  auto label = peer_.call(me_, path + "/Menu", kMenu, "GetProperty",
                          "(" + std::to_string(id_of(l, "Quit")) + ", 'label')");
  ASSERT_TRUE(label.ok()) << label.error();
  EXPECT_EQ(*label, "(<'Quit'>,)");
  // False tells the host that the layout it already holds is current and need not be fetched
  // again.
  auto show = peer_.call(me_, path + "/Menu", kMenu, "AboutToShow", "(0,)");
  ASSERT_TRUE(show.ok()) << show.error();
  EXPECT_EQ(*show, "(false,)");
  auto show_group = peer_.call(me_, path + "/Menu", kMenu, "AboutToShowGroup",
                               "([0, " + std::to_string(version) + ", 4242],)");
  ASSERT_TRUE(show_group.ok()) << show_group.error();
  EXPECT_EQ(*show_group, "([], [4242])");  // nothing to refresh; 4242 is no item
  EXPECT_FALSE(peer_.call(me_, path + "/Menu", kMenu, "NoSuchMethod", "()").ok());
  EXPECT_FALSE(peer_.layout(me_, path + "/Menu", 4242, -1).ok());
  EXPECT_FALSE(peer_.call(me_, path + "/Menu", kMenu, "GetProperty", "(4242, 'label')").ok());
}

TEST_F(TraySni, ItemPropertiesDescribeAnActiveApplicationItem) {
  std::unique_ptr<shell::TrayIcon> tray;
  const std::string path = create(tray, spec());
  ASSERT_FALSE(path.empty());

  struct Prop {
    const char* iface;
    const char* name;
    std::string value;
  } props[] = {
      {kItem, "Category", "ApplicationStatus"},
      {kItem, "Id", "com.zelvio.zelvio-drive-main-tray"},
      {kItem, "Title", "Zelvio Drive"},
      {kItem, "Status", "Active"},
      {kItem, "ItemIsMenu", "false"},
      {kItem, "Menu", path + "/Menu"},
      {kItem, "IconName", ""},
      {kItem, "ToolTip", "('', [], 'Zelvio Drive', '')"},
      {kMenu, "Version", "3"},
      {kMenu, "TextDirection", "ltr"},
      {kMenu, "Status", "normal"},
  };
  for (const auto& p : props) {
    // Turning the interface into a std::string makes this compare the text; two const char
    // pointers would be compared by address.
    const std::string obj = std::string(p.iface) == kMenu ? path + "/Menu" : path;
    auto v = peer_.string_property(me_, obj, p.iface, p.name);
    ASSERT_TRUE(v.ok()) << p.name << ": " << v.error();
    EXPECT_EQ(*v, p.value) << p.name;
  }

  auto pixmaps = peer_.icon_pixmaps(me_, path);
  ASSERT_TRUE(pixmaps.ok()) << pixmaps.error();
  ASSERT_FALSE(pixmaps->empty());
  // The first pixmap must be the image at its given size. At four bytes a pixel, 32 x 32 comes to
  // 4096 bytes.
  const auto& full = pixmaps->front();
  EXPECT_EQ(full.width, 32);
  EXPECT_EQ(full.height, 32);
  ASSERT_EQ(full.bytes.size(), 32u * 32u * 4u);
  // Network byte order ARGB: alpha first.
  EXPECT_EQ(std::vector<std::uint8_t>(full.bytes.begin(), full.bytes.begin() + 4),
            (std::vector<std::uint8_t>{255, 10, 20, 30}));
  // A 16 x 16 version must be offered too, but its place in the list is left open.
  bool has_small = false;
  for (const auto& p : *pixmaps) has_small = has_small || (p.width == 16 && p.height == 16);
  EXPECT_TRUE(has_small);
}

// Five events go out and two may reach the handler: Refresh and the final Quit. The three ignored
// ones must still be answered without an error, unlike the unknown id further down.
TEST_F(TraySni, MenuClicksReachTheHandlerWithOurIds) {
  std::unique_ptr<shell::TrayIcon> tray;
  const std::string path = create(tray, spec());
  ASSERT_FALSE(path.empty());
  const Layout l = layout(path);

  ASSERT_TRUE(click(path, id_of(l, "Refresh")).ok());
  // Ignored: a disabled item, and events other than a click.
  ASSERT_TRUE(click(path, id_of(l, "Version 2.0.6")).ok());
  ASSERT_TRUE(click(path, id_of(l, "Quit"), "hovered").ok());
  ASSERT_TRUE(click(path, 0, "opened").ok());
  ASSERT_TRUE(click(path, id_of(l, "Quit")).ok());
  // Clicks are handled in order, so once Quit arrived the ignored ones were seen too.
  ASSERT_TRUE(pump_until([&] { return clicks_.size() >= 2; }));
  EXPECT_EQ(clicks_, (std::vector<std::string>{"main-tray:extra:refresh", "main-tray:quit"}));

  // An item id the menu never had is an error for the host, not a click.
  EXPECT_FALSE(click(path, 4242).ok());

  // Grouped events: known ones run, unknown ids are reported back.
  clicks_.clear();
  // One known and one unknown id in the same call: the bad one must not stop the good one from
  // running, and the reply lists only 777.
  auto r = peer_.call(me_, path + "/Menu", kMenu, "EventGroup",
                      "([(" + std::to_string(id_of(l, "Sign Out")) +
                          ", 'clicked', <int32 0>, uint32 0), (777, 'clicked', <int32 0>, "
                          "uint32 0)],)");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "([777],)");
  ASSERT_TRUE(pump_until([&] { return !clicks_.empty(); }));
  EXPECT_EQ(clicks_, (std::vector<std::string>{"main-tray:extra:sign-out"}));
}

// The handler here only records the click, so the change from "0" to "1" has to come from the item
// itself, without a set_menu call.
TEST_F(TraySni, CheckItemFlipsWhenClickedAndTellsHosts) {
  std::unique_ptr<shell::TrayIcon> tray;
  const std::string path = create(tray, spec());
  ASSERT_FALSE(path.empty());
  const int check = id_of(layout(path), "Start Minimised");

  ASSERT_TRUE(click(path, check).ok());
  ASSERT_TRUE(pump_until([&] { return !clicks_.empty(); }));
  EXPECT_EQ(clicks_, (std::vector<std::string>{"main-tray:start-minimised"}));
  const Layout after = layout(path);
  ASSERT_EQ(after.root.children.size(), 10u);
  // Index 2 is "Start Minimised", after the "Show" entry and the first separator.
  EXPECT_EQ(after.root.children[2].props.at("toggle-state"), "1");
  EXPECT_TRUE(pump_until([&] {
    // Matches the start of one updated entry in the signal's arguments: for id 3 the text looked
    // for is "(3, {'toggle-state'".
    return saw_signal("ItemsPropertiesUpdated", "(" + std::to_string(check) + ", {'toggle-state'");
  }));
}

TEST_F(TraySni, HandlersMayRebuildTheMenuOrDestroyTheItem) {
  // As the application does: a toggle rebuilds the menu from its settings inside the click,
  // and Quit removes the item inside the click.
  std::unique_ptr<shell::TrayIcon> tray;
  bool minimised = false;
  auto s = spec();
  // Replaces the handler from spec(), so clicks are recorded without the "main-tray:" prefix. It
  // captures tray by reference, which works because create() fills that same variable before any
  // click is sent.
  s.on_menu = [&](shell::App&, const std::string& item) {
    clicks_.push_back(item);
    if (item == "start-minimised") {
      minimised = !minimised;
      shell::Menu menu = product_menu();
      // product_menu() starts unchecked, so the state is set by hand on each rebuild. One click
      // must end at "1": the flip that a click makes by itself must not undo the rebuilt state.
      menu[2].checked = minimised;
      EXPECT_TRUE(tray->set_menu(menu).ok());
    } else if (item == "quit") {
      // Destroys the icon while its own handler is still running, so the code that called the
      // handler must not touch the icon after it returns.
      tray.reset();
    }
  };
  const std::string path = create(tray, std::move(s));
  ASSERT_FALSE(path.empty());
  const Layout l = layout(path);

  ASSERT_TRUE(click(path, id_of(l, "Start Minimised")).ok());
  ASSERT_TRUE(pump_until([&] { return clicks_.size() == 1; }));
  const Layout rebuilt = layout(path);
  EXPECT_GT(rebuilt.revision, l.revision);
  EXPECT_EQ(rebuilt.root.children[2].props.at("toggle-state"), "1");

  ASSERT_TRUE(click(path, id_of(l, "Quit")).ok());
  // The reset happens inside the handler, so the null pointer is the sign that the handler ran;
  // only then is the menu object expected to be gone.
  ASSERT_TRUE(pump_until([&] { return tray == nullptr; }));
  EXPECT_FALSE(peer_.layout(me_, path + "/Menu").ok());
  EXPECT_EQ(clicks_, (std::vector<std::string>{"start-minimised", "quit"}));
}

// Five calls go out and three events may come back. ContextMenu and Scroll must be answered
// without an error but produce no event and no menu click.
TEST_F(TraySni, ActivateIsALeftClickAndSecondaryActivateAMiddleClick) {
  std::unique_ptr<shell::TrayIcon> tray;
  const std::string path = create(tray, spec());
  ASSERT_FALSE(path.empty());

  ASSERT_TRUE(peer_.call(me_, path, kItem, "Activate", "(10, 20)").ok());
  ASSERT_TRUE(peer_.call(me_, path, kItem, "ContextMenu", "(10, 20)").ok());  // host's menu
  ASSERT_TRUE(peer_.call(me_, path, kItem, "Scroll", "(1, 'vertical')").ok());
  ASSERT_TRUE(peer_.call(me_, path, kItem, "SecondaryActivate", "(10, 20)").ok());
  ASSERT_TRUE(peer_.call(me_, path, kItem, "Activate", "(0, 0)").ok());
  // Waits for at least three, so that a surplus event already received fails the exact comparison
  // below and not the wait.
  ASSERT_TRUE(pump_until([&] { return icon_events_.size() >= 3; }));
  EXPECT_EQ(icon_events_,
            (std::vector<TrayIconEvent>{TrayIconEvent::LeftClickUp, TrayIconEvent::MiddleClick,
                                        TrayIconEvent::LeftClickUp}));
  EXPECT_TRUE(clicks_.empty());
}

TEST_F(TraySni, SetMenuPublishesANewRevisionAndKeepsItemIds) {
  std::unique_ptr<shell::TrayIcon> tray;
  const std::string path = create(tray, spec());
  ASSERT_FALSE(path.empty());
  const Layout before = layout(path);

  shell::Menu menu = product_menu();
  // Has to come before the insert, which moves "Start Minimised" from index 2 to index 3.
  menu[2].checked = true;
  menu.insert(menu.begin() + 1, {shell::MenuItem::Kind::Plain, "hide", "Hide Zelvio Drive"});
  ASSERT_TRUE(tray->set_menu(menu).ok());

  const Layout after = layout(path);
  EXPECT_GT(after.revision, before.revision);
  ASSERT_EQ(after.root.children.size(), 11u);
  EXPECT_EQ(after.root.children[1].props.at("label"), "Hide Zelvio Drive");
  EXPECT_EQ(after.root.children[3].props.at("toggle-state"), "1");
  // Ids follow the entry and not its position: "Quit" moves down one place yet keeps its id, so a
  // host that still shows the old layout clicks the entry its user saw.
  EXPECT_EQ(id_of(after, "Show Zelvio Drive"), id_of(before, "Show Zelvio Drive"));
  EXPECT_EQ(id_of(after, "Quit"), id_of(before, "Quit"));
  // The arguments are the revision and the parent whose subtree changed. For revision 2 the text
  // is "(2, 0)", with 0 meaning the whole menu.
  EXPECT_TRUE(pump_until(
      [&] { return saw_signal("LayoutUpdated", "(" + std::to_string(after.revision) + ", 0)"); }));

  ASSERT_TRUE(click(path, id_of(after, "Hide Zelvio Drive")).ok());
  ASSERT_TRUE(pump_until([&] { return !clicks_.empty(); }));
  EXPECT_EQ(clicks_, (std::vector<std::string>{"main-tray:hide"}));
}

TEST_F(TraySni, VisibilityAndTooltipChangesReachHosts) {
  std::unique_ptr<shell::TrayIcon> tray;
  const std::string path = create(tray, spec());
  ASSERT_FALSE(path.empty());
  auto status = [&] { return peer_.string_property(me_, path, kItem, "Status"); };

  // Hiding does not withdraw the item: it stays readable on the bus and reports Passive, which
  // leaves it to the host not to draw it.
  ASSERT_TRUE(tray->set_visible(false).ok());
  EXPECT_EQ(*status(), "Passive");
  EXPECT_TRUE(pump_until([&] { return saw_signal("NewStatus", "Passive"); }));
  ASSERT_TRUE(tray->set_visible(true).ok());
  EXPECT_EQ(*status(), "Active");
  EXPECT_TRUE(pump_until([&] { return saw_signal("NewStatus", "Active"); }));

  // Progress goes into the tooltip; the title hosts show as the item's name stays the name.
  ASSERT_TRUE(tray->set_tooltip("Downloading report.pdf — 42 %").ok());
  EXPECT_EQ(*peer_.string_property(me_, path, kItem, "Title"), "Zelvio Drive");
  EXPECT_EQ(*peer_.string_property(me_, path, kItem, "ToolTip"),
            "('', [], 'Downloading report.pdf — 42 %', '')");
  EXPECT_TRUE(pump_until([&] { return saw_signal("NewToolTip", ""); }));
  // Checked only after NewToolTip has arrived. The bus delivers one sender's messages in order, so
  // a NewTitle sent ahead of it would be on record by now.
  EXPECT_FALSE(saw_signal("NewTitle", ""));
  // Hosts read the tooltip as markup: the text reaches them escaped.
  ASSERT_TRUE(tray->set_tooltip("Downloading <b>a</b> & 'b'.pdf").ok());
  EXPECT_EQ(*peer_.string_property(me_, path, kItem, "ToolTip"),
            "('', [], 'Downloading &lt;b&gt;a&lt;/b&gt; &amp; &apos;b&apos;.pdf', '')");
  EXPECT_EQ(tray->id(), "main-tray");
}

// Changes made off the loop thread must return success and be visible to hosts afterwards.
TEST_F(TraySni, OperationsFromAWorkerThreadTakeEffect) {
  std::unique_ptr<shell::TrayIcon> tray;
  const std::string path = create(tray, spec());
  ASSERT_FALSE(path.empty());

  std::atomic<bool> done{false};
  shell::Status menu_status, visible_status;
  std::thread worker([&] {
    menu_status = tray->set_menu({{shell::MenuItem::Kind::Plain, "quit", "Quit"}});
    visible_status = tray->set_visible(false);
    done = true;
  });
  // The loop keeps turning meanwhile, as it does in the application.
  EXPECT_TRUE(pump_until([&] { return done.load(); }));
  // Joining comes after the pumping: a join at the start would block the loop thread, and a worker
  // call that needs the loop could then never finish. The join also makes the two plain Status
  // variables readable here without a lock.
  worker.join();
  EXPECT_TRUE(menu_status.ok());
  EXPECT_TRUE(visible_status.ok());
  const Layout l = layout(path);
  ASSERT_EQ(l.root.children.size(), 1u);
  EXPECT_EQ(l.root.children[0].props.at("label"), "Quit");
  EXPECT_EQ(*peer_.string_property(me_, path, kItem, "Status"), "Passive");
}

TEST_F(TraySni, DestroyingTheItemHidesItAndRemovesItsObjects) {
  std::unique_ptr<shell::TrayIcon> tray;
  const std::string path = create(tray, spec());
  ASSERT_FALSE(path.empty());
  // Drops everything recorded since the item was created, so the Passive status awaited below must
  // come from its destruction.
  peer_.clear_signals();

  tray.reset();
  EXPECT_TRUE(pump_until([&] { return saw_signal("NewStatus", "Passive"); }));
  EXPECT_FALSE(peer_.layout(me_, path + "/Menu").ok());
  EXPECT_FALSE(peer_.string_property(me_, path, kItem, "Status").ok());
  EXPECT_FALSE(peer_.call(me_, path, kItem, "Activate", "(0, 0)").ok());
  EXPECT_TRUE(icon_events_.empty());
}

// Both items use the same id on purpose: the paths must still differ, and hiding or destroying one
// must leave the other as it was.
TEST_F(TraySni, SeveralItemsLiveSideBySide) {
  std::unique_ptr<shell::TrayIcon> first, second;
  const std::string a = create(first, spec("main-tray"));
  const std::string b = create(second, spec("main-tray"));
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);

  ASSERT_TRUE(second->set_visible(false).ok());
  EXPECT_EQ(*peer_.string_property(me_, a, kItem, "Status"), "Active");
  EXPECT_EQ(*peer_.string_property(me_, b, kItem, "Status"), "Passive");
  first.reset();
  // The second item is hidden and the first is gone, yet its menu still works. Both items would
  // record the same prefix, so it is the path b that ties the click to the survivor.
  ASSERT_TRUE(click(b, id_of(layout(b), "Quit")).ok());
  ASSERT_TRUE(pump_until([&] { return !clicks_.empty(); }));
  EXPECT_EQ(clicks_, (std::vector<std::string>{"main-tray:quit"}));
}

TEST_F(TraySni, WithoutAWatcherTheItemWaitsAndRegistersWhenOneAppears) {
  watcher_->stop();
  // Goes round create(), which would wait for a registration that cannot come while no watcher
  // runs.
  auto r = shell::gtk::create_tray_icon(app_, spec());
  ASSERT_TRUE(r.ok()) << r.error();
  std::unique_ptr<shell::TrayIcon> tray = std::move(*r);
  // Nothing shows it, yet every operation works.
  ASSERT_TRUE(tray->set_menu(product_menu()).ok());
  ASSERT_TRUE(tray->set_tooltip("Zelvio Drive").ok());
  ASSERT_TRUE(tray->set_visible(true).ok());

  // A host starts: the item registers with it.
  watcher_ = start_watcher(work_dir() + "/watcher-late.log");
  ASSERT_NE(watcher_, nullptr);
  ASSERT_TRUE(pump_until([&] { return !peer_.registered_items().empty(); }));
  const std::string path = peer_.registered_items().back();
  EXPECT_EQ(layout(path).root.children.size(), 10u);

  // The host restarts: the item registers again with the new watcher.
  watcher_->stop();
  // The stop() above has to come first: this assignment starts the new watcher before it destroys
  // the old object, and two watchers cannot own the same bus name at once.
  watcher_ = start_watcher(work_dir() + "/watcher-again.log");
  ASSERT_NE(watcher_, nullptr);
  ASSERT_TRUE(pump_until([&] { return !peer_.registered_items().empty(); }));
  // The item keeps its object path across watcher restarts and does not export itself anew.
  EXPECT_EQ(peer_.registered_items().back(), path);
}

// A broken icon image is refused by App::create_tray for every backend (tests/contract).
TEST_F(TraySni, RefusesCallsOffTheLoopThreadAndShowsAnEmptyIcon) {
  std::string off_loop_error;
  // Nothing turns the loop while this thread sits in join, so the refusal has to come at once and
  // not wait for the loop. The join also means the worker has the fixture to itself.
  std::thread worker([&] {
    auto w = shell::gtk::create_tray_icon(app_, spec());
    off_loop_error = w.ok() ? "" : w.error();
  });
  worker.join();
  EXPECT_NE(off_loop_error.find("event-loop thread"), std::string::npos) << off_loop_error;

  auto empty_icon = spec();
  // An image with no size and no pixels is accepted: the item registers as usual and offers an
  // empty pixmap list.
  empty_icon.icon = {};
  std::unique_ptr<shell::TrayIcon> tray;
  const std::string path = create(tray, std::move(empty_icon));
  ASSERT_FALSE(path.empty());
  auto pixmaps = peer_.icon_pixmaps(me_, path);
  ASSERT_TRUE(pixmaps.ok());
  EXPECT_TRUE(pixmaps->empty());
}

}  // namespace
