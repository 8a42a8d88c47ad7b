// The three page scripts in the real web engine, on a fixture page shaped like the service's:
// a toolbar, a pane sized inline to the viewport height and a sub-frame.
#include "engine/page_scripts_fixture.h"

namespace {

using pagetest::eval;
using pagetest::Json;
using pagetest::settle;
using pagetest::wait_for;
using namespace std::chrono_literals;

// Counts, from now on, every write to the text of the three style elements (a write replaces
// the element's text node, which a child-list observer sees even when the text is unchanged),
// and every look-up of a style or bar id (one look-up per check).
constexpr const char* kInstallCounters = R"JS(
(function () {
  if (window.fixtureCounters) {
    window.fixtureCounters.writes = 0;
    window.fixtureCounters.lookups = {};
    return true;
  }
  var counters = window.fixtureCounters = {writes: 0, lookups: {}};
  var ids = ['zelvio-win-font-fix', 'zelvio-win-toolbar-hide', 'zelvio-win-chrome-style'];
  new MutationObserver(function (records) {
    records.forEach(function (r) {
      var t = r.target.nodeType === 1 ? r.target : r.target.parentNode;
      if (t && ids.indexOf(t.id) !== -1) counters.writes++;
    });
  }).observe(document, {childList: true, subtree: true, characterData: true});
  var lookup = document.getElementById;
  document.getElementById = function (id) {
    counters.lookups[id] = (counters.lookups[id] || 0) + 1;
    return lookup.call(document, id);
  };
  return true;
})()
)JS";

// The selector is pasted into a single-quoted script literal, so it must not contain a single
// quote itself. Counting matches also shows duplicates of an id, which getElementById would hide
// by returning just the first.
int count_of(const std::string& selector) {
  return eval("document.querySelectorAll('" + selector + "').length").get<int>();
}

// Reads what the page noted in window.fixtureAtHead instead of looking the styles up now: a
// look-up at this point could not tell whether they came before or after the page's own scripts.
TEST(PageScripts, StylesAreInPlaceBeforeThePagesOwnScripts) {
  Json at_head = eval("window.fixtureAtHead");
  EXPECT_EQ(at_head["font"], true);
  EXPECT_EQ(at_head["toolbar"], true);
}

TEST(PageScripts, FontStyleMapsTheVendorFamilies) {
  std::string css = eval("document.getElementById('zelvio-win-font-fix').textContent");
  // These ten families and the emoji family below account for eleven of the twelve rules counted
  // further down, so adding or dropping a family here means changing that number too.
  for (const char* family : {"-corvane-system", "BlinkCorvaneSystemFont", "Corvane Sans Text",
                             "Corvane Sans Display", "Corvane Sans", "CVNS Text", "CVNSDisplay",
                             ".CV NS Text", ".CV NS Display", "Helvetica Neue"}) {
    // The whole rule is matched as text, down to the spacing and the order of the two local fonts,
    // so even a harmless reformatting of the style has to be repeated here.
    EXPECT_NE(css.find(std::string("@font-face{font-family:\"") + family +
                       "\";src:local(\"Segoe UI\"),local(\"Arial\");}"),
              std::string::npos)
        << family;
  }
  EXPECT_NE(css.find("@font-face{font-family:\"Corvane Color Emoji\";src:local(\"Segoe UI "
                     "Emoji\"),local(\"Segoe UI Symbol\");}"),
            std::string::npos);
  // The engine accepted every rule.
  EXPECT_EQ(eval("document.getElementById('zelvio-win-font-fix').sheet.cssRules.length"), 12);
  // The computed value is the declared family list, not the font finally picked, so the result
  // does not depend on which fonts the machine has installed.
  EXPECT_EQ(eval("getComputedStyle(document.getElementById('text')).fontFamily"),
            "\"Segoe UI\", \"Helvetica Neue\", Arial, sans-serif");
}

