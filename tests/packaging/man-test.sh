#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The man pages as a reader gets them: groff finds nothing to warn about,
# the text names no placeholder for the install prefix, DESCRIPTION holds
# prose rather than a stray synopsis line, and tovan's page gives each
# command's own meaning of its options.
# usage: man-test.sh MAN_DIRECTORY
set -euo pipefail
Failed=0
fail() {
  echo "$1" >&2
  Failed=1
}
Pages=("$1"/*.1.gz)
[ -e "${Pages[0]}" ] || { echo "no man pages in $1" >&2; exit 1; }
for Page in "${Pages[@]}"; do
  Name=$(basename "$Page" .1.gz)
  Warnings=$(zcat "$Page" | groff -man -ww -z -Tutf8 2>&1)
  [ -z "$Warnings" ] || fail "$Name: groff warns: $Warnings"
  Text=$(zcat "$Page" | groff -man -Tascii -P-cbou 2>/dev/null)
  if grep -q PREFIX <<< "$Text"; then
    fail "$Name: names PREFIX: $(grep PREFIX <<< "$Text" | head -1)"
  fi
  Description=$(sed -n '/^DESCRIPTION/,/^[A-Z]/{/^[A-Z]/d;p}' <<< "$Text")
  [ -n "$Description" ] || fail "$Name: no DESCRIPTION"
  if grep -qE "$Name .*\[OPTIONS\]" <<< "$Description"; then
    fail "$Name: a synopsis line in DESCRIPTION: $(grep -E '\[OPTIONS\]' <<< "$Description")"
  fi
done

# An option's text in one command's part of tovan's page: from its tag to
# the next option.
option_text() {
  zcat "$1/tovan.1.gz" | groff -man -Tascii -P-cbou 2>/dev/null |
    sed -n "/^   tovan $2\$/,/^   tovan /p" | sed -n "/^ *$3\$/,/^ *-/p" | sed '$d'
}
Force=$(option_text "$1" decompress '-f,--force')
[ -n "$Force" ] || fail "tovan: decompress has no -f"
if grep -qi 'compressed' <<< "$Force"; then
  fail "tovan: decompress's -f is described as compress's: $Force"
fi
grep -qi 'terminal' <<< "$(option_text "$1" compress '-f,--force')" ||
  fail "tovan: compress's -f does not say it writes to a terminal"
exit $Failed
