// Loading the engine's loader and checking for its runtime.
#include "shell/win32/webview2/loader.h"

#include <filesystem>

#include "base/platform_windows.h"

namespace shell::win32::webview2 {

namespace {

// GetProcAddress answers a generic function pointer; the entry points' types are the SDK's.
template <class Fn>
Fn entry_point(HMODULE module, const char* name) {
  // The step through void* keeps compilers from warning about a cast between unrelated function
  // types. A missing export stays null, which load_loader checks for.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

// The entry points in the result are addresses inside the loaded module, so they may be called
// only while that module stays loaded.
Result<Loader> load_loader() {
  auto program = win::program_path();
  if (!program) return err("program path: " + program.error());
  auto wide = win::to_wide_path(*program);
  if (!wide) return err("program path: " + wide.error());
  const std::wstring path = (std::filesystem::path(*wide).parent_path() / kLoaderFile).wstring();
  // Only that file: LOAD_WITH_ALTERED_SEARCH_PATH makes its own dependencies be looked for
  // beside it first, never in the working folder.
  Loader loader;
  loader.module = Module(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!loader.module.get()) {
    // Read before the message is built, since the calls that build it may overwrite the thread's
    // last error.
    const DWORD code = GetLastError();
    return err(narrow(path.c_str()) + ": " + win::error_text(code));
  }
  loader.create_environment = entry_point<CreateEnvironmentFn>(
      loader.module.get(), "CreateCoreWebView2EnvironmentWithOptions");
  loader.browser_version = entry_point<BrowserVersionFn>(
      loader.module.get(), "GetAvailableCoreWebView2BrowserVersionString");
  if (!loader.create_environment || !loader.browser_version)
    return err(narrow(path.c_str()) + ": not the engine's loader (an entry point is missing)");
  return loader;
}

Result<std::string> installed_runtime(const Loader& loader) {
  CoString version;
  // The null folder asks for the runtime installed on the machine rather than a copy at a fixed
  // path.
  const HRESULT hr = loader.browser_version(nullptr, version.put());
  if (FAILED(hr)) return err(hresult_text(hr));
  // The loader answers success without a version when no runtime is found.
  if (!version.get() || !*version.get()) return err("no runtime found");
  return version.utf8();
}

std::wstring missing_runtime_message(const std::string& product_name) {
  auto product = win::to_wide(product_name);
  // A name that is empty or does not convert falls back to a generic subject, so the sentence
  // still reads properly.
  const std::wstring name = product && !product->empty() ? *product : L"This program";
  return name +
         L" needs the Microsoft Edge WebView2 Runtime to show its window, and the runtime is "
         L"not installed on this computer.\n\n"
         L"Get the Evergreen WebView2 Runtime from Microsoft: "
         L"https://developer.microsoft.com/microsoft-edge/webview2/\n\n"
         L"Install it, then start " +
         name + L" again.";
}

namespace {

std::wstring missing_loader_message(const std::string& product_name) {
  auto product = win::to_wide(product_name);
  const std::wstring name = product && !product->empty() ? *product : L"This program";
  return name +
         L" cannot start its web view: the file WebView2Loader.dll beside the program "
         L"is missing or damaged.\n\nInstall " +
         name + L" again.";
}

void tell_user(const std::wstring& text) {
  // The box has no owner window, so the topmost and foreground flags keep it from opening behind
  // other programs. The call blocks until the user dismisses it.
  MessageBoxW(nullptr, text.c_str(), kMissingRuntimeTitle,
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

}  // namespace

// The loader comes first because the runtime check calls one of its entry points. Either failure
// is shown to the user here and then returned with its technical cause, which the box leaves out.
Result<Loader> require_runtime(const std::string& product_name) {
  auto loader = load_loader();
  if (!loader) {
    tell_user(missing_loader_message(product_name));
    return err("WebView2 loader: " + loader.error());
  }
  auto version = installed_runtime(*loader);
  if (!version) {
    tell_user(missing_runtime_message(product_name));
    return err("the Microsoft Edge WebView2 Runtime is not installed: " + version.error());
  }
  return loader;
}

}  // namespace shell::win32::webview2
