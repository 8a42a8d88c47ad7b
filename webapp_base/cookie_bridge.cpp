#include "webapp_base/cookie_bridge.h"

#include "base/log.h"

namespace webapp {
namespace {

using shell::log_line;

// ".example.com" gives "example.com", but "..example.com" keeps its second dot. The result is a
// view into the caller's text.
std::string_view strip_one_dot(std::string_view s) {
  if (!s.empty() && s.front() == '.') s.remove_prefix(1);
  return s;
}

std::string_view strip_all_dots(std::string_view s) {
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  return s;
}

// The service cookie domain of a web view cookie (one leading dot removed), or nothing.
std::optional<std::string_view> service_domain_of(const shell::Cookie& c,
                                                  const ServiceDomains& domains) {
  if (!c.domain) return std::nullopt;
  // The view returned from here points into the cookie's own domain string, so it must not outlive
  // the cookie.
  std::string_view d = strip_one_dot(*c.domain);
  if (!is_service_cookie_domain(d, domains)) return std::nullopt;
  return d;
}

// The engine call each write step stands for, as failure texts name it.
const char* step_name(shell::CookieWriteStep step) {
  switch (step) {
    case shell::CookieWriteStep::Create:
      return "CreateCookie";
    case shell::CookieWriteStep::SetExpires:
      return "SetExpires";
    case shell::CookieWriteStep::SetHttpOnly:
      return "SetIsHttpOnly";
    case shell::CookieWriteStep::SetSecure:
      return "SetIsSecure";
    case shell::CookieWriteStep::SetSameSite:
      return "SetSameSite";
    // Leaves the switch for the final return, which also gives non-void control paths a value.
    case shell::CookieWriteStep::Add:
      break;
  }
  return "AddOrUpdateCookie";
}

}  // namespace

std::optional<StoredCookie> capture_mapping(const shell::Cookie& cookie, std::int64_t now,
                                            const ServiceDomains& domains) {
  auto domain = service_domain_of(cookie, domains);
  if (!domain) return std::nullopt;
  // The clock value matters only for a cookie without an expiry, whose lifetime is counted from
  // it; a negative one counts as 0.
  if (now < 0) now = 0;
  StoredCookie out;
  out.name = cookie.name;
  out.value = cookie.value;
  out.domain = normalise_cookie_domain(*domain, domains);
  out.path = cookie.path.value_or("/");
  std::string url_path = out.path.empty() ? "/" : out.path;
  out.url = "https://" + std::string(strip_all_dots(out.domain)) + url_path;
  // A session cookie comes back from a restore as a persistent one.
  out.expiration_date = cookie.expires.value_or(now + kRevivedCookieLifetime);
  // Attributes the engine left unset get fixed defaults: secure, readable by scripts, and Lax.
  out.secure = cookie.secure.value_or(true);
  out.http_only = cookie.http_only.value_or(false);
  switch (cookie.same_site.value_or(shell::SameSite::Lax)) {
    case shell::SameSite::Strict:
      out.same_site = "strict";
      break;
    case shell::SameSite::None:
      // same_site_for_apply maps this text back to None, so the setting survives a capture and a
      // later apply.
      out.same_site = "no_restriction";
      break;
    case shell::SameSite::Lax:
      out.same_site = "lax";
      break;
  }
  return out;
}

shell::SameSite same_site_for_apply(const std::string& stored) {
  if (stored == "none" || stored == "no_restriction") return shell::SameSite::None;
  if (stored == "strict") return shell::SameSite::Strict;
  return shell::SameSite::Lax;
}

std::vector<shell::CookieWrite> cookie_writes_for(const std::vector<StoredCookie>& cookies) {
  std::vector<shell::CookieWrite> writes;
  for (const StoredCookie& c : cookies) {
    // Skipping makes the writes shorter than the records, so outcomes must be matched by index to
    // the writes, not to the records.
    if (c.name.empty() || c.domain.empty()) continue;
    shell::CookieWrite w;
    w.name = c.name;
    w.value = c.value;
    w.domain = c.domain;
    w.path = c.path;
    w.expires = static_cast<double>(c.expiration_date);
    w.http_only = c.http_only;
    w.secure = c.secure;
    w.same_site = same_site_for_apply(c.same_site);
    writes.push_back(std::move(w));
  }
  return writes;
}

shell::Result<std::size_t> summarise_cookie_writes(
    const std::vector<shell::CookieWrite>& writes,
    const std::vector<shell::CookieWriteOutcome>& outcomes) {
  std::size_t applied = 0;
  std::vector<std::string> failures;
  for (std::size_t i = 0; i < writes.size() && i < outcomes.size(); ++i) {
    const shell::CookieWriteOutcome& o = outcomes[i];
    if (o.written()) {
      ++applied;
      continue;
    }
    // Reads failed_step without a test, so an outcome that is not written must carry one.
    failures.push_back(std::string(step_name(*o.failed_step)) + " " + writes[i].name + ": " +
                       o.error);
  }
  // One success makes the whole apply a success: with three writes and one failure the result is
  // 2, and only the log tells of the failure.
  if (applied > 0) {
    if (!failures.empty()) {
      log_line("[cookies] webview2 applied " + std::to_string(applied) + ", " +
               std::to_string(failures.size()) + " failed (e.g. " + failures.front() + ")");
    }
    return applied;
  }
  if (failures.empty()) return shell::err("no cookies to apply");
  std::string joined;
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i > 0) joined += "; ";
    joined += failures[i];
  }
  return shell::err(joined);
}

