// What a downloaded file is, read from the file itself, and how its name may be shown. A page
// chooses both the bytes and the name of what it downloads; neither may make the program run
// something, or make the user read a name other than the file's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace webapp {

// How many bytes from the start of a file opens_as_document looks at.
inline constexpr std::size_t kFileHeadSize = 4096;

// Whether the system's default handler would open the file as a document (a viewer, a player,
// an editor, an archive manager) rather than run or install it. `head` is the start of the file
// (up to kFileHeadSize bytes), `name` its name. The content must be of a document kind known by
// its first bytes (PDF, images, audio and video, office files and plain archives, text) and
// neither the content nor the name may be of a program: executables (ELF, PE, Mach-O, Java
// classes), scripts (a "#!" line, or a script's extension), desktop launchers (a
// "[Desktop Entry]" group, or ".desktop"), installers and packages (.deb, .rpm, .msi, .jar,
// .apk, .AppImage, .flatpakref, ...). Anything not known is no document.
bool opens_as_document(std::string_view name, std::string_view head);

// A name as it may be shown to the user: valid UTF-8 with every control character (C0, DEL,
// C1), line and paragraph separator and text-direction control (the embeddings, overrides,
// isolates and marks) removed, so a name cannot break a line or read backwards. Not valid
// UTF-8, or nothing left: "file".
std::string shown_file_name(std::string_view name);

}  // namespace webapp