TEST(PageScripts, ServiceToolbarIsCollapsedButKeepsItsWidth) {
  // Each element becomes a plain array, and the checks below go by position: visibility, opacity,
  // pointer events, position, height, width.
  Json box = eval(R"JS(
    [...document.querySelectorAll('header.zelvos-toolbar, .zelvos-toolbar-view')].map(function (e) {
      var s = getComputedStyle(e), r = e.getBoundingClientRect();
      return [s.visibility, s.opacity, s.pointerEvents, s.position, r.height, r.width];
    }))JS");
  // The client width leaves out borders, which matches the box an absolutely positioned child of
  // the body is laid out in.
  Json width = eval("document.body.clientWidth");
  // Stops here on a wrong count, because with no matching elements the loop below would pass
  // without checking anything.
  ASSERT_EQ(box.size(), 2u);
  for (const Json& b : box) {
    EXPECT_EQ(b[0], "hidden");
    // Computed styles arrive as strings and rectangle sizes as numbers, hence "0" here but a bare
    // 0 for the height.
    EXPECT_EQ(b[1], "0");
    EXPECT_EQ(b[2], "none");
    EXPECT_EQ(b[3], "absolute");
    EXPECT_EQ(b[4], 0);
    EXPECT_EQ(b[5], width);
  }
  // The chrome style starts with the same toolbar rule.
  std::string toolbar = eval("document.getElementById('zelvio-win-toolbar-hide').textContent");
  std::string chrome = eval("document.getElementById('zelvio-win-chrome-style').textContent");
  // If the chrome style is shorter than the toolbar rule, substr returns what there is and the
  // comparison fails without throwing.
  EXPECT_EQ(chrome.substr(0, toolbar.size()), toolbar);
}

TEST(PageScripts, ChromeBarIsDrawnOverTheTopOfThePage) {
  // Everything is gathered in one script call, so all the values describe the same layout of the
  // page.
  Json bar = eval(R"JS((function () {
    var bar = document.getElementById('zelvio-win-chrome');
    var r = bar.getBoundingClientRect(), s = getComputedStyle(bar);
    return {
      parent: bar.parentNode === document.documentElement,
      last: document.documentElement.lastElementChild === bar,
      role: bar.getAttribute('role'), label: bar.getAttribute('aria-label'),
      top: r.top, left: r.left, width: r.width, height: r.height, z: s.zIndex,
      h: getComputedStyle(document.documentElement).getPropertyValue('--zelvio-win-chrome-h').trim(),
      light: matchMedia('(prefers-color-scheme: light)').matches, bg: s.backgroundColor,
      drag: [...bar.children].map(function (c) { return c.className; }),
      dragHidden: bar.firstElementChild.getAttribute('aria-hidden'),
      bodyTop: getComputedStyle(document.body).borderTopWidth,
      innerWidth: innerWidth
    };
  })())JS");
  // The bar sits beside the body, not in it. The body is the containing block for fixed elements
  // inside it, so a bar placed there would be moved down along with the content.
  EXPECT_EQ(bar["parent"], true);
  EXPECT_EQ(bar["last"], true);
  EXPECT_EQ(bar["role"], "banner");
  EXPECT_EQ(bar["label"], "Window");
  EXPECT_EQ(bar["top"], 0);
  EXPECT_EQ(bar["left"], 0);
  EXPECT_EQ(bar["width"], bar["innerWidth"]);
  // The same 28 must show up as the measured height, as the custom property and as the body's top
  // border. If they drift apart, content slides under the bar or a gap opens beneath it.
  EXPECT_EQ(bar["height"], 28);
  // One below 2147483647, the largest signed 32-bit integer.
  EXPECT_EQ(bar["z"], "2147483646");
  EXPECT_EQ(bar["h"], "28px");
  // The expected colour follows the scheme the engine itself reports, so the test passes on a
  // light or a dark desktop.
  EXPECT_EQ(bar["bg"], bar["light"] == true ? "rgb(245, 245, 247)" : "rgb(18, 18, 18)");
  // Document order matters: the drag filler comes first, and the script above relies on that when
  // it reads aria-hidden from the first child.
  EXPECT_EQ(bar["drag"], Json::parse(R"(["zelvio-win-chrome-drag","zelvio-win-chrome-controls"])"));
  EXPECT_EQ(bar["dragHidden"], "true");
  EXPECT_EQ(bar["bodyTop"], "28px");

  // Four 46-pixel buttons end flush with the right edge; the drag filler takes the rest.
  Json buttons = eval(R"JS(
    [...document.querySelectorAll('#zelvio-win-chrome button')].map(function (b) {
      var r = b.getBoundingClientRect(), svg = b.querySelector('svg'), s = svg.getBoundingClientRect();
      return {cls: b.className, action: b.getAttribute('data-action'), type: b.type,
              title: b.title, aria: b.getAttribute('aria-label'), x: r.left, w: r.width,
              box: svg.getAttribute('viewBox'), d: svg.firstElementChild.getAttribute('d'),
              fill: svg.firstElementChild.getAttribute('fill'), icon: [s.width, s.height]};
    }))JS");
  ASSERT_EQ(buttons.size(), 4u);
  // The four tables share one index, left to right on screen. Adding or moving a button means
  // changing each of them, the count above and the position formula in the loop.
  const char* classes[] = {"zelvio-win-chrome-btn zelvio-win-chrome-btn--refresh",
                           "zelvio-win-chrome-btn", "zelvio-win-chrome-btn",
                           "zelvio-win-chrome-btn zelvio-win-chrome-btn--close"};
  const char* names[] = {"refresh", "minimize", "maximize", "close"};
  const char* labels[] = {"Refresh", "Minimize", "Maximize", "Close"};
  const char* paths[] = {
      "M17.65 6.35C16.2 4.9 14.21 4 12 4c-4.42 0-7.99 3.58-7.99 8s3.57 8 7.99 8c3.73 0 6.84-2.55 "
      "7.73-6h-2.08c-.82 2.33-3.04 4-5.65 4-3.31 0-6-2.69-6-6s2.69-6 6-6c1.66 0 3.14.69 4.22 "
      "1.78L13 11h7V4l-2.35 2.35z",
      "M1 5h8v1H1z", "M1.5 1.5h7v7h-7zm1 1v5h5v-5z",
      "M1.2 2.1 2.1 1.2 5 4.1 7.9 1.2 8.8 2.1 5.9 5l2.9 2.9-.9.9L5 5.9 2.1 8.8l-.9-.9L4.1 5z"};
  int right = bar["innerWidth"].get<int>();
  for (int i = 0; i < 4; ++i) {
    const Json& b = buttons[i];
    EXPECT_EQ(b["cls"], classes[i]);
    EXPECT_EQ(b["action"], names[i]);
    EXPECT_EQ(b["type"], "button");
    EXPECT_EQ(b["title"], labels[i]);
    EXPECT_EQ(b["aria"], labels[i]);
    EXPECT_EQ(b["d"], paths[i]);
    EXPECT_EQ(b["fill"], "currentColor");
    // The refresh icon is drawn on a 24-unit grid and shown at 12 pixels, half scale; the other
    // three use a 10-unit grid at 10 pixels, one to one.
    EXPECT_EQ(b["box"], i == 0 ? "0 0 24 24" : "0 0 10 10");
    EXPECT_EQ(b["icon"], i == 0 ? Json::parse("[12,12]") : Json::parse("[10,10]"));
    EXPECT_EQ(b["w"], 46);
    // In a window 1000 pixels wide the left edges are 816, 862, 908 and 954, and the last button
    // ends at 954 + 46 = 1000.
    EXPECT_EQ(b["x"], right - 46 * (4 - i));
  }
}

