// A stored cookie record as the sign-in session keeps them (cookies.json), with the values the
// service's own cookies carry: secure, HTTP-only, Lax, expiring in 2030.
#pragma once

#include <string>
#include <utility>

#include "webapp_base/cookie_store.h"

namespace test_support {

inline webapp::StoredCookie stored_cookie(std::string name, std::string value,
                                          std::string domain = ".zelvio.com") {
  webapp::StoredCookie c;
  c.url = "https://zelvio.com/";
  c.name = std::move(name);
  c.value = std::move(value);
  c.domain = std::move(domain);
  c.path = "/";
  c.secure = true;
  c.http_only = true;
  c.expiration_date = 1'900'000'000;
  c.same_site = "lax";
  return c;
}

}  // namespace test_support
