#include "webapp_base/host_preference.h"

#include "base/log.h"
#include "base/text.h"
#include "tray_base/settings.h"
#include "tray_base/state.h"
#include "webapp_base/cookie_store.h"

namespace webapp {
namespace {

// "/" and "///" both come back empty, so an empty result means the root path; "/chat/" gives
// "/chat".
std::string_view without_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

// ---- the tray module's settings (the only place this file reaches into it)

// Runs `fn` on the settings' extra members under the settings lock. `fn` answers whether the
// members changed; the settings file is then saved while the lock is still held, and the save's
// result is answered. Nothing happens (and nothing is answered) without the tray module's state.
template <class Fn>
std::optional<shell::Status> change_settings_extra(shell::App& app, Fn fn) {
  auto state = app.state<tray::TrayBaseState>();
  if (!state) return std::nullopt;
  std::lock_guard lock(state->settings->mutex);
  // An unchanged setting skips the file write and looks to the caller just like a missing state:
  // no result, so nothing to log.
  if (!fn(state->settings->value.extra)) return std::nullopt;
  return tray::save_settings(state->settings_path, state->settings->value);
}

// A copy of the stored preference value, read under the settings lock.
std::optional<shell::Json> read_settings_extra(shell::App& app, const std::string& key) {
  auto state = app.state<tray::TrayBaseState>();
  if (!state) return std::nullopt;
  std::lock_guard lock(state->settings->mutex);
  const auto& extra = state->settings->value.extra;
  auto it = extra.find(key);
  if (it == extra.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// Leading dots are dropped, as cookie domains may carry them, and the rest must equal a domain or
// its host exactly; any other subdomain gives nullopt. Only `host` is lowered, so the entries in
// `domains` must be lower case to match.
std::optional<std::string> normalize_service_host(std::string_view host,
                                                  const ServiceDomains& domains) {
  while (!host.empty() && host.front() == '.') host.remove_prefix(1);
  if (host.empty()) return std::nullopt;
  const std::string lower = shell::ascii_lower(host);
  if (lower == domains.global_domain || lower == domains.global_host) return domains.global_host;
  if (lower == domains.china_domain || lower == domains.china_host) return domains.china_host;
  return std::nullopt;
}

std::optional<std::string> stored_host_candidate(const shell::Json* stored,
                                                 const ServiceDomains& domains) {
  if (stored == nullptr || !stored->is_string()) return std::nullopt;
  return normalize_service_host(stored->get_ref<const std::string&>(), domains);
}

Url start_url_with_host(const Url& product, const std::optional<std::string>& candidate,
                        bool& used_candidate) {
  used_candidate = false;
  if (!candidate) return product;
  Url copy = product;
  // The host is set on a copy, so a refused candidate leaves the product's address whole and
  // used_candidate false.
  if (!copy.set_host(*candidate)) return product;
  used_candidate = true;
  return copy;
}

bool is_service_root(std::string_view address, std::string_view start_url_copy,
                     const ServiceDomains& domains) {
  auto start = Url::parse(start_url_copy);
  if (!start || !normalize_service_host(start->host(), domains)) return false;
  // A start address that is itself the root makes every answer false. With a start path of
  // "/chat", an address with path "" or "/" on either host counts.
  if (without_trailing_slashes(start->path()).empty()) return false;
  auto target = Url::parse(address);
  if (!target || !normalize_service_host(target->host(), domains)) return false;
  return without_trailing_slashes(target->path()).empty();
}

// url_ is parsed from text_ because `url` has already been moved from; text_ must therefore be
// declared before url_ in the class.
SharedStartUrl::SharedStartUrl(std::string url) : text_(std::move(url)), url_(Url::parse(text_)) {}

std::string SharedStartUrl::get() const {
  std::lock_guard lock(mutex_);
  return url_ ? url_->text() : text_;
}

std::string SharedStartUrl::host() const {
  std::lock_guard lock(mutex_);
  return url_ ? url_->host() : std::string();
}

bool SharedStartUrl::replace_host(std::string_view host) {
  std::lock_guard lock(mutex_);
  // False covers both an address that never parsed and a host that is already set.
  if (!url_ || url_->host() == host) return false;
  return url_->set_host(host);
}

void save_host_preference(shell::App& app, std::string_view host) {
  auto normalized = normalize_service_host(host, service_domains(app));
  if (!normalized) return;
  auto saved = change_settings_extra(app, [&](auto& extra) {
    auto it = extra.find(kHostPreferenceKey);
    // choose_start_url saves back the host it has just read; this comparison keeps such a start
    // from rewriting the settings file.
    if (it != extra.end() && it->second.is_string() &&
        it->second.template get_ref<const std::string&>() == *normalized) {
      return false;
    }
    extra.insert_or_assign(kHostPreferenceKey, shell::Json(*normalized));
    return true;
  });
  if (saved && !saved->ok()) shell::log_line("[zelvio] save host preference: " + saved->error());
}

void clear_host_preference(shell::App& app) {
  auto saved =
      change_settings_extra(app, [](auto& extra) { return extra.erase(kHostPreferenceKey) > 0; });
  if (saved && !saved->ok()) shell::log_line("[zelvio] clear host preference: " + saved->error());
}

// A failed save is only logged, so the running start URL still follows the host.
void follow_service_host(shell::App& app, SharedStartUrl& start_url, std::string_view host) {
  auto normalized = normalize_service_host(host, service_domains(app));
  if (!normalized) return;
  save_host_preference(app, *normalized);  // the settings lock is released again here
  (void)start_url.replace_host(*normalized);
}

std::string choose_start_url(shell::App& app, std::string_view product_start_url) {
  const ServiceDomains domains = service_domains(app);
  auto product = Url::parse(product_start_url);
  // An unreadable product address falls back to the root of the global host.
  if (!product) product = Url::parse("https://" + domains.global_host);
  if (!product) {
    shell::log_line("fallback");
    app.exit_process(101);
  }
  auto candidate = china_host_from_stored_cookies(app);
  if (!candidate) {
    auto stored = read_settings_extra(app, kHostPreferenceKey);
    candidate = stored_host_candidate(stored ? &*stored : nullptr, domains);
  }
  bool used = false;
  Url chosen = start_url_with_host(*product, candidate, used);
  // A host that came from the cookie file is written back as the preference.
  if (used) save_host_preference(app, *candidate);
  return chosen.text();
}

}  // namespace webapp
