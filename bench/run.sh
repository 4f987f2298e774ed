#!/usr/bin/env bash
# Builds the benchmarks, makes the corpus and prints the decode tables:
#   1. ours against zlib inflate, libdeflate and memcpy (x86-64), with ratios;
#   2. our decoder built for x86-64 and for 32-bit x86 (-m32), side by side.
#
# Usage: bench/run.sh [--runs N] [--min-ms M] [FILE...]
#   default: 7 samples of >= 50 ms each per decoder and file, every corpus file
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

RUNS=7
MIN_MS=50
FILES=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS=$2; shift 2 ;;
    --min-ms) MIN_MS=$2; shift 2 ;;
    *) FILES+=("$(realpath "$1")"); shift ;;
  esac
done

scripts/install-deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
bench/make-corpus.sh >/dev/null
if [ ${#FILES[@]} -eq 0 ]; then
  FILES=("$ROOT"/bench/corpus/*)
fi

BIN=build-bench/bin
STREAMS=build-bench/decode-streams
mkdir -p "$STREAMS"
echo "== DecompressStream vs zlib inflate (raw, level 9), libdeflate (raw, level 12), memcpy"
"$BIN/tovan_decode_bench" --runs "$RUNS" --min-ms "$MIN_MS" --streams "$STREAMS" "${FILES[@]}"

echo
echo "== DecompressStream built for x86-64 and for 32-bit x86 (-m32), MB/s of output"
if [ ! -x "$BIN/tovan_decode_streams_m32" ]; then
  echo "(no -m32 build: the compiler has no 32-bit multilib)"
  exit 0
fi
X64=$("$BIN/tovan_decode_streams" --runs "$RUNS" --min-ms "$MIN_MS" --streams "$STREAMS" "${FILES[@]}")
X86=$("$BIN/tovan_decode_streams_m32" --runs "$RUNS" --min-ms "$MIN_MS" --streams "$STREAMS" "${FILES[@]}")
printf '%-26s %10s %9s %9s %9s\n' file bytes x86-64 ia-32 ia32/x64
paste <(echo "$X64" | tail -n +2) <(echo "$X86" | tail -n +2) |
  awk '{ printf "%-26s %10d %9.1f %9.1f %9.2f\n", $1, $2, $3, $6, ($3 > 0 ? $6 / $3 : 0) }'
