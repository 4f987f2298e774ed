#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# tovan's bash completion as bash runs it: commands (also named by grouped
# short flags), each command's own options from the tool's help, level and
# architecture names, and the files a command takes.
# usage: completion-test.sh COMPLETION_FILE TOVAN
set -euo pipefail
# shellcheck source=/dev/null
source "$1"
Tool=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
Work=$(mktemp -d)
trap 'rm -rf "$Work"' EXIT
cd "$Work"
mkdir folder
touch a.sec b.txt c.stream d.te

Failed=0
# expect "WORDS..." "EXPECTED REPLIES": the words typed (the last one being
# completed) and the sorted replies.
expect() {
  read -r -a COMP_WORDS <<< "$Tool $1"
  if [[ -z $1 || $1 == *' ' ]]; then COMP_WORDS+=(""); fi
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  # As bash calls it: without the test's own exit-on-error.
  set +eu +o pipefail
  _tovan
  set -eu -o pipefail
  local Got
  Got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
  if [ "$Got" != "$2" ]; then
    echo "tovan $1<TAB>: got '$Got', expected '$2'" >&2
    Failed=1
  fi
}
expect "com" "compress"
expect "" "compress decompress info"
expect "compress --le" "--level"
expect "-z --level " "1 2 3 4 5 6 7 8 9 best fast"
expect "info --bl" "--blocks"
expect "decompress --max" "--max-output"
expect "compress -3" "-3"
expect "info -1" ""
expect "-d --image a" "aarch64 arm"
expect "-d --image " "aarch64 arm d.te folder ia32 riscv64 x64"
expect "-d " "a.sec c.stream folder"
expect "compress " "a.sec b.txt c.stream d.te folder"
expect "compress -o b" "b.txt"
# Grouped short flags name the command as the tool reads them.
expect "-dc " "a.sec c.stream folder"
expect "-t " "a.sec c.stream folder"
expect "-zk9 " "a.sec b.txt c.stream d.te folder"
expect "-z9 --c" "--crc32"
expect "-dfo " "a.sec b.txt c.stream d.te folder"
expect "-zfo b" "b.txt"
expect "-z --f" "--fast --force"
# Each command's own options, not those its help text mentions.
expect "decompress --cr" ""
expect "-d --le" ""
expect "decompress --t" "--test --timeout"
expect "info -" "--blocks --help --raw --version -V -h"
exit $Failed
