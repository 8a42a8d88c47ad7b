// The service host preference: which of the service's two web hosts (global or China-mainland)
// the user works with, where the program starts, and the current start address that Refresh,
// sign-out and the sign-in redirect load.
//
// The preference is the member "zelvioHost" of settings.json, kept by the tray module among the
// keys it does not know itself and written back on every save.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "webapp_base/service_domains.h"
#include "webapp_base/url.h"

namespace webapp {

inline constexpr const char* kHostPreferenceKey = "zelvioHost";

// The global or the China-mainland web host for one of the four accepted texts (either web host
// or either bare domain, any ASCII case, leading dots ignored); nothing for every other text.
std::optional<std::string> normalize_service_host(std::string_view host,
                                                  const ServiceDomains& domains);

// The candidate a stored "zelvioHost" value gives: a string that normalises; nothing otherwise.
std::optional<std::string> stored_host_candidate(const shell::Json* stored,
                                                 const ServiceDomains& domains);

// The start address for a parsed product address and a candidate host: the address with the
// candidate as its host, or unchanged without a candidate or when the address refuses it.
// `used_candidate` tells whether the candidate was taken (and must then be saved).
Url start_url_with_host(const Url& product, const std::optional<std::string>& candidate,
                        bool& used_candidate);

// True when `address` is the bare root of a service web host and the start address is not itself
// a root address: the moment to take a signed-in user back to the start page.
bool is_service_root(std::string_view address, std::string_view start_url_copy,
                     const ServiceDomains& domains);

// The current start address behind its own lock. Readers copy it and work on the copy; only
// follow_service_host changes it, and only its host.
class SharedStartUrl {
 public:
  explicit SharedStartUrl(std::string url);
  std::string get() const;
  std::string host() const;
  // Replaces the host; answers false when it was already that host or the address refused it.
  bool replace_host(std::string_view host);

 private:
  mutable std::mutex mutex_;
  std::string text_;        // used when the address does not parse
  std::optional<Url> url_;  // the parsed address
};

// Effects on the settings kept by the tray module, with the registered domains. Without the tray
// module's state registered they do nothing.
void save_host_preference(shell::App& app, std::string_view host);
void clear_host_preference(shell::App& app);
void follow_service_host(shell::App& app, SharedStartUrl& start_url, std::string_view host);

// The start address at start-up: the product's address, on the China-mainland host when the
// cookie file holds a China-mainland sign-in, else on the stored preference's host (the
// registered domains decide). Ends the process with "fallback" when not even the fall-back
// address (the global web host) parses.
std::string choose_start_url(shell::App& app, std::string_view product_start_url);

}  // namespace webapp
