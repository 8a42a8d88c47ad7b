#include "tray_base/updater/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "base/memory.h"
#include "tray_base/updater/server_text.h"

namespace tray::updater {
namespace {

using shell::err;

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};

bool curl_ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

struct Sink {
  std::vector<std::uint8_t> body;
  std::uint64_t limit = 0;
  bool too_large = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t len = size * n;
  if (sink->body.size() + len > sink->limit) {
    sink->too_large = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  const std::size_t need = sink->body.size() + len;
  if (need > sink->body.capacity())
    sink->body.reserve(grown_capacity(sink->body.capacity(), need, sink->limit));
  sink->body.insert(sink->body.end(), data, data + len);
  return len;
}

// Asked by the library about once a second and on every chunk: a non-zero answer aborts.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

}  // namespace

std::size_t grown_capacity(std::size_t capacity, std::size_t needed, std::uint64_t limit) {
  const std::uint64_t doubled = std::max<std::uint64_t>(needed, std::uint64_t{capacity} * 2);
  return static_cast<std::size_t>(std::max<std::uint64_t>(needed, std::min(doubled, limit)));
}

bool is_https_url(const std::string& url) {
  if (!curl_ready()) return false;
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  std::unique_ptr<char, CurlStringDeleter> owned(scheme);
  return std::string(scheme) == "https";
}

namespace {

shell::Result<HttpResponse> perform_get(const std::string& url, const std::string& accept,
                                        const std::string& user_agent, const HttpLimits& limits,
                                        std::stop_token& stop) {
  if (!curl_ready()) return err("the HTTP library could not be initialised");
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return err("the HTTP library could not be initialised");
  CURL* c = curl.get();

  std::unique_ptr<curl_slist, SlistDeleter> headers(
      curl_slist_append(nullptr, ("Accept: " + accept).c_str()));
  Sink sink;
  sink.limit = limits.max_body_bytes;
  char errbuf[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
  // https only, for the first request and for every redirect.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // The parsed certificate store is not kept for a next request hours away: it goes with the
  // handle when the request ends.
  curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  if (!limits.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, limits.ca_file.c_str());
  // No CURLOPT_PROXY: the standard proxy environment (https_proxy, no_proxy) applies, as it
  // does for the web engine; the certificate is still checked end to end through the tunnel.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(limits.total_timeout.count()));
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stop);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED)
      return err("error sending request for url (" + shown_server_text(url) +
                 "): the response is larger than " + std::to_string(limits.max_body_bytes) +
                 " bytes");
    std::string reason = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return err("error sending request for url (" + shown_server_text(url) +
               "): " + shown_server_text(reason));
  }
  HttpResponse response;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(sink.body);
  return response;
}

}  // namespace

shell::Result<HttpResponse> http_get(const std::string& url, const std::string& accept,
                                     const std::string& user_agent, const HttpLimits& limits,
                                     std::stop_token stop) {
  auto result = perform_get(url, accept, user_agent, limits, stop);
  // The TLS session and the certificate store are freed with the handle, but the allocator
  // keeps the pages they used (often in the arena of this worker thread) for the rest of the
  // process; a tray program checks a few times a day, so hand them back now.
  shell::release_free_memory();
  return result;
}

}  // namespace tray::updater
