#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Bounded fuzzing for CI. Builds the fuzz preset, and the section, stream
# and structured targets once more as 32-bit programs, where the decoder
# takes its IA-32 paths (32-bit words and bit buffer). Every target but the
# round trip and the volume target (which has no decoder) also runs on the
# decoder's size build (*_size; the others have the speed build). Then every
# target, in
# all builds, side by side: each replays every kept regression input, then
# fuzzes from its committed seed corpus for a fixed time with a per-input
# timeout. Any crash, timeout, leak, out-of-memory or failed check ends the
# script with an error once all have finished; the input that caused it is
# kept under build-fuzz/findings/. Every fuzzer runs in a folder of its own
# under build-fuzz/runs/, so that what libFuzzer writes into the current
# directory (fuzz-N.log of -jobs, an artifact without a prefix) stays in
# the build tree.
#
#   TOVAN_FUZZ_SECONDS     seconds per target (default 35)
#   TOVAN_FUZZ32_SECONDS   seconds per 32-bit target (default: as many; 0 skips them)
set -euo pipefail
cd "$(dirname "$0")/.."
Root=$(pwd)

Seconds=${TOVAN_FUZZ_SECONDS:-35}
Seconds32=${TOVAN_FUZZ32_SECONDS:-$Seconds}
Findings=$Root/build-fuzz/findings
RunFolders=$Root/build-fuzz/runs
Work=$(mktemp -d)
trap 'rm -rf "$Work"' EXIT

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
if [ "$Seconds32" != 0 ]; then
  # Only the fuzz targets are built here. The emulator, which the build
  # configures too, needs a 64-bit Unicorn; naming it keeps configuring from
  # looking for a 32-bit one that is never linked.
  cmake --preset fuzz -B build-fuzz32 -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DCMAKE_EXE_LINKER_FLAGS=-m32 \
    -DTOVAN_UNICORN_LIBRARY=/usr/lib/x86_64-linux-gnu/libunicorn.so >/dev/null
  cmake --build build-fuzz32 --target tovan_fuzz_section tovan_fuzz_stream tovan_fuzz_structured \
    tovan_fuzz_section_size tovan_fuzz_stream_size tovan_fuzz_structured_size
fi
mkdir -p "$Findings"
rm -rf "$RunFolders"

max_len() {
  case $1 in
    structured) echo 4096 ;;
    roundtrip) echo 16384 ;;
    *) echo 8192 ;;
  esac
}

# run_target BUILD_DIR TARGET SECONDS LABEL [DECODER_BUILD]
run_target() {
  local Build=$1 Target=$2 Time=$3 Label=$4 Variant=${5:+_$5}
  local Binary=$Root/$Build/bin/tovan_fuzz_$Target$Variant
  local Options=(-timeout=10 -rss_limit_mb=2048 -max_len="$(max_len "$Target")" -print_final_stats=1)
  case $Target in
    section) Options+=(-dict="$Root/fuzz/dict/section.dict") ;;
    stream) Options+=(-dict="$Root/fuzz/dict/stream.dict") ;;
  esac
  mkdir -p "$RunFolders/$Label"
  cd "$RunFolders/$Label"

  # Every input a fuzzer ever found, once each.
  shopt -s nullglob
  local Kept=("$Root"/fuzz/regressions/"$Target"/*)
  [ "$Target" = section ] && Kept+=("$Root"/fuzz/regressions/section-strict/*)
  shopt -u nullglob
  if [ ${#Kept[@]} -gt 0 ]; then
    echo "fuzz: $Label: replaying ${#Kept[@]} kept inputs"
    "$Binary" "${Options[@]}" "${Kept[@]}" > "$Work/$Label-replay.log" 2>&1 || {
      cat "$Work/$Label-replay.log" >&2
      echo "fuzz: $Label: a kept regression input fails" >&2
      exit 1
    }
  fi

  # Fuzz from the seeds; new inputs go to a scratch copy, not the tree.
  mkdir -p "$Work/$Label"
  echo "fuzz: $Label: ${Time}s from $(ls "$Root/fuzz/corpus/$Target" | wc -l) seeds"
  if ! "$Binary" "${Options[@]}" -max_total_time="$Time" -artifact_prefix="$Findings/$Label-" \
        "$Work/$Label" "$Root/fuzz/corpus/$Target" > "$Work/$Label.log" 2>&1; then
    tail -n 60 "$Work/$Label.log" >&2
    echo "fuzz: $Label: FAILED; the input is under $Findings/" >&2
    exit 1
  fi
  grep -E "stat::number_of_executed_units" "$Work/$Label.log" | sed "s/^/fuzz: $Label: /"
}

# The runs: build directory, target, seconds and label of each.
Runs=()
for Target in section stream structured roundtrip volume; do
  if [ ! -x build-fuzz/bin/tovan_fuzz_$Target ]; then
    if [ "$Target" = roundtrip ]; then
      echo "fuzz: no round-trip target (the encoder is not built); skipped"
      continue
    fi
    echo "fuzz: build-fuzz/bin/tovan_fuzz_$Target is missing" >&2
    exit 1
  fi
  Runs+=("build-fuzz $Target $Seconds $Target")
done
for Target in section stream structured; do
  Runs+=("build-fuzz $Target $Seconds $Target-size size")
done
if [ "$Seconds32" != 0 ]; then
  for Target in section stream structured; do
    Runs+=("build-fuzz32 $Target $Seconds32 $Target-ia32")
    Runs+=("build-fuzz32 $Target $Seconds32 $Target-size-ia32 size")
  done
fi

# All side by side, each into a log of its own, printed in order afterwards.
Pids=()
for Run in "${Runs[@]}"; do
  read -r Build Target Time Label Variant <<< "$Run"
  run_target "$Build" "$Target" "$Time" "$Label" "$Variant" > "$Work/$Label.out" 2>&1 &
  Pids+=($!)
done
Failed=0
for Index in "${!Runs[@]}"; do
  read -r _ _ _ Label _ <<< "${Runs[$Index]}"
  if wait "${Pids[$Index]}"; then
    cat "$Work/$Label.out"
  else
    cat "$Work/$Label.out" >&2
    Failed=1
  fi
done
if [ "$Failed" != 0 ]; then
  echo "fuzz: a target failed (above)" >&2
  exit 1
fi
echo "fuzz: all targets passed"
