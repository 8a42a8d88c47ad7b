// The options the engine's environment is created with.
#pragma once

#include <string>

#include "shell/win32/webview2/com.h"
#include "shell/win32/webview2/sdk.h"

namespace shell::win32::webview2 {

// Options that register `scheme` ("zelvio") as the program's own: its addresses have a host,
// count as secure, and no document of another origin may request them.
ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(const std::wstring& scheme);

}  // namespace shell::win32::webview2