TEST(PageScripts, PaneSizedToTheViewportKeepsItsBottomInTheWindow) {
  // The body starts 28 pixels down, so a pane as tall as the viewport would overshoot: in an
  // 800-pixel window it would end at 828 or lower. The test passes only if the pane is made
  // shorter.
  Json pane = eval(R"JS((function () {
    var p = document.getElementById('pane').getBoundingClientRect();
    var f = document.getElementById('pane-footer').getBoundingClientRect();
    return [p.top, p.bottom, f.bottom, innerHeight];
  })())JS");
  // A lower bound, not an exact value, since other content may stand above the pane.
  EXPECT_GE(pane[0].get<double>(), 28);
  EXPECT_LE(pane[1].get<double>(), pane[3].get<double>());
  // The footer is measured separately because content can overflow a pane whose own box fits.
  EXPECT_LE(pane[2].get<double>(), pane[3].get<double>());
}

// The service's fixed-position panes are placed in the body, below the bar, not in the window:
// the body's transform makes it their containing block.
TEST(PageScripts, FixedPaneStartsBelowTheBarAndEndsAtTheWindowsBottom) {
  // The probe is added, measured and removed within one script, so it is never painted and leaves
  // nothing behind for other tests. Reading its rectangle forces the layout.
  Json pane = eval(R"JS((function () {
    var d = document.createElement('div');
    d.style.cssText = 'position:fixed;top:0;bottom:0;left:0;width:10px';
    document.body.appendChild(d);
    var r = d.getBoundingClientRect();
    d.remove();
    return [r.top, r.bottom, innerHeight];
  })())JS");
  // An offset of top:0 counts from inside the body's border, and that border is what puts the
  // probe at 28.
  EXPECT_EQ(pane[0].get<double>(), 28);
  EXPECT_EQ(pane[1].get<double>(), pane[2].get<double>());
}

