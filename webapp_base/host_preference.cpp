#include "webapp_base/host_preference.h"

#include <cstdio>

#include "webapp_base/cookie_store.h"
#include "zelvio/product_constants.h"

namespace webapp {
namespace {

std::string_view without_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::optional<std::string> normalize_service_host(std::string_view host) {
  while (!host.empty() && host.front() == '.') host.remove_prefix(1);
  if (host.empty()) return std::nullopt;
  std::string lower(host);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  using namespace zelvio::product;
  if (lower == kGlobalDomain || lower == kGlobalHost) return std::string(kGlobalHost);
  if (lower == kChinaDomain || lower == kChinaHost) return std::string(kChinaHost);
  return std::nullopt;
}

std::optional<std::string> stored_host_candidate(const shell::Json* stored) {
  if (stored == nullptr || !stored->is_string()) return std::nullopt;
  return normalize_service_host(stored->get_ref<const std::string&>());
}

Url start_url_with_host(const Url& product, const std::optional<std::string>& candidate,
                        bool& used_candidate) {
  used_candidate = false;
  if (!candidate) return product;
  Url copy = product;
  if (!copy.set_host(*candidate)) return product;
  used_candidate = true;
  return copy;
}

bool is_service_root(std::string_view address, std::string_view start_url_copy) {
  auto start = Url::parse(start_url_copy);
  if (!start || !normalize_service_host(start->host())) return false;
  if (without_trailing_slashes(start->path()).empty()) return false;
  auto target = Url::parse(address);
  if (!target || !normalize_service_host(target->host())) return false;
  return without_trailing_slashes(target->path()).empty();
}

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
  if (!url_ || url_->host() == host) return false;
  return url_->set_host(host);
}

}  // namespace webapp
