#include "webapp_base/hand_off.h"

#include <array>
#include <memory>

#include "base/text.h"
#include "shell/shell.h"

namespace webapp {
namespace {

// The field name as a mail program reads it: percent-decoded, ASCII lower case.
std::string field_name(std::string_view field) {
  std::string_view name = field.substr(0, field.find('='));
  return shell::ascii_lower(shell::percent_decoded(name));
}

bool kept_field(std::string_view field) {
  static constexpr std::array<std::string_view, 5> kKept = {"to", "cc", "bcc", "subject", "body"};
  const std::string name = field_name(field);
  for (std::string_view k : kKept) {
    if (name == k) return true;
  }
  return false;
}

// The time of the last hand-off that went ahead, per application.
struct HandOffRecord {
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> last;
};

}  // namespace

bool hand_off_allowed(bool user_gesture, std::optional<std::chrono::steady_clock::time_point> last,
                      std::chrono::steady_clock::time_point now) {
  if (!user_gesture) return false;
  return !last || now - *last >= kHandOffInterval;
}

std::string filtered_for_hand_off(std::string_view url) {
  constexpr std::string_view kScheme = "mailto:";
  if (url.size() < kScheme.size() || shell::ascii_lower(url.substr(0, kScheme.size())) != kScheme) {
    return std::string(url);
  }
  std::string_view rest = url.substr(kScheme.size());
  rest = rest.substr(0, rest.find('#'));
  const std::size_t question = rest.find('?');
  std::string out = "mailto:" + std::string(rest.substr(0, question));
  if (question == std::string_view::npos) return out;
  std::string_view query = rest.substr(question + 1);
  char separator = '?';
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view field = query.substr(0, amp);
    if (!field.empty() && kept_field(field)) {
      out += separator;
      out += field;
      separator = '&';
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

bool hand_off(shell::App& app, const std::string& url, bool user_gesture) {
  std::shared_ptr<HandOffRecord> record = app.state<HandOffRecord>();
  if (!record) {
    record = std::make_shared<HandOffRecord>();
    app.manage(record);
  }
  const auto now = app.clock().now();
  std::lock_guard lock(record->mutex);
  if (!hand_off_allowed(user_gesture, record->last, now)) return false;
  // The opener refuses every scheme but http, https, mailto and tel; a refusal hands nothing
  // over and so takes no turn.
  if (!app.open_url(filtered_for_hand_off(url))) return false;
  record->last = now;
  return true;
}

}  // namespace webapp
