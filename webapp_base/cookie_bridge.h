// Moves cookies between the main web view and StoredCookie records: the capture of the
// service's cookies, the sign-in test, the apply through the engine's cookie manager, and the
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

// How long a worker waits for the apply job to answer from the event-loop thread.
inline constexpr std::chrono::milliseconds kCookieApplyWaitBound{20000};

// ---------------------------------------------------------------- rules over values

// The record for one web view cookie of the service, or nothing for a cookie of another site or
// without a domain. `now` is in seconds since the epoch.
std::optional<StoredCookie> capture_mapping(const shell::Cookie& cookie, std::int64_t now,
                                            const ServiceDomains& domains);
// "none" and "no_restriction" give None, "strict" gives Strict, every other text Lax (exact case).
shell::SameSite same_site_for_apply(const std::string& stored);

// Writes the records through the engine's cookie manager, in order; answers the number applied
// or the joined failure texts. Runs inside the cookie-manager job on the event-loop thread.
// Logs one summary line when some records failed while others were applied.
shell::Result<std::size_t> apply_with_manager(shell::CookieManager& manager,
                                              const std::vector<StoredCookie>& cookies);

// ---------------------------------------------------------------- web view operations

shell::Result<std::vector<StoredCookie>> capture_service_cookies(shell::WebView& view,
                                                                 std::int64_t now,
                                                                 const ServiceDomains& domains);
shell::Result<bool> web_view_has_sign_in_cookie(shell::WebView& view, std::int64_t now,
                                                const ServiceDomains& domains);

// Hands the records to the event-loop thread and waits for the job's answer at most
// `wait_bound`. On time-out the job may still run later; its answer is then dropped.
shell::Result<std::size_t> apply_stored_cookies(
    shell::WebView& view, const std::vector<StoredCookie>& cookies,
    std::chrono::milliseconds wait_bound = kCookieApplyWaitBound);

// Deletes every cookie of the service's and vendor's domains; failures are logged.
void delete_service_cookies(shell::WebView& view, const ServiceDomains& domains);
// Clears all browsing data of the web view's profile; a failure is logged.
void clear_browsing_data(shell::WebView& view);

}  // namespace webapp
