/*
 * Finds the bytes of a page for a request path by trying candidate asset paths in order; the
 * returned view points into the configuration's own map, so it must not outlive that entry.
 */
#include "shell/config.h"

namespace shell {

std::string_view page_asset_for(const BuildConfig& config, std::string_view request_path) {
  std::string path(request_path);
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  auto find = [&](const std::string& p) -> const std::string* {
    auto it = config.page_assets.find(p);
    return it == config.page_assets.end() ? nullptr : &it->second;
  };
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // "docs/" becomes "/docs/", then tries "/docs/", "/docs.html", "/docs/index.html" and
  // "/index.html".
  for (const std::string& candidate :
       {path, trimmed + ".html", (trimmed == "/" ? std::string() : trimmed) + "/index.html",
        std::string("/index.html")}) {
    if (const auto* a = find(candidate)) return *a;
  }
  return {};
}

}  // namespace shell
