/*
 * Turns toolkit and system values into the backend's own terms: key presses, load failures,
 * language lists, command lines and launch messages. The functions here keep no state between
 * calls, so each result depends on the arguments alone and no order of calls is needed. Two of
 * them build on each other: the autostart entry takes its command from the quoting function. The
 * launch message writer and parser are a pair and must change together, since the parser accepts
 * just the layout the writer produces.
 */
#include "shell/gtk/rules.h"

#include <gdk/gdk.h>
#include <gdk/gdkkeysyms.h>
#include <gio/gio.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include "base/i18n.h"
#include "base/text.h"
#include "shell/gtk/glib_ptr.h"

namespace shell::gtk {

KeyPress key_press_for(unsigned keyval, KeyModifiers modifiers) {
  KeyPress key;
  key.modifiers = modifiers;
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) {
    // GDK numbers the function keys consecutively, so the distance from F1 gives the number: F5 is
    // 4 past F1 and yields 5. The early return leaves the character and keypad fields at their
    // defaults.
    key.function_key = static_cast<int>(keyval - GDK_KEY_F1) + 1;
    return key;
  }
  // The keypad's keys from Space to 9, and its "=" (with Num Lock off its digits are the
  // movement keys, which type nothing).
  key.keypad = (keyval >= GDK_KEY_KP_Space && keyval <= GDK_KEY_KP_9) || keyval == GDK_KEY_KP_Equal;
  // Lowering first makes a letter the same with or without Shift or Caps Lock; Shift is known from
  // the modifiers alone. A key that types nothing gives 0.
  key.character = gdk_keyval_to_unicode(gdk_keyval_to_lower(keyval));
  return key;
}

// Error codes repeat across domains, so the domain is matched before the code is looked at.
LoadFailure describe_load_failure(std::string_view domain, int code) {
  using Kind = LoadFailure::Kind;
  auto unreachable = [](const char* words) { return LoadFailure{Kind::Unreachable, {}, words}; };
  // The reasons are the English texts; the error page shows them in the user's language.
  constexpr int kNetworkCancelled = 302;  // WEBKIT_NETWORK_ERROR_CANCELLED
  if (domain == "WebKitPolicyError") {
    // A download, a navigation the program turned down, a newer decision: not a failure the
    // user needs to see.
    return {Kind::Cancelled, {}, {}};
  }
  if (domain == "WebKitNetworkError" && code == kNetworkCancelled) return {Kind::Cancelled, {}, {}};
  if (domain == "g-tls-error-quark") {
    return {Kind::NotSecure,
            {},
            tr_mark("The connection is not secure: the server's certificate could not be "
                    "verified.")};
  }
  if (domain == "g-resolver-error-quark") {
    return unreachable(tr_mark(
        "The server's name could not be found. Check that this computer is connected to the "
        "internet."));
  }
  if (domain == "g-io-error-quark") {
    switch (code) {
      case G_IO_ERROR_CANCELLED:
        return {Kind::Cancelled, {}, {}};
      case G_IO_ERROR_CONNECTION_REFUSED:
        return unreachable(tr_mark("The server refused the connection. The service may be down."));
      case G_IO_ERROR_TIMED_OUT:
        return unreachable(tr_mark("The server took too long to answer."));
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_UNREACHABLE:
        return unreachable(
            tr_mark("The network cannot be reached. Check that this computer is connected to the "
                    "internet."));
      case G_IO_ERROR_CONNECTION_CLOSED:
        return unreachable(tr_mark("The connection was closed before the page arrived."));
      default:
        break;
    }
  }
  // Reached by unknown domains and by I/O codes that the switch leaves to its default.
  return unreachable(tr_mark("The connection to the service failed."));
}

// A user setting that is present wins whatever its value, even an empty one; just a null pointer
// counts as unset.
bool prefer_cpu_rendering(bool has_render_node, const char* user_setting) {
  return !has_render_node && user_setting == nullptr;
}

