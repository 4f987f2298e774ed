#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Writes the man page of one program from its --help (help2man), with the
# help of each named subcommand as a section of its own, and fails when
# groff finds anything to warn about in the page.
# usage: make-man-page.sh PROGRAM OUTPUT VERSION DESCRIPTION INCLUDE [SUBCOMMAND...]
set -euo pipefail
Program=$1 Output=$2 Version=$3 Description=$4 Include=$5
shift 5
Work=$(mktemp -d)
trap 'rm -rf "$Work"' EXIT
Name=$(basename "$Program")

# A subcommand's help as roff: its first line and closing text as
# paragraphs, each option or positional as a tagged paragraph.
SubcommandRoff() {
  "$Program" "$1" --help | awk -v Name="$Name" -v Command="$1" '
    function escape(Text) { gsub(/\\/, "\\e", Text); sub(/^[.'"'"']/, "\\\\\\&&", Text); return Text }
    BEGIN { print ".SS \"" Name " " Command "\"" }
    /^Usage:/ { sub(/^Usage: */, ""); print ".PP"; print "\\fB" escape($0) "\\fR"; next }
    /^[A-Z][a-z]*:$/ { print ".PP"; print escape($0); next }
    /^  [^ ]/ && !/^   / {
      Line = substr($0, 3)
      if (match(Line, /  +/)) {
        print ".TP"; print "\\fB" escape(substr(Line, 1, RSTART - 1)) "\\fR"
        print escape(substr(Line, RSTART + RLENGTH))
      } else { print ".TP"; print "\\fB" escape(Line) "\\fR" }
      next
    }
    /^     / { sub(/^ +/, ""); print escape($0); next }
    /^$/ { print ".PP"; next }
    { print escape($0) }'
}

cp "$Include" "$Work/include.h2m"
if [ $# -gt 0 ]; then
  echo "[COMMANDS]" >> "$Work/include.h2m"
  for Command in "$@"; do
    SubcommandRoff "$Command" >> "$Work/include.h2m"
  done
fi
help2man --no-info --no-discard-stderr --version-string="$Version" --name="$Description" \
  --include="$Work/include.h2m" --output="$Work/page" "$Program"
Warnings=$(groff -man -ww -z -Tutf8 "$Work/page" 2>&1)
if [ -n "$Warnings" ]; then
  echo "$Output: groff warns:" >&2
  echo "$Warnings" >&2
  exit 1
fi
mv "$Work/page" "$Output"