TEST(PageScripts, SubFrameGetsFontsAndToolbarStyleButNoChrome) {
  // Reaching into the frame's document and globals works only while the frame has the same origin
  // as the page. The double negation turns an undefined flag into false, so the result always has
  // a value to compare.
  Json frame = eval(R"JS((function () {
    var d = frames[0].document;
    return {font: d.querySelectorAll('#zelvio-win-font-fix').length,
            toolbar: d.querySelectorAll('#zelvio-win-toolbar-hide').length,
            chromeStyle: d.querySelectorAll('#zelvio-win-chrome-style').length,
            bar: d.querySelectorAll('#zelvio-win-chrome').length,
            flag: !!frames[0].__zelvioWinChrome,
            hidden: frames[0].getComputedStyle(d.querySelector('header')).visibility,
            fontFamily: frames[0].getComputedStyle(d.getElementById('frame-text')).fontFamily};
  })())JS");
  EXPECT_EQ(frame["font"], 1);
  EXPECT_EQ(frame["toolbar"], 1);
  EXPECT_EQ(frame["chromeStyle"], 0);
  EXPECT_EQ(frame["bar"], 0);
  EXPECT_EQ(frame["flag"], false);
  EXPECT_EQ(frame["hidden"], "hidden");
  EXPECT_EQ(frame["fontFamily"], "\"Segoe UI\", \"Helvetica Neue\", Arial, sans-serif");
}

TEST(PageScripts, RunningTheScriptsAgainChangesNothing) {
  // Where the counters are already installed, this only sets them back to zero; wrapping
  // getElementById a second time would count each look-up twice.
  ASSERT_EQ(eval(kInstallCounters), true);
  // Keeps the observer objects themselves, so that the identity check below notices a replacement.
  // The trailing true makes the script return a simple value instead of the observers.
  eval(R"JS(window.fixtureObservers = [window.__zelvioBaseToolbarObserver,
                                       window.__zelvioWinChromeObserver], true)JS");
  for (int round = 0; round < 2; ++round) {
    for (const std::string& script :
         {std::string(webapp::font_fix_script()), std::string(webapp::toolbar_hide_script()),
          webapp::window_chrome_script()}) {
      ASSERT_TRUE(pagetest::view().evaluate_script(script).ok());
    }
  }
  // Also in the sub-frame, where the scripts run at every document start.
  settle();
  // Let any animation frame a run may have scheduled pass as well.
  eval(
      "window.fixtureFrames = 0; (function tick() { if (++window.fixtureFrames < 3) "
      "requestAnimationFrame(tick); })(), true");
  // The first tick runs at once and sets the count to 1, so reaching 3 means two animation frames
  // have gone by.
  ASSERT_TRUE(wait_for("window.fixtureFrames >= 3"));

  for (const char* id : {"#zelvio-win-font-fix", "#zelvio-win-toolbar-hide",
                         "#zelvio-win-chrome-style", "#zelvio-win-chrome"}) {
    EXPECT_EQ(count_of(id), 1) << id;
  }
  EXPECT_EQ(count_of("#zelvio-win-chrome button"), 4);
  EXPECT_EQ(eval(R"JS(window.fixtureObservers[0] === window.__zelvioBaseToolbarObserver &&
                      window.fixtureObservers[1] === window.__zelvioWinChromeObserver)JS"),
            true);
  // Stricter than comparing the text: writing an identical style again would count as well.
  EXPECT_EQ(eval("window.fixtureCounters.writes"), 0);
}

