#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# scripts/run-doc-commands.py on small pages: a page whose blocks print what
# it shows passes (the wildcards, the exit status, a hidden script, blocks
# sharing their folder); each way a page can disagree with its commands
# fails with the page's line, the commands and both outputs.
# usage: harness-test.sh SOURCE_DIR
set -euo pipefail
Harness=$1/scripts/run-doc-commands.py
Work=$(mktemp -d)
trap 'rm -rf "$Work"' EXIT
Fence='```'

cat > "$Work/good.md" <<PAGE
<!-- run (a sample)
printf 'one\ntwo\nthree\n' > sample.txt
-->

${Fence}sh run
wc -l < sample.txt
grep -c o sample.txt
${Fence}

${Fence}text output
3
...
${Fence}

${Fence}sh run
echo "sample of \$(wc -c < sample.txt) bytes"
grep four sample.txt
${Fence}

${Fence}text output
sample of ... bytes
[exit status 1]
${Fence}

${Fence}sh
this block is not run
${Fence}
PAGE
python3 "$Harness" "$Work/good.md" > "$Work/good.log" 2>&1 ||
  { cat "$Work/good.log" >&2; echo "harness: a page that agrees with its commands failed" >&2; exit 1; }

# page text, then the line the failure must name and a line of its message
check_refused() {
  printf '%s\n' "$1" > "$Work/bad.md"
  if python3 "$Harness" "$Work/bad.md" > "$Work/bad.log" 2>&1; then
    echo "harness: passed a page it must refuse:" >&2
    cat "$Work/bad.md" >&2
    exit 1
  fi
  for Wanted in "bad.md:$2:" "$3" "actual output:"; do
    grep -qF -- "$Wanted" "$Work/bad.log" ||
      { cat "$Work/bad.log" >&2; echo "harness: no '$Wanted' in its message" >&2; exit 1; }
  done
}
check_refused "$Fence"'sh run
echo two
'"$Fence"'
'"$Fence"'text output
one
'"$Fence" 1 "the output is not the one the page shows"
check_refused "$Fence"'sh run
false
echo after
'"$Fence" 1 "exit status 1, not 0"
check_refused "$Fence"'sh run
true
'"$Fence"'
'"$Fence"'text output
[exit status 2]
'"$Fence" 1 "exit status 0, not 2"
check_refused "$Fence"'sh run
printf "a\nb\n"
'"$Fence"'
'"$Fence"'text output
a
'"$Fence" 1 "    b"
echo "harness test passed"
