#!/usr/bin/env bash
# Makes po/zelvio-drive.pot, the template of the translation catalogues, from the texts the
# code marks (Language::tr, tr_n, tr_mark), the desktop entry and the AppStream metadata.
#   update_pot.sh [output.pot]     (default: po/zelvio-drive.pot)
# and brings every catalogue of po/LINGUAS up to it (msgmerge, no fuzzy matching: a changed
# text is untranslated until a translator has seen it; entries no longer used are dropped).
set -euo pipefail
cd "$(dirname "$0")/../.."
out=${1:-po/zelvio-drive.pot}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

git ls-files -- 'shell/*.cpp' 'tray_base/*.cpp' 'webapp_base/*.cpp' 'app/*.cpp' | sort >"$tmp/files"
common=(--from-code=UTF-8 --add-comments=TRANSLATORS: --no-wrap --sort-by-file
        --package-name=zelvio-drive --msgid-bugs-address=none --omit-header)
xgettext "${common[@]}" -L C++ --keyword= --keyword=tr --keyword=tr_n:1,2 --keyword=tr_mark \
  --files-from="$tmp/files" -o "$tmp/code.pot"
# The entry's Name is the product's name, the same in every language.
xgettext "${common[@]}" -L Desktop --keyword= --keyword=GenericName --keyword=Comment \
  --keyword=Keywords packaging/desktop-entry.desktop.in -o "$tmp/desktop.pot"
xgettext "${common[@]}" --its=/usr/share/gettext/its/metainfo.its packaging/metainfo.xml.in \
  -o "$tmp/metainfo.pot"
{
  cat <<'HEAD'
# The texts Zelvio Drive shows, in English. Made by tools/i18n/update_pot.sh; do not edit.
msgid ""
msgstr ""
"Project-Id-Version: zelvio-drive\n"
"MIME-Version: 1.0\n"
"Content-Type: text/plain; charset=UTF-8\n"
"Content-Transfer-Encoding: 8bit\n"
"Plural-Forms: nplurals=INTEGER; plural=EXPRESSION;\n"

HEAD
  msgcat --no-wrap --use-first "$tmp/code.pot" "$tmp/desktop.pot" "$tmp/metainfo.pot"
} >"$tmp/all.pot"
mv "$tmp/all.pot" "$out"
[ "$out" = po/zelvio-drive.pot ] || exit 0
while read -r lang; do
  msgmerge --quiet --update --no-fuzzy-matching --no-wrap --backup=none "po/$lang.po" "$out"
  msgattrib --no-obsolete --no-wrap -o "po/$lang.po" "po/$lang.po"
done <po/LINGUAS
