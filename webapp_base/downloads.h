// Downloads: every file the page downloads is saved straight into the user's Downloads folder
// under a name that collides with nothing there, and a desktop notification tells how it ended.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/platform.h"
#include "shell/shell.h"

namespace webapp {

// The last component of `path` cut at any of `separators` (the system's own by default, so on
// Windows "C:\\Users\\john.smith\\Downloads\\notes" gives "notes"), the way a path reader sees
// it: empty and "." components are skipped, and a path that ends in ".." (or has no component
// at all) has none.
std::optional<std::string_view> last_path_component(
    std::string_view path, std::string_view separators = shell::path_separators());

// The path to save a download to, inside `downloads_folder`.
//
// The name is the last component of `proposed` (the engine's suggestion), else the last segment
// of the address's path as written (percent-escapes kept), else "download". Names that could
// lead outside the folder ("." or "..", also when percent-decoded, or a path separator written
// as an escape) are cut down to their plain last part or skipped. When something already exists
// at the name, "stem (N).ext" is tried for N = 1, 2, ... until a free name turns up; numbering
// goes past 9999 rather than ever answering a taken name, because the engine deletes whatever
// it finds at a taken destination. Names in `reserved` (handed to downloads still running)
// count as taken as well. A leading "." is kept (".profile" taken gives ".profile (1)"): the
// folder is never the home folder itself (choose_downloads_folder), so such a name cannot
// become a start-up file.
std::string download_destination(std::string_view proposed, std::string_view address,
                                 const std::string& downloads_folder,
                                 const std::set<std::string>& reserved);
std::string download_destination(std::string_view proposed, std::string_view address,
                                 const std::string& downloads_folder);

// The Downloads folder from the desktop's Downloads user folder `known` (empty: none) and
// $HOME `home` (empty: unset): `known`, unless it is the home folder itself (desktops set it so
// when the user folders are switched off), where a page could write start-up files; then, and
// without `known`, $HOME/Downloads; with neither, ./Downloads. (`known` equal to the home
// folder implies $HOME is set, so `known` never needs a "Downloads" of its own.)
std::string choose_downloads_folder(std::string_view known, std::string_view home);

// The Downloads folder by choose_downloads_folder (a folder that is the home folder through a
// link also counts as the home folder). It is created with its parents; a failure to create it
// is ignored (the download then fails in the engine and says so).
std::string downloads_folder(shell::App& app);

// The notification title and body for a download that ended.
std::pair<std::string, std::string> download_notification(const std::string& title,
                                                          const std::optional<std::string>& path,
                                                          bool success,
                                                          const shell::Language& lang = {});

// Shows the notification for a download that ended; a failure to show it is ignored. A
// successful one offers "Open" and "Show in Folder" where the notification service shows
// actions; they act only on a file that lies directly in `downloads_folder`.
void announce_download_result(shell::App& app, const std::string& title,
                              const std::optional<std::string>& path, bool success,
                              const std::string& downloads_folder);

// The notification's action ids.
inline constexpr char kOpenAction[] = "open";
inline constexpr char kShowInFolderAction[] = "show-in-folder";

// Whether `path` names an entry directly inside `folder` (both absolute, compared component by
// component after removing "." and empty components; a ".." anywhere refuses).
bool lies_directly_in(const std::string& path, const std::string& folder);

// The tray's tooltip while downloads run: "Downloading report.pdf — 42 %" for one,
// "Downloading 3 files — 42 %" for several; without a known size the share is left out.
std::string download_progress_tooltip(const std::vector<std::string>& names,
                                      std::optional<int> percent, const shell::Language& lang = {});

// Keeps progress updates few: a change is shown when the whole percent (or its absence)
// differs from the last one shown and at least kGap has passed since then; the first always,
// and a forced one (a download joined or left) always.
class ProgressThrottle {
 public:
  static constexpr std::chrono::milliseconds kGap{250};
  bool admit(std::optional<int> percent, std::chrono::steady_clock::time_point now,
             bool force = false);
  void reset() { shown_.reset(); }

 private:
  std::optional<std::optional<int>> shown_;
  std::chrono::steady_clock::time_point at_{};
};

// The web view's download hook: a started download gets its destination, progress goes to the
// launcher's icon and the tray's tooltip (both cleared when the last download ends), an ended
// one is announced. Runs on the event-loop thread. No download is ever refused.
void on_download(shell::App& app, const std::string& title, shell::WebView& view,
                 shell::DownloadEvent& event);

}  // namespace webapp
