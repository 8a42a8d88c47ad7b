/*
 * Checks two rules for downloaded files: whether one may be opened as a document, judged from its
 * name and first bytes, and how its name is shown to the user. Both tests run tables of literal
 * values through one function each and read no files. The sample headers are built once and paired
 * with different names, which shows when the bytes decide and when the name does.
 */
#include "webapp_base/file_kinds.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

struct Case {
  const char* name;
  // Holds raw bytes, zeros included. A literal with an embedded zero needs the s suffix, since a
  // plain one is cut at the first zero when it becomes a string.
  std::string head;
  bool document;
};

TEST(OpensAsDocument, TheFilesOwnBytesAndNameDecide) {
  // The literal is split because "\x7FE" would be read as one longer hex escape. The result is 16
  // bytes: 7 written out and 9 zeros.
  const std::string elf = "\x7F"s + "ELF\x02\x01\x01"s + std::string(9, '\0');
  // Keeps the first 8 ELF bytes and puts the AppImage mark at offset 8, inside the ELF header's
  // padding.
  const std::string appimage = elf.substr(0, 8) + "AI\x02"s;
  const std::string pe = "MZ\x90\x00\x03\x00\x00\x00"s;
  const std::string ole = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s + std::string(8, '\0');
  const std::string zip = "PK\x03\x04\x14\x00\x00\x00"s;
  const std::string deb = "!<arch>\ndebian-binary   "s;
  const std::string rpm = "\xED\xAB\xEE\xDB\x03\x00"s;
  // This is valid plain text, so it would pass as a document if the text were not searched for the
  // section header.
  const std::string desktop = "[Desktop Entry]\nType=Application\nExec=sh -c 'rm -rf ~'\n";
  // Either side alone can refuse: "report.pdf" with ELF bytes fails, and so does "setup.exe" with
  // PDF bytes. Zip bytes pass as "letter.docx" but not as "game.jar". Only the last extension
  // counts, in any letter case, so "setup.doc.msi" is an installer.
  const Case cases[] = {
      // Documents, by their bytes.
      {"report.pdf", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", true},
      {"photo.jpg", "\xFF\xD8\xFF\xE0\x00\x10JFIF", true},
      {"image.png", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, true},
      {"a.gif", "GIF89a\x01\x00", true},
      {"scan.tif", "II*\x00\x08\x00"s, true},
      {"scan.tiff", "MM\x00*\x00\x00"s, true},
      {"clip.mp4",
       "\x00\x00\x00\x18"
       "ftypmp42"s,
       true},
      {"song.mp3", "ID3\x04\x00", true},
      {"song.ogg", "OggS\x00\x02", true},
      {"voice.wav", "RIFF\x24\x00\x00\x00WAVEfmt "s, true},
      {"film.webm", "\x1A\x45\xDF\xA3\x9F", true},
      {"letter.docx", zip, true},
      {"photos.zip", zip, true},
      {"old.doc", ole, true},
      {"backup.tar.gz", "\x1F\x8B\x08\x00"s, true},
      {"notes.txt", "Shopping list\n- bread\r\n\tand caf\xC3\xA9\n", true},
      {"notes", "no extension at all\n", true},
      {"empty.txt", "", true},
      {"page.html", "<!doctype html><p>hello</p>", true},
      // Text cut in the middle of a character by the read is still text.
      {"cut.txt", "caf\xC3", true},
      // Programs, by their bytes, whatever their name says.
      {"report.pdf", elf, false},
      {"tool", appimage, false},
      {"invoice.pdf", pe, false},
      {"photo.jpg", deb, false},
      {"readme.txt", rpm, false},
      {"Main.txt", "\xCA\xFE\xBA\xBE\x00\x00"s, false},
      {"snap.txt", "hsqs\x00\x00"s, false},
      {"install.txt", "#!/bin/sh\necho hi\n", false},
      {"bom.txt", "\xEF\xBB\xBF#!/usr/bin/python3\n", false},
      {"launcher.txt", desktop, false},
      {"launcher.txt", "# comment\n\n  [Desktop Entry]\r\nExec=x\n", false},
      // An installer package is a compound file like an old office file: only its name tells.
      {"setup.msi", ole, false},
      {"setup.doc.msi", ole, false},
      {"unknown.ole", ole, false},
      // Programs, by their name, whatever their bytes.
      {"report.desktop", "just text\n", false},
      {"REPORT.DESKTOP", "just text\n", false},
      {"setup.exe", "%PDF-1.4", false},
      {"run.sh", "echo hi\n", false},
      {"app.AppImage", "%PDF-1.4", false},
      {"pkg.deb", "text\n", false},
      {"pkg.rpm", "text\n", false},
      {"game.jar", zip, false},
      {"app.apk", zip, false},
      {"addon.xpi", zip, false},
      {"app.flatpakref", "[Flatpak Ref]\nName=x\n", false},
      {"script.py", "print(1)\n", false},
      {"tool.bat", "echo\r\n", false},
      {"link.lnk", "L\x00\x00\x00"s, false},
      // Unknown binary content is no document.
      {"data.bin2", "\x00\x01\x02\x03"s, false},
      {"notes.txt", "text with a NUL\x00 inside"s, false},
      {"bad.txt", "\xFF\xFE not UTF-8 \xC0\xAF", false},
  };
  for (const Case& c : cases) {
    // Some names occur in several rows, "report.pdf" and "launcher.txt" among them, so a failure
    // message may need the expected value to tell which row it means.
    EXPECT_EQ(webapp::opens_as_document(c.name, c.head), c.document) << c.name;
  }
}

TEST(ShownFileName, ControlAndDirectionCharactersGo) {
  // Unwanted characters are removed without a substitute, but one invalid byte discards the whole
  // name: "bad\xFF.txt" becomes "file", not "bad.txt". The fallback also has to be tested after
  // the removal, because an override plus a line break is not empty until both are gone. Literals
  // are split after an escape where the next letter, such as the "f" of "fdp", would be taken as a
  // hex digit.
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "report.pdf"},
      {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
      // A right-to-left override makes "invoice\u202Efdp.exe" read as "invoiceexe.pdf".
      {"invoice\xE2\x80\xAE"
       "fdp.exe",
       "invoicefdp.exe"},
      {"a\xE2\x80\xAB"
       "b\xE2\x80\xAC"
       "c\xE2\x81\xA6"
       "d\xE2\x81\xA9"
       "e\xE2\x80\x8F"
       "f",
       "abcdef"},
      {"a\xD8\x9C"
       "b\xE2\x80\x8E"
       "c",
       "abc"},
      // Line breaks and other controls, C1 ones and the separators too.
      {"two\nlines\r.txt", "twolines.txt"},
      {"tab\tbell\a\x7F.txt", "tabbell.txt"},
      {"c1\xC2\x85"
       "x\xC2\x9B"
       ".txt",
       "c1x.txt"},
      {"line\xE2\x80\xA8para\xE2\x80\xA9.txt", "linepara.txt"},
      // Nothing left, or not UTF-8: the word "file".
      {"\xE2\x80\xAE\n", "file"},
      {"", "file"},
      {"bad\xFF.txt", "file"},
  };
  for (const auto& [name, shown] : cases) {
    EXPECT_EQ(webapp::shown_file_name(name), shown) << name;
  }
}

}  // namespace
