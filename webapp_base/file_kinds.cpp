#include "webapp_base/file_kinds.h"

#include <cstdint>

#include "base/text.h"

namespace webapp {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The name's extensions, lowered: "a.Tar.GZ" gives "gz" as the last and "tar" before it.
std::string_view last_extension(std::string_view lowered) {
  const std::size_t dot = lowered.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return lowered.substr(dot + 1);
}

// Extensions the desktop (or Wine, where it is installed) runs, installs or launches rather
// than shows, whatever the content.
bool is_program_extension(std::string_view ext) {
  static constexpr std::string_view kPrograms[] = {
      "desktop",    "exe", "msi",  "msp",      "msm",         "msix",       "msixbundle",  "appx",
      "appxbundle", "com", "scr",  "pif",      "bat",         "cmd",        "ps1",         "psm1",
      "vbs",        "vbe", "js",   "jse",      "wsf",         "wsh",        "hta",         "lnk",
      "url",        "reg", "cpl",  "inf",      "dll",         "sys",        "application", "sh",
      "bash",       "zsh", "csh",  "ksh",      "fish",        "run",        "bin",         "out",
      "elf",        "so",  "ko",   "appimage", "deb",         "udeb",       "rpm",         "jar",
      "jnlp",       "apk", "xpi",  "crx",      "flatpak",     "flatpakref", "flatpakrepo", "snap",
      "py",         "pl",  "rb",   "php",      "class",       "pyc",        "command",     "action",
      "workflow",   "pkg", "mpkg", "dmg",      "kdeinstaller"};
  for (std::string_view p : kPrograms)
    if (ext == p) return true;
  return false;
}

// Extensions of compound (OLE) files that are documents; an OLE file by any other name (an
// installer package is one) is not.
bool is_ole_document_extension(std::string_view ext) {
  return ext == "doc" || ext == "xls" || ext == "ppt" || ext == "msg" || ext == "pub" ||
         ext == "vsd";
}

// Whether a line of text (without its line break) opens a desktop entry's group.
bool is_desktop_group(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  return starts_with(line, "[Desktop ") && line.back() == ']';
}

// Text a desktop could act on: a "#!" line at the start (after a byte-order mark), or a desktop
// entry's group anywhere in what was read.
bool is_program_text(std::string_view head) {
  if (starts_with(head, "\xEF\xBB\xBF")) head.remove_prefix(3);
  if (starts_with(head, "#!")) return true;
  std::size_t start = 0;
  while (start <= head.size()) {
    std::size_t end = head.find('\n', start);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(start, end - start);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (is_desktop_group(line)) return true;
    start = end + 1;
  }
  return false;
}

// Text that shows as a document: no NUL and no control character but tab, line feed, form
// feed and carriage return (and the escape some text uses), and valid UTF-8 up to where the
// read may have cut a character.
bool is_plain_text(std::string_view head) {
  if (head.empty()) return true;
  for (unsigned char c : head) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1B) return false;
    if (c == 0x7F) return false;
  }
  // A character the read cut in two: drop up to three trailing bytes of an unfinished sequence.
  for (std::size_t cut = 0; cut < 4 && cut <= head.size(); ++cut) {
    if (shell::is_valid_utf8(head.substr(0, head.size() - cut))) return true;
    if (head.size() - cut == 0) break;
    const unsigned char last = static_cast<unsigned char>(head[head.size() - cut - 1]);
    if ((last & 0xC0) != 0x80 && last < 0xC0) return false;  // an ASCII byte ends it: no cut
  }
  return false;
}

// Content that is a program whatever its name.
bool is_program_content(std::string_view head) {
  static constexpr std::string_view kMagic[] = {
      "\x7F\x45LF",        // Linux executables and libraries, AppImages
      "MZ",                // Windows executables and installers (PE)
      "\xCA\xFE\xBA\xBE",  // Java classes, Mach-O universal
      "\xFE\xED\xFA\xCE",  // Mach-O
      "\xFE\xED\xFA\xCF",  //
      "\xCE\xFA\xED\xFE",  //
      "\xCF\xFA\xED\xFE",  //
      "!<arch>\n",         // ar: Debian packages
      "\xED\xAB\xEE\xDB",  // RPM packages
      "hsqs",              // squashfs: snaps
  };
  for (std::string_view m : kMagic)
    if (starts_with(head, m)) return true;
  return false;
}

// Content of a kind that shows as a document, known by its first bytes (ZIP and OLE files
// count only under a name that is theirs).
bool is_document_content(std::string_view head, std::string_view ext) {
  static constexpr std::string_view kMagic[] = {
      "%PDF-",               // PDF
      "\x89PNG\r\n\x1A\n",   // PNG
      "\xFF\xD8\xFF",        // JPEG
      "GIF87a",              // GIF
      "GIF89a",              //
      "BM",                  // BMP
      "ID3",                 // MP3 with a tag
      "OggS",                // Ogg audio and video
      "fLaC",                // FLAC
      "\x1A\x45\xDF\xA3",    // Matroska, WebM
      "\x1F\x8B",            // gzip
      "\xFD\x37zXZ",         // xz
      "BZh",                 // bzip2
      "7z\xBC\xAF\x27\x1C",  // 7-Zip
  };
  for (std::string_view m : kMagic)
    if (starts_with(head, m)) return true;
  // TIFF, both byte orders (the literals hold a NUL).
  if (starts_with(head, std::string_view("II*\0", 4)) ||
      starts_with(head, std::string_view("MM\0*", 4)))
    return true;
  if (head.size() >= 12 && starts_with(head, "RIFF") &&
      (head.substr(8, 4) == "WEBP" || head.substr(8, 4) == "WAVE" || head.substr(8, 4) == "AVI "))
    return true;
  if (head.size() >= 8 && head.substr(4, 4) == "ftyp") return true;  // MP4, QuickTime, HEIF
  if (starts_with(head, "\xFF\xFB") || starts_with(head, "\xFF\xF3") ||
      starts_with(head, "\xFF\xF2"))
    return true;  // MP3 without a tag
  if (starts_with(head, "\x50\x4B\x03\x04") || starts_with(head, "\x50\x4B\x05\x06"))
    return true;  // ZIP: office files, plain archives (a program's archive is told by name)
  if (starts_with(head, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return is_ole_document_extension(ext);
  return is_plain_text(head) && !is_program_text(head);
}

}  // namespace

bool opens_as_document(std::string_view name, std::string_view head) {
  head = head.substr(0, kFileHeadSize);
  const std::string lowered = shell::ascii_lower(name);
  const std::string_view ext = last_extension(lowered);
  if (is_program_extension(ext)) return false;
  if (is_program_content(head)) return false;
  return is_document_content(head, ext);
}

std::string shown_file_name(std::string_view name) {
  if (!shell::is_valid_utf8(name)) return "file";
  std::string out;
  out.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    const auto lead = static_cast<unsigned char>(name[i]);
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t cp = lead;
    if (len == 2) cp = lead & 0x1F;
    if (len == 3) cp = lead & 0x0F;
    if (len == 4) cp = lead & 0x07;
    for (std::size_t k = 1; k < len; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(name[i + k]) & 0x3F);
    const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    const bool separator = cp == 0x2028 || cp == 0x2029 || cp == 0x85;
    const bool direction = cp == 0x061C || cp == 0x200E || cp == 0x200F ||
                           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
    if (!control && !separator && !direction) out.append(name.substr(i, len));
    i += len;
  }
  return out.empty() ? std::string("file") : out;
}

}  // namespace webapp
