#include "webapp_base/downloads.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "base/log.h"
#include "base/platform.h"
#include "base/text.h"
#include "tray_base/tray.h"
#include "webapp_base/file_kinds.h"
#include "webapp_base/url.h"

namespace webapp {
namespace fs = std::filesystem;

std::optional<std::string_view> last_path_component(std::string_view path,
                                                    std::string_view separators) {
  while (!path.empty()) {
    std::size_t cut = path.find_last_of(separators);
    std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
    if (last.empty() || last == ".") {
      if (cut == std::string_view::npos) return std::nullopt;
      path = path.substr(0, cut);
      continue;
    }
    if (last == "..") return std::nullopt;
    return last;
  }
  return std::nullopt;
}

namespace {

// Cuts a name taken from outside input down to a plain file name that stays inside the
// Downloads folder, also for a reader that percent-decodes it: everything up to the last
// separator of the system (written plainly or as an escape) goes, and "." , ".." and names with
// a NUL are refused.
std::optional<std::string> plain_file_name(std::string_view name) {
  const std::string_view separators = shell::path_separators();
  const bool backslash = separators.find('\\') != std::string_view::npos;
  for (std::size_t i = name.size(); i >= 1; --i) {
    const bool plain = separators.find(name[i - 1]) != std::string_view::npos;
    const std::string_view tail = i >= 3 ? name.substr(i - 3, 3) : std::string_view();
    const bool escaped =
        tail == "%2F" || tail == "%2f" || (backslash && (tail == "%5C" || tail == "%5c"));
    if (plain || escaped) {
      name = name.substr(i);
      break;
    }
  }
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  std::string decoded = shell::percent_decoded(name);
  if (decoded == "." || decoded == ".." || decoded.find('\0') != std::string::npos ||
      decoded.find_first_of(separators) != std::string::npos) {
    return std::nullopt;
  }
  return std::string(name);
}

// The download's file name: the engine's proposal, else the address's last path segment as
// written, else "download".
std::string choose_name(std::string_view proposed, std::string_view address) {
  if (auto last = last_path_component(proposed)) {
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
  if (reserved.contains(shell::utf8_of(p))) return true;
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
  const fs::path folder = shell::path_from_utf8(downloads_folder);
  const fs::path candidate = folder / shell::path_from_utf8(name);
  if (!taken(candidate, reserved)) return shell::utf8_of(candidate);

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
    numbered = folder / shell::path_from_utf8(next);
    if (!taken(numbered, reserved)) break;
  }
  return shell::utf8_of(numbered);
}

std::string download_destination(std::string_view proposed, std::string_view address,
                                 const std::string& downloads_folder) {
  return download_destination(proposed, address, downloads_folder, {});
}

std::string choose_downloads_folder(std::string_view known, std::string_view home) {
  const auto same_folder = [](std::string_view a, std::string_view b) {
    // "/home/u/", "/home/u/." and "/home/u" name one folder.
    const auto normal = [](std::string_view p) {
      fs::path n = shell::path_from_utf8(p).lexically_normal();
      return n.has_filename() || n == n.root_path() ? n : n.parent_path();
    };
    return !a.empty() && !b.empty() && normal(a) == normal(b);
  };
  if (!known.empty() && !same_folder(known, home)) return std::string(known);
  if (!home.empty()) return shell::utf8_of(shell::path_from_utf8(home) / "Downloads");
  return shell::utf8_of(fs::path(".") / "Downloads");
}

std::string downloads_folder(shell::App& app) {
  shell::Result<std::string> known = app.downloads_dir();
  // The home folder's "Downloads" is the fallback.
  const std::string home = shell::home_folder();
  std::string folder = choose_downloads_folder(
      known.ok() ? std::string_view(*known) : std::string_view(), std::string_view(home));
  // The same folder under another spelling (a link to the home folder) is the home folder too.
  std::error_code ec;
  if (!home.empty() &&
      fs::equivalent(shell::path_from_utf8(folder), shell::path_from_utf8(home), ec) && !ec) {
    folder = shell::utf8_of(shell::path_from_utf8(home) / "Downloads");
  }
  fs::create_directories(shell::path_from_utf8(folder), ec);
  return folder;
}

std::pair<std::string, std::string> download_notification(const std::string& title,
                                                          const std::optional<std::string>& path,
                                                          bool success,
                                                          const shell::Language& lang) {
  // TRANSLATORS: stands for the name of a downloaded file that cannot be shown.
  std::string file = lang.tr("file");
  if (path) {
    if (auto last = last_path_component(*path); last && shell::is_valid_utf8(*last))
      file = shown_file_name(*last);
  }
  // TRANSLATORS: %s is the product's name. "Downloads" is the user's Downloads folder.
  if (success)
    return {shell::format(lang.tr("%s download complete"), {title}),
            shell::format(lang.tr("%s saved to Downloads"), {file})};
  return {shell::format(lang.tr("%s download failed"), {title}),
          shell::format(lang.tr("Could not download %s"), {file})};
}

bool lies_directly_in(const std::string& path, const std::string& folder) {
  auto parts = [](const std::string& p) -> std::optional<std::vector<std::string>> {
    if (p.empty() || p.front() != '/') return std::nullopt;
    std::vector<std::string> out;
    for (const auto& part : shell::path_from_utf8(p)) {
      const std::string s = shell::utf8_of(part);
      if (s == "..") return std::nullopt;
      if (s.empty() || s == "." || s == "/") continue;
      out.push_back(s);
    }
    return out;
  };
  auto file = parts(path);
  auto dir = parts(folder);
  if (!file || !dir || file->size() != dir->size() + 1) return false;
  return std::equal(dir->begin(), dir->end(), file->begin());
}

namespace {

// The first bytes of a saved file, or nothing when it is no regular file or cannot be read.
std::optional<std::string> file_head(const std::string& path) {
  std::error_code ec;
  const fs::path p = shell::path_from_utf8(path);
  // The file the engine saved; anything else (a link put in its place, a folder) is not read.
  if (!fs::is_regular_file(fs::symlink_status(p, ec))) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string head(kFileHeadSize, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  if (in.bad()) return std::nullopt;
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

bool saved_file_opens_as_document(const std::string& path) {
  auto head = file_head(path);
  auto name = last_path_component(path);
  return head && name && opens_as_document(*name, *head);
}

}  // namespace

void announce_download_result(shell::App& app, const std::string& title,
                              const std::optional<std::string>& path, bool success,
                              const std::string& downloads_folder) {
  const shell::Language& lang = app.config().language;
  auto [summary, body] = download_notification(title, path, success, lang);
  shell::NotificationSpec spec{std::move(summary), std::move(body), {}, {}};
  // Only a file this program saved, directly in the Downloads folder, is ever opened or shown;
  // the page has no say in the path. Open is for documents alone, as the file's own content
  // and name tell: a program, script, launcher or installer the page sent is only shown.
  if (success && path && lies_directly_in(*path, downloads_folder)) {
    if (saved_file_opens_as_document(*path)) spec.actions.push_back({kOpenAction, lang.tr("Open")});
    spec.actions.push_back({kShowInFolderAction, lang.tr("Show in Folder")});
    spec.on_action = [&app, file = *path](const std::string& action) {
      shell::Status s;
      if (action == kOpenAction) {
        // Read again: the file may have changed since the notification went up.
        if (!saved_file_opens_as_document(file)) {
          s = shell::err("not a document; shown in its folder only");
        } else {
          s = app.open_file(file);
        }
      } else if (action == kShowInFolderAction) {
        s = app.show_in_folder(file);
      }
      if (!s) shell::log_line("[downloads] " + action + ": " + s.error());
    };
  }
  (void)app.notify(std::move(spec));
}

std::string download_progress_tooltip(const std::vector<std::string>& names,
                                      std::optional<int> percent, const shell::Language& lang) {
  std::string text;
  if (names.size() == 1) {
    text = shell::format(lang.tr("Downloading %s"), {names.front()});
  } else {
    const std::string count = std::to_string(names.size());
    text = shell::format(lang.tr_n("Downloading %s file", "Downloading %s files", names.size()),
                         {count});
  }
  if (percent) text += " — " + std::to_string(*percent) + " %";
  return text;
}

bool ProgressThrottle::admit(std::optional<int> percent, std::chrono::steady_clock::time_point now,
                             bool force) {
  if (!force && shown_ && (*shown_ == percent || now - at_ < kGap)) return false;
  shown_ = percent;
  at_ = now;
  return true;
}

namespace {

// Destinations handed to downloads that have not ended yet: two downloads started before
// either file exists must not be given the same name. Touched on the event-loop thread only.
struct RunningDownloads {
  std::set<std::string> destinations;  // as reservation_key gives them
};

std::string reservation_key(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(shell::path_from_utf8(path), ec);
  return shell::utf8_of((ec ? shell::path_from_utf8(path) : abs).lexically_normal());
}

// The share received by each download under way (absent while its size is unknown), keyed by
// its destination, and what was last shown of it. Touched on the event-loop thread only.
struct DownloadProgress {
  std::map<std::string, std::optional<double>> running;
  ProgressThrottle throttle;
  bool shown = false;
};

std::string file_name_of(const std::string& path, const shell::Language& lang) {
  auto last = last_path_component(path);
  return last && shell::is_valid_utf8(*last) ? shown_file_name(*last) : lang.tr("file");
}

// Shows the progress of the downloads under way on the launcher's icon and in the tray's
// tooltip, or takes it away (the tooltip back to the title) when none is left.
void show_progress(shell::App& app, const std::string& title, DownloadProgress& p, bool force) {
  shell::TrayIcon* tray_icon = app.tray(tray::kTrayId);
  if (p.running.empty()) {
    p.throttle.reset();
    if (!p.shown) return;
    p.shown = false;
    (void)app.set_launcher_progress(std::nullopt);
    if (tray_icon) (void)tray_icon->set_tooltip(title);
    return;
  }
  double sum = 0;
  int known = 0;
  std::vector<std::string> names;
  for (const auto& [dest, fraction] : p.running) {
    names.push_back(file_name_of(dest, app.config().language));
    if (fraction) {
      sum += std::clamp(*fraction, 0.0, 1.0);
      ++known;
    }
  }
  std::optional<double> overall;
  std::optional<int> percent;
  if (known > 0) {
    overall = sum / known;
    percent = static_cast<int>(std::floor(*overall * 100.0 + 1e-9));
  }
  if (!p.throttle.admit(percent, app.clock().now(), force)) return;
  p.shown = true;
  (void)app.set_launcher_progress(overall);
  if (tray_icon)
    (void)tray_icon->set_tooltip(download_progress_tooltip(names, percent, app.config().language));
}

}  // namespace

void on_download(shell::App& app, const std::string& title, shell::WebView& /*view*/,
                 shell::DownloadEvent& event) {
  std::shared_ptr<RunningDownloads> running = app.state<RunningDownloads>();
  if (!running) {
    running = std::make_shared<RunningDownloads>();
    app.manage(running);
  }
  std::shared_ptr<DownloadProgress> progress = app.state<DownloadProgress>();
  if (!progress) {
    progress = std::make_shared<DownloadProgress>();
    app.manage(progress);
  }
  if (event.kind == shell::DownloadEvent::Kind::Progress) {
    if (!event.destination) return;
    // A download joining or leaving changes the text even within the same percent.
    const bool joined = !progress->running.contains(*event.destination);
    progress->running[*event.destination] = event.fraction;
    show_progress(app, title, *progress, joined);
    return;
  }
  if (event.kind == shell::DownloadEvent::Kind::Started) {
    // An absolute folder, so the destination is the reservation's own spelling.
    std::string dest =
        download_destination(event.destination.value_or(""), event.url,
                             reservation_key(downloads_folder(app)), running->destinations);
    running->destinations.insert(reservation_key(dest));
    event.destination = std::move(dest);
    return;
  }
  // The engine reports where the file went as an absolute path, also for a folder given
  // relative to the working folder: the reservation is released by the path both name.
  if (event.destination) {
    running->destinations.erase(reservation_key(*event.destination));
    if (progress->running.erase(*event.destination) != 0)
      show_progress(app, title, *progress, /*force=*/true);
  }
  announce_download_result(app, title, event.destination, event.success,
                           reservation_key(downloads_folder(app)));
}

}  // namespace webapp
