// The updater's parts that Windows builds do not have yet. The Linux forms use libcurl
// (http.cpp), libsodium (minisign.cpp) and libzip (unpack.cpp), none of which Debian builds for
// Windows; a Windows build gets WinHTTP for the requests, an Ed25519 and BLAKE2b
// implementation for the signature and an unpacker (docs/WINDOWS.md). Until then every call
// fails plainly, so no update is ever installed unchecked.
#include <string_view>

#include "shell/text.h"
#include "tray_base/updater/http.h"
#include "tray_base/updater/installer.h"
#include "tray_base/updater/minisign.h"

namespace tray::updater {

shell::Result<HttpResponse> http_get(const std::string&, const std::string&, const std::string&,
                                     const HttpLimits&, std::stop_token) {
  return shell::err("this Windows build has no HTTP client yet");
}

bool is_https_url(const std::string& url) {
  // Scheme "https" in any case, then "//" and a host: what the request would need.
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size() ||
      shell::ascii_lower(std::string_view(url).substr(0, kScheme.size())) != kScheme)
    return false;
  const char first = url[kScheme.size()];
  return first != '/' && first != '?' && first != '#' && first != '@';
}

shell::Result<std::string> verify_minisign(std::span<const std::uint8_t>, std::string_view,
                                           std::string_view) {
  return shell::err("this Windows build cannot check update signatures yet");
}

shell::Result<std::string> unpack_installer(std::span<const std::uint8_t>, const std::string&,
                                            const std::vector<std::string>&) {
  return shell::err("this Windows build cannot unpack zip packages yet");
}

}  // namespace tray::updater
