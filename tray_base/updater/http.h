// A small HTTPS GET client for the updater: https only (redirects too), certificate and host
// name always checked, bounded in time and in body size.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.h"

namespace tray::updater {

struct HttpLimits {
  // Connecting, including the TLS handshake.
  std::chrono::seconds connect_timeout{30};
  // A transfer slower than low_speed_bytes per second for low_speed_time is abandoned (a
  // server that stops sending).
  std::chrono::seconds low_speed_time{60};
  long low_speed_bytes = 1;
  // The whole request, however fast the server trickles.
  std::chrono::seconds total_timeout{600};
  // Bodies larger than this are refused while they arrive.
  std::uint64_t max_body_bytes = 1 << 20;
  // A CA bundle that replaces the system's trusted certificates. Only tests set it (they serve
  // from a certificate authority made for the test); empty in the product.
  std::string ca_file;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::uint8_t> body;
};

// GETs `url` with the given Accept header and user agent. Any HTTP status is a response; only
// transport failures (no connection, TLS, timeouts, too large a body) are errors.
// A request in flight ends with an error soon after `stop` is requested (the application is
// shutting down).
shell::Result<HttpResponse> http_get(const std::string& url, const std::string& accept,
                                     const std::string& user_agent, const HttpLimits& limits,
                                     std::stop_token stop = {});

// The capacity a response buffer of `capacity` bytes grows to when it must hold `needed`:
// doubled, but never past `limit` (the body cap), and never less than `needed`.
std::size_t grown_capacity(std::size_t capacity, std::size_t needed, std::uint64_t limit);

// Whether `url` parses as an absolute address with the https scheme.
bool is_https_url(const std::string& url);

}  // namespace tray::updater
