// Moves cookies between the main web view and StoredCookie records: the capture of the
// service's cookies, the sign-in test, the apply through the engine's cookie store, and the
// removal at sign-out. Every operation here may wait on the engine and is called from worker
// threads only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "webapp_base/cookie_store.h"

namespace webapp {

// How long a worker waits for the engine to answer an apply.
inline constexpr std::chrono::milliseconds kCookieApplyWaitBound{20000};

// ---------------------------------------------------------------- rules over values

// The record for one web view cookie of the service, or nothing for a cookie of another site or
// without a domain. `now` is in seconds since the epoch.
std::optional<StoredCookie> capture_mapping(const shell::Cookie& cookie, std::int64_t now,
                                            const ServiceDomains& domains);
// "none" and "no_restriction" give None, "strict" gives Strict, every other text Lax (exact case).
shell::SameSite same_site_for_apply(const std::string& stored);

// The engine writes for the records, in order; a record without a name or a domain is skipped
// without a word.
std::vector<shell::CookieWrite> cookie_writes_for(const std::vector<StoredCookie>& cookies);

// The apply's answer from the engine's outcomes for `writes` (one each, in order): the number
// written, or every failure text joined with "; " ("no cookies to apply" when there was
// nothing to write). Logs one summary line when some failed while others were written.
shell::Result<std::size_t> summarise_cookie_writes(
    const std::vector<shell::CookieWrite>& writes,
    const std::vector<shell::CookieWriteOutcome>& outcomes);

// ---------------------------------------------------------------- web view operations

shell::Result<std::vector<StoredCookie>> capture_service_cookies(shell::WebView& view,
                                                                 std::int64_t now,
                                                                 const ServiceDomains& domains);
shell::Result<bool> web_view_has_sign_in_cookie(shell::WebView& view, std::int64_t now,
                                                const ServiceDomains& domains);

// Writes the records into the web view and waits for the engine at most `wait_bound`. On
// time-out the writes may still happen later; their outcomes are then dropped.
shell::Result<std::size_t> apply_stored_cookies(
    shell::WebView& view, const std::vector<StoredCookie>& cookies,
    std::chrono::milliseconds wait_bound = kCookieApplyWaitBound);

// Deletes every cookie of the service's and vendor's domains; failures are logged.
void delete_service_cookies(shell::WebView& view, const ServiceDomains& domains);
// Clears all browsing data of the web view's profile; a failure is logged.
void clear_browsing_data(shell::WebView& view);

}  // namespace webapp
