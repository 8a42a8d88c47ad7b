// Reading and writing whole files: the one place where user data reaches the disk.
//
// replace_file is the writer for files that must never be seen half-written (settings.json,
// cookies.json, the autostart entry): the new text goes into a temporary file beside the
// target, is flushed to disk and renamed over the target, then the folder is flushed, so a
// crash at any instant leaves the old file or the new one whole. create_new_file is its sibling
// for files that must not replace anything (the updater's downloads).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace shell {

// Replaces `path` (or creates it) with `bytes`. The new file gets `mode` (the process's umask
// still narrows it; the old file's mode is never carried over): 0600 for anything private to
// the user, such as the sign-in. Temporary files are named <temp_prefix><process id>.<n> in the
// target's folder (an empty prefix: the target's name followed by ".tmp."), with the first n
// from 1 up whose name is free: each is created exclusively and never through a symbolic link,
// so a name already taken, by a file or a planted link, is skipped rather than reused. On every
// failure the temporary file is removed and the old file is left as it was. Failure texts name
// the step: "write tmp: " (creating, writing or flushing the temporary file) or "rename: ",
// followed by the system's reason.
Status replace_file(const std::string& path, std::string_view bytes, unsigned mode,
                    std::string_view temp_prefix = {});

// Creates `path` as a new file holding `bytes`, flushed to disk. Never replaces, truncates or
// follows an existing name (a file or a link there is a failure). A file left partly written is
// removed. Failure text: the path, ": ", and the system's reason.
Status create_new_file(const std::string& path, std::string_view bytes, unsigned mode);

// Creates a new folder readable by the user alone, <parent>/<prefix><random>, and answers its
// path. The name is unpredictable and the folder is made in one step with its final access, so
// no one else can plant or open anything in it. An empty `parent`: the system's temporary folder.
Result<std::string> create_private_folder(const std::string& parent, const std::string& prefix);

// Creates the folder `path` (its parent must exist) with `mode` (private to the user when the
// group and others get nothing), or accepts a folder already there. A name that is a file, or
// a link or junction to anything, is a failure: nothing is ever written through a name someone
// else made. Failure text: the path, ": ", and the system's reason (or "not a folder").
Status make_folder(const std::string& path, unsigned mode);

// The failure texts of read_file's own refusals (see ReadOptions).
inline constexpr std::string_view kNotRegularFile = "not a regular file";
inline constexpr std::string_view kFileTooLarge = "file too large";

struct ReadOptions {
  // Larger files are refused without being read whole ("file too large"); 0: no cap.
  std::size_t max_size = 0;
  // Only a regular file is read: a FIFO, a device or a socket (also reached through a symbolic
  // link) is refused ("not a regular file") without blocking on it; a folder gives the
  // system's reason ("Is a directory").
  bool regular_only = false;
};

// The whole content of `path`; the failure text is the system's reason alone, or one of the
// texts above.
Result<std::string> read_file(const std::string& path, const ReadOptions& options = {});

// Removes the leftovers of writes that a crashed process never finished: the entries of
// `folder` named `<prefix><digits>.<digits>` (the temporary names replace_file gives with that
// prefix) that are regular files or links, never those of this process, whose writes may be
// under way. Best effort; answers how many were removed.
std::size_t remove_stale_temp_files(const std::string& folder, std::string_view prefix);

// Whether `name` is a temporary name replace_file gives with `prefix` ("<prefix><pid>.<n>")
// written by a process other than `own_pid`: the name rule of remove_stale_temp_files.
inline bool is_stale_temp_name(std::string_view name, std::string_view prefix,
                               std::string_view own_pid) {
  const auto all_digits = [](std::string_view v) {
    return !v.empty() && v.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!name.starts_with(prefix)) return false;
  const std::string_view rest = name.substr(prefix.size());
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view pid = rest.substr(0, dot);
  return all_digits(pid) && all_digits(rest.substr(dot + 1)) && pid != own_pid;
}

}  // namespace shell
