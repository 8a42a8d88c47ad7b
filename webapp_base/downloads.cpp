#include "webapp_base/downloads.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "shell/text.h"
#include "webapp_base/url.h"

namespace webapp {
namespace fs = std::filesystem;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// The last component of a path the way a path reader sees it: empty and "." components are
// skipped, and a path that ends in ".." (or has no component at all) has none.
std::optional<std::string_view> last_component(std::string_view path) {
  while (!path.empty()) {
    std::size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty() || last == ".") {
      if (slash == std::string_view::npos) return std::nullopt;
      path = path.substr(0, slash);
      continue;
    }
    if (last == "..") return std::nullopt;
    return last;
  }
  return std::nullopt;
}

// Cuts a name taken from outside input down to a plain file name that stays inside the
// Downloads folder, also for a reader that percent-decodes it: everything up to the last
// separator (written plainly or as an escape) goes, and "." , ".." and names with a NUL are
// refused.
std::optional<std::string> plain_file_name(std::string_view name) {
  for (std::size_t i = name.size(); i >= 3; --i) {
    std::string_view tail = name.substr(i - 3, 3);
    if (tail == "%2F" || tail == "%2f") {
      name = name.substr(i);
      break;
    }
  }
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  std::string decoded = percent_decoded(name);
  if (decoded == "." || decoded == ".." || decoded.find('\0') != std::string::npos ||
      decoded.find('/') != std::string::npos) {
    return std::nullopt;
  }
  return std::string(name);
}

// The download's file name: the engine's proposal, else the address's last path segment as
// written, else "download".
std::string choose_name(std::string_view proposed, std::string_view address) {
  if (auto last = last_component(proposed)) {
    if (auto name = plain_file_name(*last)) return *name;
  }
  if (std::optional<std::string> path = path_of(address)) {
    std::size_t slash = path->rfind('/');
    std::string_view segment = slash == std::string::npos
                                   ? std::string_view(*path)
                                   : std::string_view(*path).substr(slash + 1);
    if (!segment.empty()) {
      if (auto name = plain_file_name(segment)) return *name;
    }
  }
  return "download";
}

// Whether the file system reports any entry at the path: a file, a folder, or a link (even a
// dangling one, which the engine would otherwise follow to wherever it points). A path that
// cannot be looked up at all counts as free; the engine then fails to create it and reports
// the download as failed, without touching anything.
bool taken(const fs::path& p, const std::set<std::string>& reserved) {
  if (reserved.count(p.string()) != 0) return true;
  std::error_code ec;
  fs::file_status st = fs::symlink_status(p, ec);
  return st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

// Past this many numbered names the file system is not behaving like one; give up there.
constexpr unsigned long kLastNumber = 10'000'000;

}  // namespace

std::string download_destination(std::string_view proposed, std::string_view address,
                                 const std::string& downloads_folder,
                                 const std::set<std::string>& reserved) {
  const std::string name = choose_name(proposed, address);
  const fs::path folder(downloads_folder);
  const fs::path candidate = folder / name;
  if (!taken(candidate, reserved)) return candidate.string();

  std::string stem = name;
  std::optional<std::string> extension;
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot + 1);
  }
  if (!shell::is_valid_utf8(stem)) stem = "download";
  if (extension && !shell::is_valid_utf8(*extension)) extension.reset();

  fs::path numbered;
  for (unsigned long n = 1; n <= kLastNumber; ++n) {
    std::string next = stem + " (" + std::to_string(n) + ")";
    if (extension) next += "." + *extension;
    numbered = folder / next;
    if (!taken(numbered, reserved)) break;
  }
  return numbered.string();
}

std::string download_destination(std::string_view proposed, std::string_view address,
                                 const std::string& downloads_folder) {
  return download_destination(proposed, address, downloads_folder, {});
}

// The variable naming the user's home folder, whose "Downloads" is the fallback.
#ifdef _WIN32
constexpr const char* kHomeVariable = "USERPROFILE";
#else
constexpr const char* kHomeVariable = "HOME";
#endif

std::string downloads_folder(shell::App& app) {
  fs::path folder;
  shell::Result<std::string> known = app.downloads_dir();
  if (known.ok() && !known->empty()) {
    folder = *known;
  } else if (const char* home = std::getenv(kHomeVariable); home != nullptr && *home != '\0') {
    folder = fs::path(home) / "Downloads";
  } else {
    folder = fs::path(".") / "Downloads";
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  return folder.string();
}

std::pair<std::string, std::string> download_notification(const std::string& title,
                                                          const std::optional<std::string>& path,
                                                          bool success) {
  std::string file = "file";
  if (path) {
    if (auto last = last_component(*path); last && shell::is_valid_utf8(*last))
      file = std::string(*last);
  }
  if (success) return {title + " download complete", file + " saved to Downloads"};
  return {title + " download failed", "Could not download " + file};
}

void announce_download_result(shell::App& app, const std::string& title,
                              const std::optional<std::string>& path, bool success) {
  auto [summary, body] = download_notification(title, path, success);
  (void)app.notify(summary, body);
}

namespace {

// Destinations handed to downloads that have not ended yet: two downloads started before
// either file exists must not be given the same name. Touched on the event-loop thread only.
struct RunningDownloads {
  std::set<std::string> destinations;
};

}  // namespace

void on_download(shell::App& app, const std::string& title, shell::WebView& /*view*/,
                 shell::DownloadEvent& event) {
  std::shared_ptr<RunningDownloads> running = app.state<RunningDownloads>();
  if (!running) {
    running = std::make_shared<RunningDownloads>();
    app.manage(running);
  }
  if (event.kind == shell::DownloadEvent::Kind::Started) {
    std::string dest = download_destination(event.destination.value_or(""), event.url,
                                            downloads_folder(app), running->destinations);
    running->destinations.insert(dest);
    event.destination = std::move(dest);
    return;
  }
  if (event.destination) running->destinations.erase(*event.destination);
  announce_download_result(app, title, event.destination, event.success);
}

}  // namespace webapp
