#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Source-based coverage of the decoder and the section service reached by a
# corpus: builds the fuzz targets once more with clang's coverage mapping
# (build-fuzz-coverage/), replays every input of each target's corpus and
# kept regressions, and prints llvm-cov's report for decompress/ and the
# module folder.
#
#   fuzz/coverage.sh [CORPUS_ROOT]   (default fuzz/corpus; CORPUS_ROOT/<target>/)
set -euo pipefail
cd "$(dirname "$0")/.."
Root=$(pwd)
CorpusRoot=${1:-fuzz/corpus}
Build=build-fuzz-coverage
cmake --preset fuzz -B "$Build" -DTOVAN_FUZZ_EXTRA_FLAGS="-fprofile-instr-generate -fcoverage-mapping" >/dev/null
cmake --build "$Build" --target tovan_fuzz_section tovan_fuzz_stream tovan_fuzz_structured \
  $( [ -f encoder/CMakeLists.txt ] && echo tovan_fuzz_roundtrip ) >/dev/null

Profiles="$Build/profiles"
rm -rf "$Profiles"
mkdir -p "$Profiles"
Objects=()
for Target in section stream structured roundtrip; do
  Binary="$Build/bin/tovan_fuzz_$Target"
  [ -x "$Binary" ] || continue
  Objects+=(-object "$Binary")
  Inputs=()
  for Folder in "$CorpusRoot/$Target" "fuzz/regressions/$Target"; do
    [ -d "$Folder" ] && Inputs+=("$Folder")
  done
  [ ${#Inputs[@]} -gt 0 ] || continue
  LLVM_PROFILE_FILE="$Profiles/$Target-%p.profraw" "$Binary" -runs=0 -rss_limit_mb=4096 "${Inputs[@]}" \
    > "$Profiles/$Target.log" 2>&1
done
llvm-profdata-14 merge -sparse "$Profiles"/*.profraw -o "$Profiles/merged.profdata"
# The first -object is the main binary for llvm-cov; the rest follow it.
llvm-cov-14 report "${Objects[@]:1}" -instr-profile="$Profiles/merged.profdata" \
  "$Root/decompress" "$Root/Platform/PlatformWrapper/TovanDxeIplPeim" "$Root/memory"
