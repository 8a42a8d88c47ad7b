// The engine's sandbox for its web processes: they run the remote service's code, so they see
// only what the engine exposes to them (its own runtime files, fonts, the display), never the
// rest of the user's files.
#pragma once

#include <optional>
#include <string>

// The engine's context, as its headers declare it (not needed to ask about the sandbox).
typedef struct _WebKitWebContext WebKitWebContext;  // NOLINT(modernize-use-using)

namespace shell::gtk {

// Why the sandbox cannot start on this machine (its programs missing, or no namespaces for
// them), or nothing when it can. Asked once per process; the answer is kept.
const std::optional<std::string>& sandbox_unavailable_reason();

// Turns the sandbox on for `context`, before any of its web processes starts. Where it cannot
// start, writes one line saying so and why to standard error (once per process) and leaves the
// web processes unconfined rather than failing every page.
void confine_web_processes(WebKitWebContext* context);

}  // namespace shell::gtk
