#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Fails when a tracked C or C++ source differs from what .clang-format makes
# of it, or when a tracked text file still holds merge conflict markers.
set -euo pipefail
cd "$(dirname "$0")/.."
FORMAT=$(command -v clang-format-14 || command -v clang-format)
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 "$FORMAT" --dry-run --Werror
# A merge that left its conflict markers in a tracked text file.
if Markers=$(git grep -n -I -E '^(<<<<<<< |>>>>>>> |\|\|\|\|\|\|\| )' -- ':!fuzz/corpus'); then
  echo "merge conflict markers left in:" >&2
  echo "$Markers" >&2
  exit 1
fi
