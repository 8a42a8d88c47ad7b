#include "shell/config.h"

#include <algorithm>

namespace shell {
namespace {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Only a trailing "*" is used by the grants.
  if (!pattern.empty() && pattern.back() == '*') {
    auto prefix = pattern.substr(0, pattern.size() - 1);
    return text.substr(0, prefix.size()) == prefix;
  }
  return pattern == text;
}

}  // namespace

std::string_view page_asset_for(const BuildConfig& config, std::string_view request_path) {
  std::string path(request_path);
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  auto find = [&](const std::string& p) -> const std::string* {
    auto it = config.page_assets.find(p);
    return it == config.page_assets.end() ? nullptr : &it->second;
  };
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  for (const std::string& candidate :
       {path, trimmed + ".html", (trimmed == "/" ? std::string() : trimmed) + "/index.html",
        std::string("/index.html")}) {
    if (const auto* a = find(candidate)) return *a;
  }
  return {};
}

Status check_command(const BuildConfig& config, const CommandCall& call) {
  auto refuse = [&] { return err("Command " + call.command + " not allowed by ACL"); };
  for (const auto& grant : config.page_grants) {
    if (grant.area != call.area) continue;
    if (std::find(grant.commands.begin(), grant.commands.end(), call.command) ==
        grant.commands.end())
      continue;
    bool label_ok =
        std::any_of(grant.window_labels.begin(), grant.window_labels.end(),
                    [&](const std::string& p) { return glob_match(p, call.window_label); });
    if (!label_ok) return refuse();
    if (call.origin != kLocalOrigin) return refuse();
    if (!grant.url_patterns.empty()) {
      bool url_ok =
          std::any_of(grant.url_patterns.begin(), grant.url_patterns.end(),
                      [&](const std::string& p) { return glob_match(p, call.target_url); });
      if (!url_ok) return refuse();
    }
    return {};
  }
  return refuse();
}

}  // namespace shell
