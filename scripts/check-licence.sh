#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Fails when a tracked source file lacks the licence line at its top (the
# first line, or the second after a shebang): C and C++, Python, shell,
# CMake, templates and the other build inputs, and every executable script.
# Documents and test data are left out.
set -euo pipefail
cd "$(dirname "$0")/.."
Line='SPDX-License-Identifier: BSD-2-Clause-Patent'
Missing=()
while IFS= read -r -d '' Entry; do
  Mode=${Entry%% *}
  File=${Entry#*$'\t'}
  case "$File" in
    *.c | *.cpp | *.h | *.py | *.pyi | *.sh | *.cmake | *.in | *.map | *.toml | *.bash | \
      CMakeLists.txt | */CMakeLists.txt) ;;
    *) [ "$Mode" = 100755 ] || continue ;;
  esac
  [ -f "$File" ] || continue
  { read -r First || true; read -r Second || true; } < "$File"
  case "$First" in
    '#!'*) Top=$Second ;;
    *) Top=$First ;;
  esac
  [[ "$Top" == *"$Line"* ]] || Missing+=("$File")
done < <(git ls-files -s -z)
if [ ${#Missing[@]} -gt 0 ]; then
  echo "no '$Line' line at the top of:" >&2
  printf '  %s\n' "${Missing[@]}" >&2
  exit 1
fi