TEST(PageScripts, RemovedBarAndStylesAreBackOnTheNextAnimationFrame) {
  // Removes the bar and both watched style elements in one go; a check queued behind the
  // removal's observer callbacks runs in the very next frame.
  Json removed = eval(R"JS((function () {
    window.fixtureBack = null;
    ['zelvio-win-chrome', 'zelvio-win-chrome-style', 'zelvio-win-toolbar-hide'].forEach(
        function (id) { var e = document.getElementById(id); e.parentNode.removeChild(e); });
    var gone = !document.getElementById('zelvio-win-chrome');
    queueMicrotask(function () {
      requestAnimationFrame(function () {
        window.fixtureBack = {
          bar: document.querySelectorAll('#zelvio-win-chrome').length,
          chromeStyle: document.querySelectorAll('#zelvio-win-chrome-style').length,
          toolbar: document.querySelectorAll('#zelvio-win-toolbar-hide').length,
          buttons: document.querySelectorAll('#zelvio-win-chrome button').length,
          height: document.getElementById('zelvio-win-chrome') &&
                  document.getElementById('zelvio-win-chrome').getBoundingClientRect().height
        };
      });
    });
    return gone;
  })())JS");
  // Mutation observers are called back only after the running script ends, so the bar must still
  // be missing when this value is taken.
  ASSERT_EQ(removed, true);
  // The variable stays null until the frame callback has stored its object, which makes it usable
  // as the wait condition.
  ASSERT_TRUE(wait_for("window.fixtureBack"));
  Json back = eval("window.fixtureBack");
  EXPECT_EQ(back["bar"], 1);
  EXPECT_EQ(back["chromeStyle"], 1);
  EXPECT_EQ(back["toolbar"], 1);
  EXPECT_EQ(back["buttons"], 4);
  // Shows that the restored style applies to the restored bar, not merely that both elements
  // exist.
  EXPECT_EQ(back["height"], 28);

  // A style emptied by the page is written back too.
  eval("document.getElementById('zelvio-win-toolbar-hide').textContent = '', true");
  EXPECT_TRUE(
      wait_for("document.getElementById('zelvio-win-toolbar-hide').textContent.length > 0"));
}

// Message k rewrites spans 10k to 10k + 9, so k = 19 covers 190 to 199 and a frame reaches all
// 200. Over 60 frames that makes 1200 tasks, each with its own observer delivery, and a check per
// delivery would far exceed the limit tested below.
TEST(PageScripts, BusyPageNeverCausesStyleRewritesAndChecksStayOnePerFrame) {
  ASSERT_EQ(eval(kInstallCounters), true);
  // For 60 frames the page rewrites 200 nodes a frame and touches its head, in 20 separate
  // tasks a frame.
  ASSERT_EQ(eval(R"JS((function () {
    var box = document.createElement('div');
    box.id = 'busy';
    document.body.appendChild(box);
    for (var i = 0; i < 200; i++) box.appendChild(document.createElement('span'));
    window.fixtureBusyFrames = 0;
    window.fixtureBusyDone = false;
    var channel = new MessageChannel();
    channel.port1.onmessage = function (e) {
      for (var i = e.data * 10; i < e.data * 10 + 10; i++) {
        box.children[i].textContent = String(Math.random());
      }
      // Pages also add and drop elements in the head as they render (styles, scripts).
      var meta = document.createElement('meta');
      document.head.appendChild(meta);
      meta.remove();
    };
    function frame() {
      if (++window.fixtureBusyFrames > 60) { window.fixtureBusyDone = true; return; }
      for (var k = 0; k < 20; k++) channel.port2.postMessage(k);
      requestAnimationFrame(frame);
    }
    requestAnimationFrame(frame);
    return true;
  })())JS"),
            true);
  ASSERT_TRUE(wait_for("window.fixtureBusyDone", 60s));
  EXPECT_EQ(eval("window.fixtureCounters.writes"), 0);
  Json lookups = eval("window.fixtureCounters.lookups");
  // Ends at 61, because the last callback counts itself before it stops; the upper limit below is
  // therefore 62.
  int frames = eval("window.fixtureBusyFrames").get<int>();
  // Each observer looks its element up once per check: never more checks than frames, and at
  // least one (the observers are alive).
  for (const char* id : {"zelvio-win-toolbar-hide", "zelvio-win-chrome"}) {
    // An id that was never looked up has no entry; the default of 0 then fails the lower bound
    // with a readable message.
    int n = lookups.value(id, 0);
    EXPECT_GE(n, 1) << id;
    EXPECT_LE(n, frames + 1) << id;
  }
  // The page outlives this test, so the extra nodes are taken out again.
  eval("document.getElementById('busy').remove(), true");
}

}  // namespace

PAGE_SCRIPTS_TEST_MAIN()
