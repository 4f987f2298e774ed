#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Builds the benchmarks, fetches the peers, makes the corpus and prints the
# decode tables:
#   1. ours (speed build, x86-64) against zlib inflate, libdeflate and memcpy,
#      with ratios;
#   2. each build of our decoder (size, speed) for each target and flags beside
#      libdeflate for the same target, in the same process, with ratios:
#        x86-64       host compiler, -O3        Debian's x86-64 libdeflate
#        -m32         host compiler, -O3 -m32   Debian's i386 libdeflate
#        IA-32 image  the IA-32 image's flags   libdeflate's decompressor from
#        X64 image    the X64 image's flags     Debian's source, same flags
#      (bench/fetch-peers.sh fetches the i386 build and the source);
#   3. the library's decompression calls (into the caller's buffer and
#      allocating, bare stream and section) beside libdeflate, with ratios
#      (always the working tree's library).
#
# Usage: bench/run.sh [--runs N] [--min-ms M] [--baseline REV] [FILE...]
#   --runs N       samples per decoder and file, the median is shown (default 15)
#   --min-ms M     each sample repeats the decode for at least M ms (default 20)
#   --baseline REV measure the decoder (decompress/, memory/) of git revision
#                  REV instead of the working tree's, for before/after figures
#                  (its one build then stands in both columns)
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
    -*) sed -n '2,24p' "$0" >&2; exit 2 ;;
    *) FILES+=("$(realpath "$1")"); shift ;;
  esac
done

scripts/install-deps.sh
bench/fetch-peers.sh >/dev/null
BUILD=build-bench
TARGETS=(tovan_decode_bench tovan_library_bench)
KINDS=(streams streams_m32 streams_ia32img streams_x64img)
for kind in "${KINDS[@]}"; do
  TARGETS+=("tovan_decode_${kind}_size" "tovan_decode_${kind}_speed")
done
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
echo "== each build beside libdeflate for the same target (MB/s of output; median of 3 processes, taking turns)"
run_streams() {
  if grep -qx "$1" <<<"$AVAILABLE"; then
    "$BIN/$1" --runs "$RUNS" --min-ms "$MIN_MS" --streams "$STREAMS" "${FILES[@]}" | tail -n +2
  fi
}
# Three processes of each program, taking turns, and the median of the three
# per file: a process's speed also depends on where the machine runs it.
RESULTS=$BUILD/decode-results
rm -rf "$RESULTS"
mkdir -p "$RESULTS"
for round in 1 2 3; do
  for kind in "${KINDS[@]}"; do
    for build in size speed; do
      run_streams "tovan_decode_${kind}_${build}" >"$RESULTS/${kind}_${build}.$round"
    done
  done
done
python3 - "$RESULTS" "${KINDS[@]}" <<'EOF'
import os, statistics, sys

results, kinds = sys.argv[1], sys.argv[2:]
labels = {'streams': 'x86-64 -O3 / Debian x86-64 libdeflate',
          'streams_m32': '-m32 -O3 / Debian i386 libdeflate',
          'streams_ia32img': 'IA-32 image flags / libdeflate, same flags',
          'streams_x64img': 'X64 image flags / libdeflate, same flags'}

def load(kind, build):
    rows = {}
    for round in (1, 2, 3):
        path = os.path.join(results, '%s_%s.%d' % (kind, build, round))
        if not os.path.exists(path):
            return {}
        for line in open(path):
            name, size, ours, peer = line.split()
            rows.setdefault(name, [int(size), [], []])
            rows[name][1].append(float(ours))
            rows[name][2].append(float(peer))
    return {name: (size, statistics.median(ours), statistics.median(peer))
            for name, (size, ours, peer) in rows.items()}

def ratio(a, b):
    return a / b if b > 0 else 0.0

size_x64 = load('streams', 'size')
for kind in kinds:
    size, speed = load(kind, 'size'), load(kind, 'speed')
    if not size:
        continue
    print('\n%s' % labels[kind])
    print('%-26s %9s %9s %9s %9s %9s %10s' % ('file', 'size', 'speed', 'peer', 'size/ldf',
                                              'speed/ldf', 'size/x64sz'))
    for name in size:
        s_size, s_ours, s_peer = size[name]
        p_ours, p_peer = speed[name][1], speed[name][2]
        # Each build against the peer of its own process.
        print('%-26s %9.1f %9.1f %9.1f %9.2f %9.2f %10.2f' % (
            name, s_ours, p_ours, (s_peer + p_peer) / 2, ratio(s_ours, s_peer),
            ratio(p_ours, p_peer), ratio(s_ours, size_x64.get(name, (0, 0, 0))[1])))
EOF

echo
echo "== the library's decompression calls beside libdeflate"
"$BIN/tovan_library_bench" --runs "$RUNS" --min-ms "$MIN_MS" "${FILES[@]}"
