// The zoom ladder of the main window's Ctrl+Plus / Ctrl+Minus.
#include <gtest/gtest.h>

#include "webapp_base/shortcuts.h"

namespace {

TEST(Zoom, StepsAlongTheLadderAndStopsAtItsEnds) {
  struct Case {
    double from;
    bool in;
    double to;
  };
  const Case cases[] = {
      {1.0, true, 1.1},     {1.0, false, 0.9},  {1.1, false, 1.0},
      {3.0, true, 3.0},     {0.5, false, 0.5},   // the ends stay
      {1.05, true, 1.1},    {1.05, false, 1.0},  // a level between steps goes to the next one
      {1.0999, true, 1.25},                      // a rounded stored step counts as that step
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + (c.in ? " in" : " out"));
    EXPECT_EQ(webapp::next_zoom(c.from, c.in), c.to);
  }
}

}  // namespace
