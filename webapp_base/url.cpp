/*
 * Keeps each address in a libcurl URL handle and reads its parts from there on demand, so there is
 * no second copy that could go stale. Copying a Url duplicates the handle, so changes to one never
 * show in the other. Moving hands the handle over and leaves the source empty: it may then only be
 * assigned to or destroyed.
 */
#include "webapp_base/url.h"

#include <curl/curl.h>

namespace webapp {

struct Url::Handle {
  CURLU* u = nullptr;
  explicit Handle(CURLU* p) : u(p) {}
  ~Handle() {
    if (u) curl_url_cleanup(u);
  }
  // One owner per handle: a copied Handle would clean up the same pointer twice.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

namespace {

// Parts are read and written as they stand in the address: no decoding, no re-encoding, and
// dot segments kept, so what the page sent is what the rules see.
constexpr unsigned kSetFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;

std::string get_part(CURLU* u, CURLUPart part) {
  char* out = nullptr;
  // A missing part and a failed read both come back as an empty string.
  if (curl_url_get(u, part, &out, 0) != CURLUE_OK || out == nullptr) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

}  // namespace

Url::Url(std::unique_ptr<Handle> h) : h_(std::move(h)) {}
Url::Url(const Url& other) : h_(std::make_unique<Handle>(curl_url_dup(other.h_->u))) {}
Url& Url::operator=(const Url& other) {
  if (this != &other) h_ = std::make_unique<Handle>(curl_url_dup(other.h_->u));
  return *this;
}
Url::Url(Url&&) noexcept = default;
Url& Url::operator=(Url&&) noexcept = default;
Url::~Url() = default;

std::optional<Url> Url::parse(std::string_view text) {
  auto h = std::make_unique<Handle>(curl_url());
  if (!h->u) return std::nullopt;
  std::string s(text);
  // Refuses "example.com/a" and "mailto:x" before libcurl sees them.
  if (s.find("://") == std::string::npos) return std::nullopt;
  if (curl_url_set(h->u, CURLUPART_URL, s.c_str(), kSetFlags) != CURLUE_OK) return std::nullopt;
  return Url(std::move(h));
}

std::string Url::text() const {
  return get_part(h_->u, CURLUPART_URL);
}
std::string Url::scheme() const {
  return get_part(h_->u, CURLUPART_SCHEME);
}
std::string Url::host() const {
  return get_part(h_->u, CURLUPART_HOST);
}
std::string Url::path() const {
  std::string p = get_part(h_->u, CURLUPART_PATH);
  return p.empty() ? "/" : p;
}
std::string Url::query() const {
  return get_part(h_->u, CURLUPART_QUERY);
}
std::string Url::fragment() const {
  return get_part(h_->u, CURLUPART_FRAGMENT);
}

bool Url::set_host(std::string_view host) {
  if (host.empty()) return false;
  // The change is tried on a duplicate, so a refused host leaves the current address as it was.
  CURLU* copy = curl_url_dup(h_->u);
  if (!copy) return false;
  std::string s(host);
  bool ok = curl_url_set(copy, CURLUPART_HOST, s.c_str(), 0) == CURLUE_OK;
  // Read the whole address back: the parser checks the host only when it assembles it.
  char* whole = nullptr;
  if (ok) ok = curl_url_get(copy, CURLUPART_URL, &whole, 0) == CURLUE_OK;
  if (whole) curl_free(whole);
  if (!ok) {
    curl_url_cleanup(copy);
    return false;
  }
  // From here the new Handle owns the duplicate and the old handle is freed; until then each
  // failure has to clean up by hand.
  h_ = std::make_unique<Handle>(copy);
  return true;
}

bool Url::set_path(std::string_view path) {
  std::string s(path);
  return curl_url_set(h_->u, CURLUPART_PATH, s.c_str(), CURLU_PATH_AS_IS) == CURLUE_OK;
}

void Url::clear_query() {
  // In libcurl a null part removes it from the address.
  curl_url_set(h_->u, CURLUPART_QUERY, nullptr, 0);
}
void Url::clear_fragment() {
  curl_url_set(h_->u, CURLUPART_FRAGMENT, nullptr, 0);
}

std::optional<std::string> host_of(std::string_view address) {
  auto u = Url::parse(address);
  if (!u) return std::nullopt;
  auto h = u->host();
  if (h.empty()) return std::nullopt;
  return h;
}

std::optional<std::string> path_of(std::string_view address) {
  auto u = Url::parse(address);
  if (!u) return std::nullopt;
  return u->path();
}

}  // namespace webapp
