// Handing addresses to the system (its browser, its mail program): only what the user asked
// for, never faster than once a second, and a mail address without fields a mail program could
// act on unasked.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace shell {
class App;
}

namespace webapp {

// The shortest time between two hand-offs.
inline constexpr std::chrono::milliseconds kHandOffInterval{1000};

// Whether a hand-off may go ahead now: the user started it (a click or a key), and the last
// one that went ahead, if any, lies at least kHandOffInterval back.
bool hand_off_allowed(bool user_gesture, std::optional<std::chrono::steady_clock::time_point> last,
                      std::chrono::steady_clock::time_point now);

// A "mailto:" address keeps its recipients and only the fields to, cc, bcc, subject and body
// (names compared without regard to ASCII case, also when percent-encoded), in their order and
// as written; every other field (an attachment, a custom header) and the fragment go. Other
// addresses come back unchanged.
std::string filtered_for_hand_off(std::string_view url);

// Hands `url` (filtered as above) to the system when hand_off_allowed says so on the
// application's clock and the opener takes it, and records the time. Answers whether it was
// handed over.
bool hand_off(shell::App& app, const std::string& url, bool user_gesture);

}  // namespace webapp
