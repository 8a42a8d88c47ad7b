// Cookies as the interface hands them over: what the engine holds, what is written to it,
// and how each write went.
#pragma once

#include "shell/types.h"

namespace shell {

enum class SameSite { Strict, Lax, None };

// A cookie as the web view reports it.
struct Cookie {
  std::string name;
  std::string value;
  std::optional<std::string> domain;
  std::optional<std::string> path;
  std::optional<std::int64_t> expires;  // seconds since the epoch; absent for a session cookie
  std::optional<bool> secure;
  std::optional<bool> http_only;
  std::optional<SameSite> same_site;
};

// One cookie for WebView::set_cookies. Every cookie written this way is persistent.
struct CookieWrite {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
  double expires = 0;  // seconds since the epoch
  bool http_only = false;
  bool secure = true;
  SameSite same_site = SameSite::Lax;
};

// The steps of writing one cookie, in the order they are taken.
enum class CookieWriteStep { Create, SetExpires, SetHttpOnly, SetSecure, SetSameSite, Add };

// What became of one cookie of a set_cookies list: written, or the first step that failed.
struct CookieWriteOutcome {
  std::optional<CookieWriteStep> failed_step;  // absent: written
  std::string error;                           // why the step failed
  bool written() const { return !failed_step; }
};

// The answer of WebView::set_cookies.
struct CookieWriteAnswer {
  enum class Failure {
    // The list never reached the engine (called on the event-loop thread, the loop was not
    // running, the backend refused): nothing was written.
    NotStarted,
    // The list was handed over but not answered: the bound passed ("timed out after N ms";
    // the writes may still happen later) or the loop stopped meanwhile ("event loop stopped").
    NoAnswer,
    // The list reached the event loop but the engine's cookie store could not be reached there:
    // `reason` names the step that failed and why. Nothing was written.
    Unavailable,
  };
  std::optional<Failure> failure;  // absent: `outcomes` holds one entry per cookie, in order
  std::string reason;              // with a failure
  std::vector<CookieWriteOutcome> outcomes;
};

}  // namespace shell