// Cuts encoding and variant, then drops repeats while keeping the order of preference:
// "de_DE.UTF-8", "de_DE", "de", "C" become "de_DE", "de".
std::vector<std::string> spelling_languages(const std::vector<std::string>& language_names) {
  std::vector<std::string> out;
  for (const std::string& name : language_names) {
    std::string code = name.substr(0, name.find_first_of(".@"));
    if (code.empty() || code == "C" || code == "POSIX") continue;
    if (std::find(out.begin(), out.end(), code) == out.end()) out.push_back(code);
  }
  return out;
}

// Quotes each word, so spaces stay inside it and an empty argument survives as "". The argument
// 5%$ is written as "5%%\$".
std::string desktop_exec_line(const std::string& program, const std::vector<std::string>& args) {
  std::string out;
  auto add = [&](const std::string& word) {
    if (!out.empty()) out += ' ';
    out += '"';
    for (char c : word) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
      if (c == '%') out += '%';  // "%" starts a field code; "%%" is a literal one
      out += c;
    }
    out += '"';
  };
  add(program);
  for (const auto& a : args) add(a);
  return out;
}

// Ends each field with a NUL, the last one too: folder /tmp and argument -x give "launch", "/tmp"
// and "-x", 15 bytes in all. A field must not contain a NUL itself, or it would be read back as
// two.
std::string launch_message(const Launch& launch) {
  std::string out = "launch";
  out += '\0';
  out += launch.cwd;
  out += '\0';
  for (const auto& a : launch.args) {
    out += a;
    out += '\0';
  }
  return out;
}

std::optional<Launch> parse_launch_message(std::string_view message) {
  // The emptiness test must come before back(), which is undefined on an empty view. Requiring a
  // final NUL refuses a message cut off inside a field.
  if (message.size() > kMaxLaunchMessage || message.empty() || message.back() != '\0')
    return std::nullopt;
  std::vector<std::string> fields;
  std::size_t start = 0;
  // Two NULs in a row yield an empty field, so empty arguments keep their place.
  for (std::size_t end = message.find('\0'); end != std::string_view::npos;
       start = end + 1, end = message.find('\0', start)) {
    fields.emplace_back(message.substr(start, end - start));
  }
  // Two fields are the minimum, a launch without arguments; this also keeps begin() + 2 below
  // within range.
  if (fields.size() < 2 || fields[0] != "launch") return std::nullopt;
  Launch launch;
  launch.cwd = std::move(fields[1]);
  launch.args.assign(std::make_move_iterator(fields.begin() + 2),
                     std::make_move_iterator(fields.end()));
  return launch;
}

std::string autostart_entry_text(const std::string& product_name, const std::string& identifier,
                                 const std::string& program, const std::vector<std::string>& args) {
  GKeyFilePtr kf(g_key_file_new());
  const char* g = "Desktop Entry";
  g_key_file_set_string(kf.get(), g, "Type", "Application");
  g_key_file_set_string(kf.get(), g, "Version", "1.0");
  g_key_file_set_string(kf.get(), g, "Name", product_name.c_str());
  g_key_file_set_string(kf.get(), g, "Comment", ("Start " + product_name + " at login").c_str());
  // The key-file layer doubles the backslashes of the quoting, as the format wants.
  g_key_file_set_string(kf.get(), g, "Exec", desktop_exec_line(program, args).c_str());
  g_key_file_set_string(kf.get(), g, "Icon", identifier.c_str());
  g_key_file_set_boolean(kf.get(), g, "Terminal", FALSE);
  g_key_file_set_boolean(kf.get(), g, "Hidden", FALSE);
  g_key_file_set_boolean(kf.get(), g, "X-GNOME-Autostart-enabled", TRUE);
  GChars data(g_key_file_to_data(kf.get(), nullptr, nullptr));
  return data ? data.get() : "";
}

}  // namespace shell::gtk
