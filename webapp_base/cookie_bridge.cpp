#include "webapp_base/cookie_bridge.h"

#include <future>
#include <memory>

#include "shell/log.h"

namespace webapp {
namespace {

using shell::log_line;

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
  std::string_view d = strip_one_dot(*c.domain);
  if (!is_service_cookie_domain(d, domains)) return std::nullopt;
  return d;
}

}  // namespace

std::optional<StoredCookie> capture_mapping(const shell::Cookie& cookie, std::int64_t now,
                                            const ServiceDomains& domains) {
  auto domain = service_domain_of(cookie, domains);
  if (!domain) return std::nullopt;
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
  out.secure = cookie.secure.value_or(true);
  out.http_only = cookie.http_only.value_or(false);
  switch (cookie.same_site.value_or(shell::SameSite::Lax)) {
    case shell::SameSite::Strict:
      out.same_site = "strict";
      break;
    case shell::SameSite::None:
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

shell::Result<std::size_t> apply_with_manager(shell::CookieManager& manager,
                                              const std::vector<StoredCookie>& cookies) {
  std::size_t applied = 0;
  std::vector<std::string> failures;
  for (const StoredCookie& c : cookies) {
    if (c.name.empty() || c.domain.empty()) continue;
    auto fail = [&](const char* call, const std::string& error) {
      failures.push_back(std::string(call) + " " + c.name + ": " + error);
    };
    auto draft = manager.create_cookie(c.name, c.value, c.domain, c.path);
    if (!draft) {
      fail("CreateCookie", draft.error());
      continue;
    }
    if (!*draft) {
      fail("CreateCookie", "invalid pointer");
      continue;
    }
    shell::CookieDraft& d = **draft;
    if (auto st = d.set_expires(static_cast<double>(c.expiration_date)); !st) {
      fail("SetExpires", st.error());
      continue;
    }
    if (auto st = d.set_http_only(c.http_only); !st) {
      fail("SetIsHttpOnly", st.error());
      continue;
    }
    if (auto st = d.set_secure(c.secure); !st) {
      fail("SetIsSecure", st.error());
      continue;
    }
    if (auto st = d.set_same_site(same_site_for_apply(c.same_site)); !st) {
      fail("SetSameSite", st.error());
      continue;
    }
    if (auto st = manager.add_or_update(d); !st) {
      fail("AddOrUpdateCookie", st.error());
      continue;
    }
    ++applied;
  }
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
    if (auto rec = capture_mapping(c, now, domains)) out.push_back(std::move(*rec));
  }
  return out;
}

shell::Result<bool> web_view_has_sign_in_cookie(shell::WebView& view, std::int64_t now,
                                                const ServiceDomains& domains) {
  auto captured = capture_service_cookies(view, now, domains);
  if (!captured) return shell::error_of(captured);
  return holds_sign_in_cookie(*captured);
}

shell::Result<std::size_t> apply_stored_cookies(shell::WebView& view,
                                                const std::vector<StoredCookie>& cookies,
                                                std::chrono::milliseconds wait_bound) {
  using Answer = shell::Result<std::size_t>;
  // The job owns the sending end: if it is dropped unrun, the waiting side learns it at once.
  auto answer = std::make_shared<std::promise<Answer>>();
  std::future<Answer> result = answer->get_future();
  auto job = [answer, records = cookies](shell::CookieManager& manager) {
    Answer a = shell::err("apply failed");
    try {
      a = apply_with_manager(manager, records);
    } catch (const std::exception& e) {
      a = shell::err(e.what());
    }
    try {
      answer->set_value(std::move(a));
    } catch (const std::future_error&) {
      // Answered already; nothing to do.
    }
  };
  if (auto st = view.with_cookie_manager(std::move(job)); !st) {
    return shell::err("with_webview: " + st.error());
  }
  if (result.wait_for(wait_bound) != std::future_status::ready) {
    return shell::err("cookie set wait: timed out after " + std::to_string(wait_bound.count()) +
                      " ms");
  }
  try {
    return result.get();
  } catch (const std::future_error&) {
    return shell::err("cookie set wait: the job ended without answering");
  }
}

void delete_service_cookies(shell::WebView& view, const ServiceDomains& domains) {
  auto all = view.cookies();
  if (!all) return;
  for (const shell::Cookie& c : *all) {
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
