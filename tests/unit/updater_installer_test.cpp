/*
 * Checks how an updater recognises a downloaded package, builds the command lines that install it,
 * and accepts or refuses what the package, its signature comment and the package database say
 * about the version. Quoting is tested by round trip: the functions under test build a command
 * line, and the two small readers below take it apart again and must return the starting
 * arguments. The argument lists for that are shared by the generic Windows, NSIS and Windows
 * Installer tests. Zip handling runs against real archives, built with Python in a scratch folder,
 * so those tests need /usr/bin/python3. The other tests are mostly tables of input and exact
 * expected text, so a reworded error message has to be changed here too.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "integration/support/updater_tools.h"
#include "tray_base/updater/installer.h"

namespace {

using namespace tray::updater;
using namespace updater_test;

// The Windows rules for splitting a command line into arguments (as the C runtime does):
// blanks separate arguments outside quotes; 2n backslashes before a quote give n backslashes
// and the quote toggles quoting; 2n+1 give n and a literal quote; other backslashes are
// literal; inside quotes a doubled quote is a literal quote.
std::vector<std::string> parse_windows_command_line(const std::string& line) {
  // Each pass of the outer loop skips blanks and then reads one argument. An argument begins at
  // any character that is not a blank, so a bare pair of quotes still yields an empty argument.
  std::vector<std::string> args;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Leaving here, before anything is pushed, keeps trailing blanks from adding an empty argument
    // and makes an empty line give an empty list.
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    // A blank ends the argument only outside quotes; an unclosed quote therefore takes the rest of
    // the line.
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      if (line[i] == '\\') {
        // The whole run has to be counted first, because its meaning depends on whether a quote
        // follows it.
        std::size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          // For an odd run the quote is consumed here as text. For an even run it is left in
          // place, so the next pass handles it as a toggle.
          if (n % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
      } else if (line[i] == '"') {
        // The doubled quote must be tested before the toggle, or "q""x" would close and reopen the
        // quotes and lose the literal quote: it reads as q"x, with quoting still on after the
        // pair.
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    args.push_back(arg);
  }
  return args;
}

// The Windows Installer reads a property value PROP="…" with "" standing for one quote.
std::string msi_property_value(const std::string& arg, const std::string& name) {
  // The opening quote is part of the head, so the value starts right after it and the final
  // subtraction of 1 drops the closing quote. For LAUNCHAPPARGS="" the head is 15 of 16
  // characters, which leaves an empty value.
  const std::string head = name + "=\"";
  EXPECT_EQ(arg.substr(0, head.size()), head);
  EXPECT_EQ(arg.back(), '"');
  std::string inner = arg.substr(head.size(), arg.size() - head.size() - 1), out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    out += inner[i];
    if (inner[i] == '"') {
      // Inside the value quotes may stand only in pairs; the first of a pair is kept and the
      // second skipped, so ""a b"" becomes "a b". A lone quote would end the property early.
      EXPECT_TRUE(i + 1 < inner.size() && inner[i + 1] == '"') << "lone quote in " << arg;
      ++i;
    }
  }
  return out;
}

// Together the lists cover no arguments, blanks, a tab, an empty argument, quotes, trailing
// backslashes and name=value forms. A list added here is picked up by all three round-trip tests,
// except that the Windows Installer one passes over lists containing a backslash.
const std::vector<std::vector<std::string>> kArgLists = {
    {},
    {"--start-minimised"},
    {"plain", "with space", "tab\there", "/slash", ""},
    {"quote\"inside", "trailing\\", "back\\\\slash\\\"quote", "C:\\Program Files\\x\\"},
    {"--name=two words", "-k=\"q\"", "-x=plain", "x=y z"},
};

TEST(UpdaterInstaller, RecognisesPackagesByFirstBytes) {
  // A head built from a plain literal ends at its first zero byte, so the Exe case really holds
  // three bytes. The 0x7F literal is split because E is a hex digit and would otherwise be read as
  // part of the escape. An archive header alone does not make a Deb: the debian-binary member name
  // has to follow it.
  struct Case {
    std::string head;
    PackageKind kind;
  } cases[] = {
      {"MZ\x90\x00", PackageKind::Exe},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1rest", 12), PackageKind::Msi},
      {"PK\x03\x04", PackageKind::Zip},
      {"!<arch>\ndebian-binary   1", PackageKind::Deb},
      {"!<arch>\nother", PackageKind::Unknown},
      {"\x7F"
       "ELF",
       PackageKind::Unknown},
      {"M", PackageKind::Unknown},
      {"", PackageKind::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(recognise_package(bytes(c.head)), c.kind) << c.head;
  // What each build may run.
  EXPECT_EQ(package_extension(PackageKind::Deb, "linux"), "deb");
  // An empty extension means this system's build does not run that kind of package, however well
  // it was recognised.
  EXPECT_EQ(package_extension(PackageKind::Exe, "linux"), "");
  EXPECT_EQ(package_extension(PackageKind::Exe, "windows"), "exe");
  EXPECT_EQ(package_extension(PackageKind::Msi, "windows"), "msi");
  EXPECT_EQ(package_extension(PackageKind::Deb, "windows"), "");
}

TEST(UpdaterInstaller, WindowsQuotingReadsBackToTheSameArguments) {
  EXPECT_EQ(quote_windows_arg("--start-minimised"), "--start-minimised");
  EXPECT_EQ(quote_windows_arg("a b"), "\"a b\"");
  // A leading slash forces quotes even without a blank, and an empty argument needs them or it
  // would vanish from the line.
  EXPECT_EQ(quote_windows_arg("/x"), "\"/x\"");
  EXPECT_EQ(quote_windows_arg(""), "\"\"");
  // The backslash before the blank stays single, but the last one is doubled because the closing
  // quote follows it; left single, it would turn that quote into text.
  EXPECT_EQ(quote_windows_arg("a\\ b\\"), "\"a\\ b\\\\\"");
  EXPECT_EQ(quote_windows_arg("say \"hi\""), "\"say \\\"hi\\\"\"");
  for (const auto& list : kArgLists) {
    std::string line;
    // An empty argument is written as two quotes, so the line is empty only before the first
    // argument and the separator is never left out later.
    for (const auto& a : list) line += (line.empty() ? "" : " ") + quote_windows_arg(a);
    EXPECT_EQ(parse_windows_command_line(line), list) << line;
  }
}

TEST(UpdaterInstaller, NsisCommandLine) {
  auto cmd = nsis_command("C:\\T\\Zelvio Drive-2.1.0-installer.exe", "passive", {}, {});
  EXPECT_EQ(cmd.program, "C:\\T\\Zelvio Drive-2.1.0-installer.exe");
  // The /ARGS marker is present even when there is nothing to hand on, so the fixed switches of
  // this mode always number four.
  EXPECT_EQ(cmd.args, (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS"}));
  EXPECT_EQ(cmd.joined_args(), "/P /R /UPDATE /ARGS");

  cmd = nsis_command("i.exe", "passive", {"--start-minimised"}, {});
  EXPECT_EQ(cmd.joined_args(), "/P /R /UPDATE /ARGS --start-minimised");
  // The mode selects the leading switches: passive gives /P /R, quiet gives /S /R, and basicUi
  // gives neither. Extra installer arguments also land after /ARGS.
  EXPECT_EQ(nsis_command("i.exe", "quiet", {}, {"/D=x"}).joined_args(), "/S /R /UPDATE /ARGS /D=x");
  EXPECT_EQ(nsis_command("i.exe", "basicUi", {"a b"}, {}).joined_args(), "/UPDATE /ARGS \"a b\"");

  // Whatever the process was started with comes back unchanged after "/ARGS".
  for (const auto& list : kArgLists) {
    auto parsed =
        parse_windows_command_line(nsis_command("i.exe", "passive", list, {}).joined_args());
    // Stops the test before begin() + 4 can step past the end, which would be undefined behaviour.
    // The four skipped entries are /P, /R, /UPDATE and /ARGS.
    ASSERT_GE(parsed.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(parsed.begin() + 4, parsed.end()), list);
  }
}

TEST(UpdaterInstaller, WindowsInstallerCommandLine) {
  auto cmd = msi_command("C:\\T\\Zelvio Drive-2.1.0-installer.msi", "passive",
                         {"--start-minimised"}, {}, std::string("C:\\Windows"));
  EXPECT_EQ(cmd.program, "C:\\Windows\\System32\\msiexec.exe");
  // The package path is quoted here because it contains a blank; the bare p.msi below is not. The
  // quotes are already part of the list elements, not added on joining.
  EXPECT_EQ(cmd.args, (std::vector<std::string>{"/i", "\"C:\\T\\Zelvio Drive-2.1.0-installer.msi\"",
                                                "/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
                                                "LAUNCHAPPARGS=\"--start-minimised\""}));
  // Extra properties go before the two fixed ones, so LAUNCHAPPARGS stays last; the loop below
  // relies on that when it takes args.back(). Without launch arguments the property is still
  // written, with an empty value.
  EXPECT_EQ(msi_command("p.msi", "quiet", {}, {"A=1"}, std::nullopt).joined_args(),
            "/i p.msi /quiet /promptrestart A=1 AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
  EXPECT_EQ(msi_command("p.msi", "basicUi", {}, {}, std::nullopt).program,
            "C:\\Windows\\System32\\msiexec.exe");
  // Index 2 is the user-interface switch, after /i and the package path.
  EXPECT_EQ(msi_command("p.msi", "basicUi", {}, {}, std::nullopt).args[2], "/qb+");

  // The property rules: blank, tab or quote -> quotes doubled twice, enclosed in doubled quotes;
  // "-name=value" keeps "-name=" bare.
  EXPECT_EQ(quote_msi_property_arg("plain"), "plain");
  EXPECT_EQ(quote_msi_property_arg("a b"), "\"\"a b\"\"");
  // Traced through both readers: ""q""""x"" is halved by the Installer to "q""x", which the
  // Windows rules then read as q"x.
  EXPECT_EQ(quote_msi_property_arg("q\"x"), "\"\"q\"\"\"\"x\"\"");
  EXPECT_EQ(quote_msi_property_arg("--name=two words"), "--name=\"\"two words\"\"");
  // Only a name that starts with a dash is left outside the quotes, so here the whole argument is
  // enclosed.
  EXPECT_EQ(quote_msi_property_arg("x=y z"), "\"\"x=y z\"\"");

  // The Installer unquotes the property; the application then splits it by the Windows rules
  // and gets its arguments back.
  for (const auto& list : kArgLists) {
    bool plain_backslashes = true;
    for (const auto& a : list)
      if (a.find('\\') != std::string::npos) plain_backslashes = false;
    // In the shared table this skips just the fourth list; the other four still make the full
    // round trip.
    if (!plain_backslashes) continue;  // backslashes are passed as they are, by these rules
    auto c = msi_command("p.msi", "passive", list, {}, std::nullopt);
    auto value = msi_property_value(c.args.back(), "LAUNCHAPPARGS");
    EXPECT_EQ(parse_windows_command_line(value), list) << value;
  }
}

TEST(UpdaterInstaller, DebianPackageCommands) {
  // Programs by absolute path; dpkg refuses to go back to an older version.
  auto cmd = deb_command("/tmp/Zelvio Drive-2.1.0-updater-ab12/Zelvio Drive-2.1.0-installer.deb");
  EXPECT_EQ(cmd.program, "/usr/bin/pkexec");
  // The path stays a single list element without quotes although it contains blanks. The program
  // that pkexec is to run comes first, followed by that program's own options.
  EXPECT_EQ(cmd.args,
            (std::vector<std::string>{
                "/usr/bin/dpkg", "--refuse-downgrade", "-i",
                "/tmp/Zelvio Drive-2.1.0-updater-ab12/Zelvio Drive-2.1.0-installer.deb"}));
  // A file name starting with a dash gets ./ in front, since dpkg would otherwise read it as
  // options.
  EXPECT_EQ(deb_command("-rf.deb").args[3], "./-rf.deb");
  auto fields = deb_fields_command("/tmp/p.deb");
  EXPECT_EQ(fields.program, "/usr/bin/dpkg-deb");
  // The two fields asked for are the ones check_package_fields needs, in the "Name: value" form
  // that its test feeds it.
  EXPECT_EQ(fields.args, (std::vector<std::string>{"-f", "/tmp/p.deb", "Package", "Version"}));
  EXPECT_EQ(deb_fields_command("-x.deb").args[1], "./-x.deb");
}

TEST(UpdaterInstaller, MsiexecComesFromSystemRoot) {
  // A trailing backslash on the root must not be doubled, and an empty root counts as unset:
  // joined as it is, it would give \System32, which depends on the current drive.
  struct Case {
    std::optional<std::string> system_root;
    std::string path;
  } cases[] = {
      {std::string("C:\\Windows"), "C:\\Windows\\System32\\msiexec.exe"},
      {std::string("D:\\WinNT\\"), "D:\\WinNT\\System32\\msiexec.exe"},
      // Never a bare name that the search path (the installer's own folder first) resolves.
      {std::nullopt, "C:\\Windows\\System32\\msiexec.exe"},
      {std::string(""), "C:\\Windows\\System32\\msiexec.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(msiexec_path(c.system_root), c.path);
}

TEST(UpdaterInstaller, PackageFieldsMustNameThisPackageAndTheOfferedVersion) {
  // Versions are compared as exact text, so 2.0.7-1 does not pass for 2.0.7. The escape byte must
  // come out as the visible text \x1b, so that a package name cannot send control sequences to the
  // terminal or log showing the error.
  struct Case {
    const char* name;
    std::string fields;
    std::string error;  // empty: accepted
  } cases[] = {
      {"matching", "Package: zelvio-drive\nVersion: 2.0.7\n", ""},
      {"an older genuine package", "Package: zelvio-drive\nVersion: 2.0.5\n",
       "the downloaded package holds version 2.0.5, not the offered version 2.0.7"},
      {"a Debian revision is another version", "Package: zelvio-drive\nVersion: 2.0.7-1\n",
       "the downloaded package holds version 2.0.7-1, not the offered version 2.0.7"},
      {"another package", "Package: other-tool\nVersion: 2.0.7\n",
       "the downloaded package is `other-tool`, not `zelvio-drive`"},
      {"control characters escaped", "Package: evil\x1b[2J\nVersion: 2.0.7\n",
       "the downloaded package is `evil\\x1b[2J`, not `zelvio-drive`"},
      {"no version", "Package: zelvio-drive\n",
       "the downloaded package does not name its package and version"},
      {"nothing", "", "the downloaded package does not name its package and version"},
  };
  for (const auto& c : cases) {
    auto s = check_package_fields(c.fields, kDebianPackageName, "2.0.7");
    if (c.error.empty()) {
      // The streamed message is evaluated only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(s.ok()) << c.name << ": " << s.error();
    } else {
      ASSERT_FALSE(s.ok()) << c.name;
      EXPECT_EQ(s.error(), c.error) << c.name;
    }
  }
}

TEST(UpdaterInstaller, TrustedCommentMustNameTheOfferedFileAndVersion) {
  const std::string file = "zelvio-drive_2.0.7_amd64.deb";
  // Fields are separated by tabs and may come in any order. The file is judged before the version:
  // the older release has both wrong, and the error speaks of the file. The timestamp is not
  // weighed, as a value of 1 is accepted.
  struct Case {
    const char* name;
    std::string comment;
    std::string error;  // empty: accepted
  } cases[] = {
      {"as the release recipe signs", "timestamp:1797206400\tfile:" + file + "\tversion:2.0.7", ""},
      {"fields in another order", "version:2.0.7\tfile:" + file + "\ttimestamp:1", ""},
      {"an older release offered again",
       "timestamp:1\tfile:zelvio-drive_2.0.5_amd64.deb\tversion:2.0.5",
       "the signature was made for the file zelvio-drive_2.0.5_amd64.deb, not for the offered " +
           file},
      {"same file name, other version", "timestamp:1\tfile:" + file + "\tversion:2.0.5",
       "the signature was made for version 2.0.5, not for the offered version 2.0.7"},
      {"no version", "timestamp:1\tfile:" + file,
       "the signature does not name the file and version it was made for"},
      {"the tool's default comment", "timestamp:1797206400\tfile:" + file,
       "the signature does not name the file and version it was made for"},
      {"a prefix is not the version", "timestamp:1\tfile:" + file + "\tversion:2.0.70",
       "the signature was made for version 2.0.70, not for the offered version 2.0.7"},
  };
  for (const auto& c : cases) {
    auto s = check_trusted_comment(c.comment, file, "2.0.7");
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << c.name << ": " << s.error();
    } else {
      ASSERT_FALSE(s.ok()) << c.name;
      EXPECT_EQ(s.error(), c.error) << c.name;
    }
  }
  // The offered file name is the address's last path segment.
  EXPECT_EQ(offered_file_name("https://h/r/v2.0.7/" + file), file);
  // The query and fragment are cut off before the name is taken.
  EXPECT_EQ(offered_file_name("https://h/r/" + file + "?x=1#f"), file);
  EXPECT_EQ(offered_file_name("https://h/r/zelvio%20drive_2.0.7.deb"), "zelvio drive_2.0.7.deb");
  // A malformed percent escape is kept as it stands instead of being an error.
  EXPECT_EQ(offered_file_name("https://h/r/bad%zz"), "bad%zz");
}

TEST(UpdaterInstaller, EntryNames) {
  // Two dots are refused only as a whole path segment, so a..b and ..a/b are ordinary names.
  for (const char* ok : {"setup.exe", "dir/setup.msi", "a/b/c.deb", "./x", "a..b", "..a/b"})
    EXPECT_TRUE(is_safe_entry_name(ok)) << ok;
  // Backslashes count as separators and a drive letter counts as absolute on every system, so the
  // answer does not depend on where the test runs. The empty name is refused too.
  for (const char* bad : {"", "../../evil.exe", "/etc/passwd", "\\evil.exe", "C:/evil.exe",
                          "c:evil.exe", "a/../../b", "a\\..\\..\\b", "..", "a/.."})
    EXPECT_FALSE(is_safe_entry_name(bad)) << bad;
}

TEST(UpdaterInstaller, PrivateFolders) {
  ScratchDir dir;
  auto a = make_private_dir(dir.path(), "Zelvio Drive-2.1.0-updater-");
  auto b = make_private_dir(dir.path(), "Zelvio Drive-2.1.0-updater-");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  // rfind with position 0 can match only at the start, which makes this a prefix test; the rest of
  // the name is what tells the two folders apart.
  EXPECT_EQ(std::filesystem::path(*a).filename().string().rfind("Zelvio Drive-2.1.0-updater-", 0),
            0u);
  struct stat st;
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  // The mask drops the file-type bits that stat puts in the same field. What remains must be
  // access for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The parent folder does not exist; the call must fail and not create the missing parents.
  auto missing = make_private_dir(dir / "no/such", "x-");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "failed to create temporary directory");
}

// Builds a zip archive with Python's zipfile from (entry name, content) pairs, keeping the
// names exactly as given (including ".." and absolute names).
std::vector<std::uint8_t> make_zip(
    const ScratchDir& dir, const std::string& name,
    const std::vector<std::pair<std::string, std::string>>& entries) {
  const std::string zip = dir / (name + ".zip");
  std::string args;
  // Single quotes carry names and contents through the shell unchanged, so neither may contain a
  // single quote. The Python text is enclosed the same way and therefore uses double quotes only.
  for (const auto& [entry, content] : entries) args += " '" + entry + "' '" + content + "'";
  const std::string cmd =
      "/usr/bin/python3 -c 'import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED)\n"
      "for n, c in zip(sys.argv[2::2], sys.argv[3::2]): z.writestr(zipfile.ZipInfo(n), c)\n"
      "z.close()' " +
      zip + args;
  // The ASSERT macros return without a value and cannot be used in a function that returns one, so
  // a failed run is only recorded here.
  EXPECT_EQ(run(cmd), 0) << cmd;
  return bytes(read_file(zip));
}

TEST(UpdaterInstaller, UnpacksTheFirstInstallerOfAZip) {
  ScratchDir dir;
  auto zip =
      make_zip(dir, "good", {{"readme.txt", "r"}, {"sub/app.DEB", "deb1"}, {"later.deb", "deb2"}});
  ASSERT_EQ(recognise_package(zip), PackageKind::Zip);
  const std::string out = dir / "out";
  std::filesystem::create_directory(out);
  auto r = unpack_installer(zip, out, {"deb"});
  ASSERT_TRUE(r.ok()) << r.error();
  // The first match in archive order wins, the extension is compared without regard to case, and
  // the entry keeps its subfolder and spelling. The readme checked below shows that other entries
  // are written as well.
  EXPECT_EQ(*r, out + "/sub/app.DEB");
  EXPECT_EQ(read_file(*r), "deb1");
  EXPECT_EQ(read_file(out + "/readme.txt"), "r");

  auto none = unpack_installer(make_zip(dir, "none", {{"readme.txt", "r"}}), dir / "out2", {"deb"});
  EXPECT_FALSE(none.ok());
}

TEST(UpdaterInstaller, RefusesZipEntriesOutsideTheFolder) {
  ScratchDir dir;
  // The folder lies two levels down, so both names, if followed, lead to evil.exe directly in the
  // scratch folder: the test can look for it there, and a failure leaves nothing outside.
  const std::string out = dir / "src/out";
  for (const auto& evil : {std::string("../../evil.exe"), std::string("ok/../../../evil.exe")}) {
    // Starts each round with an empty folder, because the emptiness check below would otherwise
    // see files from the round before.
    std::filesystem::remove_all(dir / "src");
    std::filesystem::create_directories(out);
    // A harmless first entry shows that nothing is written before every name is checked.
    auto zip = make_zip(dir, "evil", {{"first.exe", "x"}, {evil, "boom"}});
    auto r = unpack_installer(zip, out, {"exe", "msi"});
    ASSERT_FALSE(r.ok()) << evil;
    EXPECT_NE(r.error().find("unsafe entry name"), std::string::npos) << r.error();
    EXPECT_TRUE(std::filesystem::is_empty(out)) << evil;
    EXPECT_FALSE(std::filesystem::exists(dir / "src/evil.exe"));
    EXPECT_FALSE(std::filesystem::exists(dir / "evil.exe"));
  }
  // An absolute entry name.
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  auto r = unpack_installer(
      make_zip(dir, "abs", {{"first.exe", "x"}, {"/tmp/zelvio-evil.exe", "b"}}), out, {"exe"});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(std::filesystem::is_empty(out));
  EXPECT_FALSE(std::filesystem::exists("/tmp/zelvio-evil.exe"));
}

// Archives built to the limits: `folders` empty folder entries, then one "app.deb" per declared
// size, each holding five bytes but claiming that many unpacked bytes in its headers (the
// archive's own word, which is all an unpacker knows before it inflates).
std::vector<std::uint8_t> make_capped_zip(const ScratchDir& dir, const std::string& name,
                                          int folders, const std::vector<std::uint64_t>& claims) {
  const std::string script = dir / "capped.py";
  // Python first writes an honest archive, then overwrites the unpacked size in both places where
  // zip stores it: offset 22 of the local header and offset 24 of the central directory record.
  // The entry name begins at offset 30 or 46, and the inner loop uses it to step over headers of
  // other entries. The size is a four-byte field, so a claim must stay below 4 GiB.
  write_file(script, R"PY(import struct, sys, zipfile
out, folders, claims = sys.argv[1], int(sys.argv[2]), [int(c) for c in sys.argv[3:]]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(folders):
        z.writestr(zipfile.ZipInfo("d%d/" % i), b"")
    for i, _ in enumerate(claims):
        z.writestr(zipfile.ZipInfo("app%d.deb" % i), b"debs!")
data = bytearray(open(out, "rb").read())
for i, claim in enumerate(claims):
    name = b"app%d.deb" % i
    for sig, at in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
        pos = data.find(sig)
        while not data[pos + (30 if sig == b"PK\x03\x04" else 46):].startswith(name):
            pos = data.find(sig, pos + 4)
        data[pos + at:pos + at + 4] = struct.pack("<I", claim)
open(out, "wb").write(data)
)PY");
  const std::string zip = dir / (name + ".zip");
  std::string cmd = "/usr/bin/python3 " + script + " " + zip + " " + std::to_string(folders);
  for (auto c : claims) cmd += " " + std::to_string(c);
  EXPECT_EQ(run(cmd), 0) << cmd;
  return bytes(read_file(zip));
}

TEST(UpdaterInstaller, ZipCapsOnEntriesAndUnpackedSize) {
  constexpr std::uint64_t kGiB = 1ull << 30;
  // The folders count as entries: 9999 plus one package is exactly the allowed 10000. A claim of 5
  // is the true size. Two claims of 1.25 GiB each stay under the 2 GiB limit alone but add up to
  // 2.5 GiB, so the limit holds for the sum.
  struct Case {
    const char* name;
    int folders;
    std::vector<std::uint64_t> claims;
    const char* error;  // nullptr: unpacked
  } cases[] = {
      {"10000 entries", 9999, {5}, nullptr},
      {"10001 entries", 10000, {5}, "zip archive: too many entries"},
      {"one entry claiming 2 GiB and a byte",
       0,
       {2 * kGiB + 1},
       "zip archive: unpacked size is too large"},
      // Inflated only as far as the entry says it goes: one that holds more is refused.
      {"an entry holding more than it says", 0, {2}, "zip archive: unpacked size is too large"},
      {"two entries claiming 1.25 GiB each",
       0,
       {kGiB + kGiB / 4, kGiB + kGiB / 4},
       "zip archive: unpacked size is too large"},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    const std::string out = dir / "out";
    std::filesystem::remove_all(out);
    std::filesystem::create_directory(out);
    auto r = unpack_installer(make_capped_zip(dir, "capped", c.folders, c.claims), out, {"deb"});
    if (!c.error) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
      EXPECT_EQ(read_file(*r), "debs!") << c.name;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    // Covers the understated entry as well: its excess bytes must be noticed before any file
    // appears.
    EXPECT_TRUE(std::filesystem::is_empty(out)) << c.name;  // refused before anything is written
  }
}

}  // namespace

namespace {

// What dpkg-query printed for the installed package, held against the offered 2.1.0.
TEST(InstalledVersion, OnlyTheOfferedVersionInTheDatabaseIsAnInstall) {
  using tray::updater::check_installed_version;
  EXPECT_TRUE(check_installed_version("2.1.0", "2.1.0").ok());
  // A line end after the version is tolerated; apart from that the text must match exactly.
  EXPECT_TRUE(check_installed_version("2.1.0\n", "2.1.0").ok());
  // A newer version is refused just like an older one, and blank output means that the package is
  // not installed.
  const std::pair<const char*, const char*> refused[] = {
      {"2.2.0",
       "the package installer finished, but version 2.2.0 is installed, not the "
       "offered version 2.1.0"},
      {"2.0.6",
       "the package installer finished, but version 2.0.6 is installed, not the "
       "offered version 2.1.0"},
      {"2.1.0-1",
       "the package installer finished, but version 2.1.0-1 is installed, not the "
       "offered version 2.1.0"},
      {"", "the package installer finished, but the package is not installed"},
      {"\n", "the package installer finished, but the package is not installed"},
      {"2.1.0\x1b[2J",
       "the package installer finished, but version 2.1.0\\x1b[2J is "
       "installed, not the offered version 2.1.0"},
  };
  for (const auto& [printed, error] : refused) {
    auto s = check_installed_version(printed, "2.1.0");
    ASSERT_FALSE(s.ok()) << printed;
    EXPECT_EQ(s.error(), error) << printed;
  }
  const auto cmd = tray::updater::installed_version_command("zelvio-drive");
  EXPECT_EQ(cmd.program, "/usr/bin/dpkg-query");
  // ${Version} is a placeholder for dpkg-query itself. It is a plain list element here, and a
  // shell would replace it with a variable.
  EXPECT_EQ(cmd.args, (std::vector<std::string>{"-W", "--showformat=${Version}", "zelvio-drive"}));
}

}  // namespace
