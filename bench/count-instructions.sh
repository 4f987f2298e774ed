#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Instructions per decode, counted by callgrind, of our decoder and of
# libdeflate side by side in one program of bench/run.sh (run it first: it
# builds the programs and writes the streams), per output byte and, for
# ours, per symbol (the symbols its blocks decode, as `tovan info --blocks`
# counts them). Counts are exact and repeatable, unlike times; they show
# where a decoder stands against the other, not how fast either runs.
#
# Usage: bench/count-instructions.sh [--build NAME]... [FILE...]
#   --build NAME  a stream program of build-bench/bin without its prefix,
#                 e.g. speed, size, ia32img_speed (default: speed size
#                 ia32img_speed ia32img_size)
#   FILE...       corpus files (default: bench/corpus/code-cmake-1m.bin,
#                 small-code-4k.bin, text-licenses.txt)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILDS=()
FILES=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) BUILDS+=("$2"); shift 2 ;;
    -*) sed -n '2,16p' "$0" >&2; exit 2 ;;
    *) FILES+=("$1"); shift ;;
  esac
done
[ ${#BUILDS[@]} -gt 0 ] || BUILDS=(speed size ia32img_speed ia32img_size)
[ ${#FILES[@]} -gt 0 ] || FILES=(bench/corpus/code-cmake-1m.bin bench/corpus/small-code-4k.bin
  bench/corpus/text-licenses.txt)
STREAMS=build-bench/decode-streams
TOOL=${TOVAN_TOOL:-}
for candidate in build-werror/bin/tovan build/bin/tovan; do
  [ -n "$TOOL" ] || { [ -x "$candidate" ] && TOOL=$candidate; }
done
if [ -z "$TOOL" ] || ! command -v valgrind >/dev/null; then
  echo "count-instructions: needs valgrind and a built tovan tool (build/ or build-werror/)" >&2
  exit 2
fi
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

printf '%-16s %-24s %12s %8s %8s %12s %8s %7s\n' build file ours ours/B ours/sym libdeflate ldf/B ratio
for build in "${BUILDS[@]}"; do
  program=build-bench/bin/tovan_decode_streams_$build
  [ -x "$program" ] || { echo "count-instructions: $program not built (bench/run.sh)" >&2; exit 2; }
  for file in "${FILES[@]}"; do
    name=$(basename "$file")
    # One decode to check, one to calibrate, one sample: three calls of each.
    valgrind --tool=callgrind --callgrind-out-file="$WORK/out" "$program" --runs 1 \
      --min-ms 0.000001 --streams "$STREAMS" "$file" >/dev/null 2>&1
    callgrind_annotate --inclusive=yes "$WORK/out" >"$WORK/annotated" 2>/dev/null
    inclusive() { grep -E "$1" "$WORK/annotated" | head -1 | awk '{gsub(",", "", $1); print $1}'; }
    ours=$(inclusive 'DecompressStream')
    peer=$(inclusive 'libdeflate_deflate_decompress ')
    [ -n "$peer" ] || peer=$(inclusive 'libdeflate_deflate_decompress')
    symbols=$("$TOOL" info --raw --blocks "$STREAMS/$name.tvn" |
      awk '$1 == "decoded:" { total += $2 } END { print total + 0 }')
    python3 - "$build" "$name" "$(stat -c %s "$file")" "${ours:-0}" "${peer:-0}" "$symbols" <<'EOF'
import sys
build, name, size, ours, peer, symbols = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:])
ours, peer = ours / 3, peer / 3
print('%-16s %-24s %12.0f %8.2f %8.1f %12.0f %8.2f %7.3f' % (
    build, name, ours, ours / size, ours / symbols, peer, peer / size, ours / peer if peer else 0))
EOF
  done
done
