// The desktop's services on Windows: message boxes, the system's handlers for addresses and
// files, the file's folder, progress on the taskbar button, notifications (balloons of the
// status area), the known folders and programs.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <thread>

#include "base/log.h"
#include "base/platform.h"
#include "shell/win32/internal.h"

namespace shell::win32 {

namespace {

// COM for the calling thread for as long as the call runs (a worker's thread has none).
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }

 private:
  HRESULT hr_;
};

// Hands `target` to the shell with its default verb. Only ever called after the admission rules
// (an address of an allowed scheme, or a file the program saved itself).
Status shell_open(const std::wstring& target, const char* what) {
  ComScope com;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = nullptr;
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return last_error(what);
  return {};
}

}  // namespace

void Win32App::message_box_impl(const std::string& title, const std::string& text) {
  // The box runs a message loop of its own until it is closed. On the event-loop thread that
  // loop would run the program's posted work and window messages nested inside it (and hold
  // whatever called): it gets a task of its own, which holds nothing of the application, so
  // the box is shown at once and the caller goes on. Unjoined: the clean-up before exit does
  // not wait for someone to close it (a box still open then makes the run end the process).
  Status started = tasks_.start_unjoined("message-box", [title = wide(title), text = wide(text)] {
    MessageBoxW(nullptr, text.c_str(), title.c_str(),
                MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
  });
  if (!started) log_line("[shell] message box: " + started.error());
}

Status Win32App::open_url_impl(const std::string& url) {
  auto w = win::to_wide(url);
  if (!w) return error_of(w);
  return shell_open(*w, "open the address");
}

Status Win32App::open_file_impl(const std::string& path) {
  auto w = win::to_wide_path(path);
  if (!w) return error_of(w);
  return shell_open(*w, "open the file");
}

Status Win32App::show_in_folder_impl(const std::string& path) {
  auto w = win::to_wide_path(path);
  if (!w) return error_of(w);
  ComScope com;
  PIDLIST_ABSOLUTE item = nullptr;
  if (SUCCEEDED(SHParseDisplayName(w->c_str(), nullptr, &item, 0, nullptr)) && item) {
    const HRESULT hr = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
    CoTaskMemFree(item);
    if (SUCCEEDED(hr)) return {};
  }
  // No file manager that selects: the folder itself is opened.
  const std::wstring folder = w->substr(0, w->find_last_of(L'\\'));
  return shell_open(folder, "open the folder");
}

Status Win32App::set_launcher_progress_impl(std::optional<double> fraction) {
  // The taskbar button of the main window; its interface lives on the loop's apartment.
  (void)post([this, fraction] {
    Window* main = window("main");
    if (!main) {
      auto all = windows();
      if (all.empty()) return;
      main = all.front();
    }
    HWND hwnd = static_cast<Win32Window*>(main)->hwnd();
    ComPtr<ITaskbarList3> bar;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                reinterpret_cast<void**>(bar.put()))) ||
        FAILED(bar->HrInit()))
      return;
    if (!fraction) {
      bar->SetProgressState(hwnd, TBPF_NOPROGRESS);
      return;
    }
    const double f = std::clamp(*fraction, 0.0, 1.0);
    bar->SetProgressState(hwnd, TBPF_NORMAL);
    bar->SetProgressValue(hwnd, static_cast<ULONGLONG>(f * 1000.0), 1000);
  });
  return {};
}

Status Win32App::notify_impl(NotificationSpec spec) {
  // A balloon of the status area: from the program's first icon, else from an icon of its own
  // that only carries notifications.
  Win32Tray* from = nullptr;
  {
    std::lock_guard lock(trays_mutex_);
    if (!trays_.empty()) from = trays_.front().get();
  }
  if (!from) {
    if (!balloon_tray_) {
      TraySpec s;
      s.id = "notifications";
      s.tooltip = config_.product_name;
      balloon_tray_ = std::make_unique<Win32Tray>(*this, std::move(s), 0xFFFF);
      if (Status st = balloon_tray_->add(); !st) return st;
    }
    from = balloon_tray_.get();
  }
  return from->show_balloon(spec.title, spec.body);
}

bool Win32App::notification_actions_supported_impl() {
  // Balloons have no buttons.
  return false;
}

Result<std::string> Win32App::app_data_dir_impl() {
  auto roaming = win::roaming_app_data_folder();
  if (!roaming) return error_of(roaming);
  std::string dir = *roaming + "\\" + config_.identifier;
  if (Status s = make_private_folders(dir); !s) return error_of(s);
  return dir;
}

Result<std::string> Win32App::downloads_dir_impl() {
  return win::downloads_folder();
}

std::string Win32App::temp_dir_impl() {
  return win::temp_folder();
}

// ---------------------------------------------------------------- programs

Status Win32App::spawn_impl(const std::string& program, const std::vector<std::string>& args) {
  return win::start_program(program, args);
}

Result<ProgramExit> Win32App::run_program_impl(const std::string& program,
                                               const std::vector<std::string>& args,
                                               const ProgramLimits& limits) {
  auto app_name = win::to_wide_path(program);
  if (!app_name) return error_of(app_name);
  std::string line = "\"" + program + "\"";
  for (const auto& a : args) line += " " + a;
  auto wline = win::to_wide(line);
  if (!wline) return error_of(wline);

  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = sizeof(inherit);
  inherit.bInheritHandle = TRUE;
  win::Handle read_end{nullptr}, write_end{nullptr};
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  if (limits.capture_output) {
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &inherit, 0)) return last_error(program + ": output pipe");
    read_end.reset(r);
    write_end.reset(w);
    SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = w;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app_name->c_str(), wline->data(), nullptr, nullptr,
                      limits.capture_output ? TRUE : FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                      &pi))
    return last_error(program);
  win::Handle process(pi.hProcess);
  win::Handle thread(pi.hThread);
  write_end.reset(nullptr);

  std::string output;
  std::thread reader;
  if (limits.capture_output) {
    reader = std::thread([&output, r = read_end.get()] {
      char buf[4096];
      DWORD n = 0;
      while (ReadFile(r, buf, sizeof(buf), &n, nullptr) && n > 0) {
        const std::size_t room = kMaxProgramOutput - std::min(output.size(), kMaxProgramOutput);
        output.append(buf, std::min<std::size_t>(n, room));
      }
    });
  }
  const auto until = std::chrono::steady_clock::now() + limits.bound;
  std::optional<std::string> failure;
  for (;;) {
    if (WaitForSingleObject(process.get(), 50) == WAIT_OBJECT_0) break;
    if (limits.stop.stop_requested()) {
      failure = program + ": the wait was stopped";
      break;
    }
    if (std::chrono::steady_clock::now() >= until) {
      failure =
          program + " did not finish within " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limits.bound).count()) +
          " s";
      break;
    }
  }
  if (failure) TerminateProcess(process.get(), 1);
  if (reader.joinable()) {
    // The pipe's other end may live on in a grandchild: the read is ended from here.
    if (failure) CancelIoEx(read_end.get(), nullptr);
    reader.join();
  }
  if (failure) return err(*failure);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  return ProgramExit{static_cast<int>(code), std::move(output)};
}

}  // namespace shell::win32
