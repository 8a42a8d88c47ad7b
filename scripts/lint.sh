#!/usr/bin/env bash
# The fast first step of scripts/test.sh, before the long builds: every C and C++ file in the
# tree as clang-format would write it, no include that climbs out of its folder, and clang-tidy
# (.clang-tidy) over the product code (base/, shell/, tray_base/, webapp_base/, app/), failing on any
# finding. Needs clang-format and clang-tidy (scripts/install-deps.sh) and the compile commands
# of the default preset, which a configure writes in seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "lint: clang-format"
git ls-files -z -- '*.c' '*.cpp' '*.h' | xargs -0 -r clang-format --dry-run --Werror

# The build keeps the layers by giving each library only its own and the lower layers' folders
# as include paths; a quoted include that starts with "../" would be found beside the including
# file and walk past them.
echo "lint: includes"
if git grep -nE '^\s*#\s*include\s*"\.\./' -- '*.c' '*.cpp' '*.h'; then
  echo "lint: include by the layer's folder (\"shell/...\"), never by a path that climbs" >&2
  exit 1
fi

echo "lint: clang-tidy"
cmake --preset default >/dev/null
python3 scripts/lint_tidy.py build/default base shell tray_base webapp_base app
