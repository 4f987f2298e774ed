#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Builds the benchmarks, makes the corpus and prints the decode tables:
#   1. ours against zlib inflate, libdeflate and memcpy (x86-64), with ratios;
#   2. our decoder built for x86-64, for 32-bit x86 (-m32), and for 32-bit x86
#      with the IA-32 image's compiler and flags (clang -Os, freestanding).
#
# Usage: bench/run.sh [--runs N] [--min-ms M] [--baseline REV] [FILE...]
#   --runs N       samples per decoder and file, the median is shown (default 15)
#   --min-ms M     each sample repeats the decode for at least M ms (default 20)
#   --baseline REV measure the decoder (decompress/, memory/) of git revision
#                  REV instead of the working tree's, for before/after figures
#   FILE...        files to measure (default: every file of bench/corpus/)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

RUNS=15
MIN_MS=20
BASELINE=""
FILES=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS=$2; shift 2 ;;
    --min-ms) MIN_MS=$2; shift 2 ;;
    --baseline) BASELINE=$2; shift 2 ;;
    -*) sed -n '2,13p' "$0" >&2; exit 2 ;;
    *) FILES+=("$(realpath "$1")"); shift ;;
  esac
done

scripts/install-deps.sh
BUILD=build-bench
TARGETS=(tovan_decode_bench tovan_decode_streams tovan_decode_streams_m32 tovan_decode_streams_image)
if [ -n "$BASELINE" ]; then
  # The other revision's decoder, built against this tree's harness.
  BUILD=build-bench-baseline
  rm -rf "$BUILD/decoder"
  mkdir -p "$BUILD/decoder"
  # -m: the files get the time of extraction, not of the commit, so that the
  # build sees them as newer than the objects of another revision.
  git archive "$BASELINE" decompress memory | tar -x -m -C "$BUILD/decoder"
  cmake --preset bench -B "$BUILD" -DTOVAN_BENCH_DECODER_ROOT="$ROOT/$BUILD/decoder" >/dev/null
  echo "decoder of revision $(git rev-parse --short "$BASELINE")"
else
  cmake --preset bench >/dev/null
  echo "decoder of the working tree (on $(git rev-parse --short HEAD))"
fi
# The 32-bit targets exist only with a multilib compiler (and clang).
AVAILABLE=$(cmake --build "$BUILD" --target help | sed -n 's/^\([a-z0-9_]*\): .*/\1/p')
BUILT=()
for target in "${TARGETS[@]}"; do
  if grep -qx "$target" <<<"$AVAILABLE"; then
    BUILT+=("$target")
  fi
done
if ! cmake --build "$BUILD" --target "${BUILT[@]}" >"$BUILD/bench-build.log" 2>&1; then
  cat "$BUILD/bench-build.log" >&2
  echo "bench/run.sh: the build failed" >&2
  exit 1
fi
BIN=$BUILD/bin
if [ ! -x "$BIN/tovan_decode_bench" ]; then
  echo "bench/run.sh: tovan_decode_bench was not built (no tovan_encoder?)" >&2
  exit 1
fi
bench/make-corpus.sh >/dev/null
if [ ${#FILES[@]} -eq 0 ]; then
  FILES=("$ROOT"/bench/corpus/*)
fi

STREAMS=$BUILD/decode-streams
mkdir -p "$STREAMS"
echo "== DecompressStream vs zlib inflate (raw, level 9), libdeflate (raw, level 12), memcpy"
"$BIN/tovan_decode_bench" --runs "$RUNS" --min-ms "$MIN_MS" --streams "$STREAMS" "${FILES[@]}"

echo
echo "== DecompressStream alone, MB/s of output (median of 3 processes): x86-64 and -m32 builds (host compiler, -O3),"
echo "   and -m32 with the IA-32 image's compiler flags (clang -Os, freestanding, no SSE; cmake/Images.cmake)"
run_streams() {
  if grep -qx "$1" <<<"$AVAILABLE"; then
    "$BIN/$1" --runs "$RUNS" --min-ms "$MIN_MS" --streams "$STREAMS" "${FILES[@]}" | tail -n +2
  else
    for file in "${FILES[@]}"; do echo "$(basename "$file") 0 0"; done
  fi
}
# Three processes of each build, taking turns, and the median of the three
# per file: a process's speed also depends on where the machine runs it.
ROUNDS=()
for round in 1 2 3; do
  X64=$(run_streams tovan_decode_streams)
  M32=$(run_streams tovan_decode_streams_m32)
  IMAGE=$(run_streams tovan_decode_streams_image)
  ROUNDS+=("$(paste <(echo "$X64") <(echo "$M32") <(echo "$IMAGE"))")
done
printf '%-26s %10s %9s %9s %9s %9s %9s\n' file bytes x86-64 ia32 ia32/x64 ia32-img img/x64
paste <(echo "${ROUNDS[0]}") <(echo "${ROUNDS[1]}") <(echo "${ROUNDS[2]}") |
  awk 'function median(a, b, c) { return a < b ? (b < c ? b : (a < c ? c : a)) : (a < c ? a : (b < c ? c : b)) }
       { x = median($3, $12, $21); m = median($6, $15, $24); i = median($9, $18, $27);
         printf "%-26s %10d %9.1f %9.1f %9.2f %9.1f %9.2f\n", $1, $2, x, m, (x > 0 ? m / x : 0), i, (x > 0 ? i / x : 0) }'
