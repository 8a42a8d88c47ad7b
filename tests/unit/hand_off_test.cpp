// What reaches the system's browser or mail program: the rule over the user's gesture and the
// time of the last hand-off, and the fields a mail address keeps.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "webapp_base/hand_off.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Both times are handed in, so the rule is tested without waiting on a real clock. No gesture
// means refusal whatever the gap, even after 5s. With a gesture the first hand-off passes and a
// later one needs a full second: 999ms is refused, 1000ms allowed.
TEST(HandOff, OnlyWhatTheUserStartedAndOnceASecondAtMost) {
  const Clock::time_point t0{};
  struct Case {
    bool gesture;
    std::optional<Clock::duration> since_last;  // nothing: no hand-off yet
    bool allowed;
  };
  const Case cases[] = {
      {true, std::nullopt, true}, {false, std::nullopt, false}, {true, 0ms, false},
      {true, 999ms, false},       {true, 1000ms, true},         {false, 5s, false},
      {true, 24h, true},
  };
  for (const Case& c : cases) {
    // Two days past the clock's epoch, so even the longest gap, 24h, gives a last time after the
    // epoch.
    const Clock::time_point now = t0 + 48h;
    std::optional<Clock::time_point> last;
    // Stays empty for nullopt, which tells the rule that nothing was handed off yet; a gap of 0ms
    // is a different case and is refused.
    if (c.since_last) last = now - *c.since_last;
    EXPECT_EQ(webapp::hand_off_allowed(c.gesture, last, now), c.allowed)
        << "gesture=" << c.gesture << " since="
        << (c.since_last
                ? std::chrono::duration_cast<std::chrono::milliseconds>(*c.since_last).count()
                : -1);
  }
}

// Field names are matched percent-decoded and in any case, but kept fields come out as written:
// %73ubject=x stays while %61ttach=z goes. Empty fields and the fragment are dropped, and so is
// the question mark once no field is left.
TEST(HandOff, MailAddressesKeepOnlyRecipientsAndTheFiveFields) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"mailto:a@example.org", "mailto:a@example.org"},
      {"mailto:a@example.org?subject=Hi&body=Text", "mailto:a@example.org?subject=Hi&body=Text"},
      {"mailto:a@example.org?attach=/etc/passwd", "mailto:a@example.org"},
      {"mailto:a@example.org?attachment=%2Fhome%2Fu%2F.ssh%2Fid_rsa&subject=x",
       "mailto:a@example.org?subject=x"},
      {"mailto:?to=a@example.org&cc=b@example.org&bcc=c@example.org&X-Header=1&in-reply-to=y",
       "mailto:?to=a@example.org&cc=b@example.org&bcc=c@example.org"},
      {"MAILTO:a@example.org?Subject=x&BODY=y&Attach=z", "mailto:a@example.org?Subject=x&BODY=y"},
      {"mailto:a@example.org?%61ttach=z&%73ubject=x", "mailto:a@example.org?%73ubject=x"},
      {"mailto:a@example.org?&&subject=x&", "mailto:a@example.org?subject=x"},
      {"mailto:a@example.org?body=1#attach=z", "mailto:a@example.org?body=1"},
      {"mailto:a@example.org?subject", "mailto:a@example.org?subject"},
      // Other addresses pass unchanged.
      {"https://example.org/?attach=1", "https://example.org/?attach=1"},
      {"tel:+123", "tel:+123"},
      {"mail", "mail"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(webapp::filtered_for_hand_off(c.in), c.out) << c.in;
  }
}

}  // namespace
