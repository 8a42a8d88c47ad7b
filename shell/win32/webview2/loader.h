// The engine's loader (WebView2Loader.dll, shipped beside the program), loaded by its full path
// at run time: the build needs no import library for it, and no other folder is searched.
#pragma once

#include <windows.h>

#include <string>

#include "base/result.h"
#include "shell/win32/webview2/com.h"
#include "shell/win32/webview2/sdk.h"

namespace shell::win32::webview2 {

inline constexpr wchar_t kLoaderFile[] = L"WebView2Loader.dll";

using CreateEnvironmentFn =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using BrowserVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

struct Loader {
  Module module;
  CreateEnvironmentFn create_environment = nullptr;
  BrowserVersionFn browser_version = nullptr;
};

// Loads the loader from the running program's folder and finds its two entry points.
Result<Loader> load_loader();

// The version of the engine's runtime installed on this machine, or why there is none.
Result<std::string> installed_runtime(const Loader& loader);

// What the user is told when the engine's runtime is missing (or its loader cannot be used):
// what is missing, and where to get it.
std::wstring missing_runtime_message(const std::string& product_name);
inline constexpr wchar_t kMissingRuntimeTitle[] = L"WebView2 Runtime required";

// The loader and a runtime to run it with, or an error that names what is missing. When
// something is missing the user has been told in a message box (no owner, waited for: the start
// ends after it) before this answers.
Result<Loader> require_runtime(const std::string& product_name);

}  // namespace shell::win32::webview2