shell::Result<std::vector<StoredCookie>> capture_service_cookies(shell::WebView& view,
                                                                 std::int64_t now,
                                                                 const ServiceDomains& domains) {
  auto all = view.cookies();
  if (!all) return shell::err("cookies(): " + all.error());
  std::vector<StoredCookie> out;
  for (const shell::Cookie& c : *all) {
    // Cookies the mapping turns down are left out without an error, so an empty list is a valid
    // result.
    if (auto rec = capture_mapping(c, now, domains)) out.push_back(std::move(*rec));
  }
  return out;
}

shell::Result<bool> web_view_has_sign_in_cookie(shell::WebView& view, std::int64_t now,
                                                const ServiceDomains& domains) {
  auto captured = capture_service_cookies(view, now, domains);
  // A failed read is passed on as an error, so callers can tell it from a view that holds no
  // sign-in cookie.
  if (!captured) return shell::error_of(captured);
  return holds_sign_in_cookie(*captured);
}

shell::Result<std::size_t> apply_stored_cookies(shell::WebView& view,
                                                const std::vector<StoredCookie>& cookies,
                                                std::chrono::milliseconds wait_bound) {
  const std::vector<shell::CookieWrite> writes = cookie_writes_for(cookies);
  // Handed over even when empty, so a refused hand-over or a stalled loop is reported as such.
  shell::CookieWriteAnswer answer = view.set_cookies(writes, wait_bound);
  // The failure kinds are tested before the outcomes are looked at, and each prefix tells at which
  // stage the apply stopped.
  if (answer.failure == shell::CookieWriteAnswer::Failure::NotStarted)
    return shell::err("with_webview: " + answer.reason);
  if (answer.failure == shell::CookieWriteAnswer::Failure::NoAnswer)
    return shell::err("cookie set wait: " + answer.reason);
  if (answer.failure == shell::CookieWriteAnswer::Failure::Unavailable)
    return shell::err(answer.reason);
  // Outcomes carry no name here and are paired by position, so a differing count, such as 4
  // outcomes for 5 writes, is refused as a whole.
  if (answer.outcomes.size() != writes.size()) {
    return shell::err("cookie set wait: " + std::to_string(answer.outcomes.size()) +
                      " outcomes for " + std::to_string(writes.size()) + " cookies");
  }
  return summarise_cookie_writes(writes, answer.outcomes);
}

void delete_service_cookies(shell::WebView& view, const ServiceDomains& domains) {
  auto all = view.cookies();
  if (!all) return;
  for (const shell::Cookie& c : *all) {
    // The same domain test as in capture, so sign-out removes the cookies that capture would
    // record. A failed deletion does not stop the rest.
    if (!service_domain_of(c, domains)) continue;
    if (auto st = view.delete_cookie(c); !st) {
      log_line("[cookies] delete failed: " + st.error());
    }
  }
}

void clear_browsing_data(shell::WebView& view) {
  if (auto st = view.clear_browsing_data(); !st) {
    log_line("[cookies] clear browsing data: " + st.error());
  }
}

}  // namespace webapp
