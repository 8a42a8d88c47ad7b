// Small rules of the updater: how server text is shown, how a response buffer grows, and when
// the next background check is due.
#include <gtest/gtest.h>

#include "tray_base/updater/http.h"
#include "tray_base/updater/server_text.h"
#include "tray_base/updater/update_flow.h"

namespace {

using namespace tray::updater;
using std::chrono::milliseconds;
using std::chrono::minutes;

TEST(UpdaterRules, ServerTextIsEscapedAndCut) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  } cases[] = {
      {"https://h/zelvio-drive_2.0.7_amd64.deb", 200, "https://h/zelvio-drive_2.0.7_amd64.deb"},
      // A line break would start a forged log line; an escape sequence would steer a terminal.
      {"a\nb\r\tc", 200, "a\\nb\\r\\tc"},
      {"\x1b[31mred\x7f", 200, "\\x1b[31mred\\x7f"},
      {"back\\slash", 200, "back\\\\slash"},
      {"caf\xc3\xa9 \xe2\x80\x94", 200, "caf\xc3\xa9 \xe2\x80\x94"},   // UTF-8 stays
      {"bad \xc3 \xff \xc2\x85", 200, "bad \\xc3 \\xff \\xc2\\x85"},   // not UTF-8, C1 control
      {std::string(300, 'a'), 200, std::string(200, 'a') + "\u2026"},  // cut, marked
      {std::string(199, 'a') + "\xc3\xa9", 200, std::string(199, 'a') + "\u2026"},  // whole chars
      {std::string(199, 'a') + "\n", 200, std::string(199, 'a') + "\u2026"},        // whole escapes
      {std::string(200, 'a'), 200, std::string(200, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_server_text(c.in, c.max), c.out) << c.in;
}

TEST(UpdaterRules, ResponseBufferNeverGrowsPastTheCap) {
  constexpr std::uint64_t kCap = 512ull << 20;
  struct Case {
    std::size_t capacity, needed;
    std::uint64_t limit;
    std::size_t grown;
  } cases[] = {
      {0, 16384, kCap, 16384},
      {16384, 16385, kCap, 32768},
      {300u << 20, (300u << 20) + 1, kCap, 512u << 20},  // doubling would pass the cap
      {512u << 20, 512u << 20, kCap, 512u << 20},
      {100, 150, 120, 150},  // never less than what must fit
  };
  for (const auto& c : cases)
    EXPECT_EQ(grown_capacity(c.capacity, c.needed, c.limit), c.grown)
        << c.capacity << " " << c.needed;
}

TEST(UpdaterRules, BackgroundChecksFollowTheWallClock) {
  constexpr std::int64_t kLast = 1'800'000'000;
  constexpr std::int64_t kDay = 24 * 3600;
  struct Case {
    const char* name;
    std::int64_t now;
    bool due;
    milliseconds wait;
  } cases[] = {
      {"just checked", kLast, false, minutes(5)},
      {"three minutes before due", kLast + kDay - 180, false, milliseconds(180'000)},
      {"due", kLast + kDay, true, milliseconds(0)},
      // A laptop that slept through the due time: due as soon as it looks after waking.
      {"woke two days later", kLast + 2 * kDay, true, milliseconds(0)},
      // A clock set back would otherwise hold the next check off for as long.
      {"clock set back", kLast - 3600, true, milliseconds(0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tray::check_due(kLast, c.now), c.due) << c.name;
    EXPECT_EQ(tray::wait_before_next_look(kLast, c.now), c.wait) << c.name;
  }
}

}  // namespace
