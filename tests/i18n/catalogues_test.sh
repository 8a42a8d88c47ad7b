#!/usr/bin/env bash
# The translation catalogues: each language of po/LINGUAS has a catalogue that msgfmt --check
# accepts, complete (every text of the template translated, nothing fuzzy), its placeholders the
# English text's; the template holds exactly the texts the code marks; the built desktop entry
# and AppStream metadata carry every language.
#   catalogues_test.sh <build folder>
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?build folder}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }
# Whether a line of file $2 starts with the text $1 and goes on (keys hold brackets).
has_key() { awk -v k="$1" 'index($0, k) == 1 && length($0) > length(k) { f = 1 } END { exit !f }' "$2"; }

pot="$src/po/zelvio-drive.pot"
texts=$(msgattrib --no-obsolete "$pot" 2>/dev/null | grep -c '^msgid ' || true)
texts=$((texts - 1))  # the header
[ "$texts" -gt 40 ] || fail "the template holds only $texts texts"

# --- the template is the code's: made again, it holds the same texts
bash "$src/tools/i18n/update_pot.sh" "$tmp/fresh.pot"
norm() { msgcat --no-location --no-wrap --sort-output "$1" | grep -v '^#'; }
if ! diff <(norm "$pot") <(norm "$tmp/fresh.pot") >"$tmp/pot.diff"; then
  fail "po/zelvio-drive.pot is not what tools/i18n/update_pot.sh makes:"
  cat "$tmp/pot.diff" >&2
fi

mapfile -t langs <"$src/po/LINGUAS"
[ "${#langs[@]}" -eq 10 ] || fail "po/LINGUAS names ${#langs[@]} languages"
for lang in "${langs[@]}"; do
  po="$src/po/$lang.po"
  [ -f "$po" ] || { fail "no po/$lang.po"; continue; }
  # --check: the header, the plural forms and every c-format entry's directives.
  if ! stats=$(LC_ALL=C msgfmt --check --statistics -o /dev/null "$po" 2>&1); then
    fail "$lang: msgfmt --check: $stats"
    continue
  fi
  [ "$stats" = "$texts translated messages." ] || fail "$lang: $stats (the template has $texts)"
  # Every text of the template is there (msgcmp), none left over.
  msgcmp "$po" "$pot" 2>"$tmp/cmp" || fail "$lang: $(cat "$tmp/cmp")"
  grep -q "^\"Language: $lang\\\\n\"" "$po" || fail "$lang: no Language header"
done

# --- placeholders: the same values in every translation as in the English text
python3 - "$src/po" "${langs[@]}" <<'PY' || fail "placeholders"
import re, sys
sys.path.insert(0, sys.argv[1] + '/../tools/i18n')
from po_to_cpp import read_po
def values(text):
    # %s takes the next value, %N$s the Nth; "%%" is no value.
    text = text.replace('%%', '')
    plain = re.findall(r'%s', text)
    numbered = sorted(int(n) for n in re.findall(r'%(\d+)\$s', text))
    if plain and numbered:
        return None
    return len(plain) if plain or not numbered else (numbered == list(range(1, len(numbered) + 1)) and len(numbered))
bad = 0
for lang in sys.argv[2:]:
    for e in read_po(f'{sys.argv[1]}/{lang}.po'):
        if not e['msgid']:
            continue
        want = values(e['msgid'])
        for i, form in e['msgstr'].items():
            english = e['msgid'] if i == 0 or not e.get('msgid_plural') else e['msgid_plural']
            if values(form) != values(english) or values(form) is None:
                print(f'{lang}: {english!r} -> {form!r}', file=sys.stderr)
                bad += 1
sys.exit(1 if bad else 0)
PY

# --- the desktop entry and the AppStream metadata as built: every language merged in
desktop=$(ls "$build"/desktop/*.desktop)
metainfo=$(ls "$build"/desktop/*.metainfo.xml)
desktop-file-validate "$desktop" || fail "desktop-file-validate"
for lang in "${langs[@]}"; do
  for key in "GenericName[$lang]=" "Comment[$lang]=" "Keywords[$lang]="; do
    has_key "$key" "$desktop" || fail "desktop entry: no $key"
  done
  has_key "Name[$lang]=" <(sed -n '/^\[Desktop Action Quit\]/,$p' "$desktop") ||
    fail "desktop entry: the Quit action has no Name[$lang]"
  grep -q "<summary xml:lang=\"$lang\">" "$metainfo" || fail "metainfo: no summary in $lang"
  grep -q "<p xml:lang=\"$lang\">" "$metainfo" || fail "metainfo: no description in $lang"
done
# The product's name is the same in every language.
! grep -q '^Name\[' <(sed -n '1,/^\[Desktop Action/p' "$desktop") || fail "the entry's Name is translated"
grep -qx 'GenericName\[de\]=Cloud-Speicher' "$desktop" || fail "German generic name"
grep -qx 'Comment\[zh_CN\]=在独立窗口中使用你的 Zelvio 云盘' "$desktop" || fail "Simplified Chinese comment"
grep -qx 'Name\[de\]=Beenden' "$desktop" || fail "German Quit action"
grep -qx 'Name\[zh_CN\]=退出' "$desktop" || fail "Simplified Chinese Quit action"

[ "$fails" -eq 0 ] || { echo "$fails failure(s)" >&2; exit 1; }
echo "catalogues: ${#langs[@]} languages, $texts texts each"
