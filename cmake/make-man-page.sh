#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Writes the man page of one program from its --help (help2man), with the
# help of each named subcommand as a section of its own, and fails when
# groff finds anything to warn about in the page.
# @DATADIR@ in the include file becomes DATADIR, where the installed
# program finds its data.
# usage: make-man-page.sh PROGRAM OUTPUT VERSION DESCRIPTION INCLUDE DATADIR [SUBCOMMAND...]
set -euo pipefail
Program=$1 Output=$2 Version=$3 Description=$4 Include=$5 DataDir=$6
shift 6
Work=$(mktemp -d)
trap 'rm -rf "$Work"' EXIT
Name=$(basename "$Program")

# A subcommand's help as roff: its first line and closing text as
# paragraphs, each option or positional as a tagged paragraph. The tag is
# the option and its value; what CLI11 adds to it ("Excludes: --raw",
# "Needs: --image", "REQUIRED") becomes a sentence after the description.
SubcommandRoff() {
  "$Program" "$1" --help | awk -v Name="$Name" -v Command="$1" '
    function escape(Text) { gsub(/\\/, "\\e", Text); gsub(/-/, "\\-", Text); sub(/^[.'"'"']/, "\\\\&&", Text); return Text }
    function flush() { if (Note != "") { print ".br"; print escape(Note) }; Note = "" }
    function take_note(Tag,    At) {
      Note = ""
      if ((At = index(Tag, " Needs: ")) > 0) {
        Note = "Needs " substr(Tag, At + 8) "."
        Tag = substr(Tag, 1, At - 1)
      }
      if ((At = index(Tag, " Excludes: ")) > 0) {
        Note = "Not with " substr(Tag, At + 11) "." (Note == "" ? "" : " " Note)
        Tag = substr(Tag, 1, At - 1)
      }
      if (sub(/ REQUIRED$/, "", Tag)) {
        Note = "Required." (Note == "" ? "" : " " Note)
      }
      return Tag
    }
    BEGIN { print ".SS \"" Name " " Command "\"" }
    /^Usage:/ { flush(); sub(/^Usage: */, ""); print ".PP"; print "\\fB" escape($0) "\\fR"; next }
    /^[A-Z][a-z]*:$/ { flush(); print ".PP"; print escape($0); next }
    /^  [^ ]/ && !/^   / {
      flush()
      Line = substr($0, 3)
      if (match(Line, /  +/)) {
        Tag = take_note(substr(Line, 1, RSTART - 1))
        print ".TP"; print "\\fB" escape(Tag) "\\fR"
        print escape(substr(Line, RSTART + RLENGTH))
      } else { print ".TP"; print "\\fB" escape(take_note(Line)) "\\fR" }
      next
    }
    /^     / { sub(/^ +/, ""); print escape($0); next }
    /^$/ { flush(); print ".PP"; next }
    { flush(); print escape($0) }
    END { flush() }'
}

sed "s|@DATADIR@|$DataDir|g" "$Include" > "$Work/include.h2m"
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
