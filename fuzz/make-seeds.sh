#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Writes the starting seeds of fuzz/corpus/<target>/ from a few small inputs,
# compressed with the tovan tool of the host build (build/bin/tovan). The
# committed corpus holds these plus what longer campaigns kept (merged).
set -euo pipefail
cd "$(dirname "$0")/.."
Tool=build/bin/tovan
[ -x "$Tool" ] || { echo "make-seeds: build the host preset first ($Tool missing)" >&2; exit 2; }
[ -f bench/corpus/text-licenses.txt ] || { echo "make-seeds: run bench/make-corpus.sh first" >&2; exit 2; }
Work=$(mktemp -d)
trap 'rm -rf "$Work"' EXIT

# Small inputs of different kinds, cut from the benchmark corpus.
head -c 2000 bench/corpus/text-licenses.txt > "$Work/text"
head -c 1500 bench/corpus/small-code-4k.bin > "$Work/code"
head -c 600 bench/corpus/random-1m.bin > "$Work/random"
head -c 5000 /dev/zero > "$Work/zeros"
printf 'abcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabca' > "$Work/repeat"
printf 'x' > "$Work/byte"
: > "$Work/empty"

mkdir -p fuzz/corpus/section fuzz/corpus/stream fuzz/corpus/structured fuzz/corpus/roundtrip
for Name in text code random zeros repeat byte empty; do
  Input="$Work/$Name"
  for Level in fast best; do
    "$Tool" compress "$Input" -o "fuzz/corpus/section/seed-$Name-$Level" --level $Level
    "$Tool" compress "$Input" -o "fuzz/corpus/section/seed-$Name-$Level-extended" --level $Level --extended
    "$Tool" compress "$Input" -o "fuzz/corpus/stream/seed-$Name-$Level" --level $Level --raw
  done
  "$Tool" compress "$Input" -o "fuzz/corpus/section/seed-$Name-stored" --store
  # Round trip: a form byte, then the data.
  { printf '\000'; cat "$Input"; } > "fuzz/corpus/roundtrip/seed-$Name"
done
{ printf '\001'; cat "$Work/repeat"; } > fuzz/corpus/roundtrip/seed-repeat-extended

# Generator inputs: the generator reads any bytes, so seeds are slices of
# random data of a few sizes, and an all-zero one.
for Size in 16 64 256 1024; do
  for Offset in 0 5000; do
    dd if=bench/corpus/random-1m.bin of="fuzz/corpus/structured/seed-random-$Size-$Offset" \
       iflag=skip_bytes,count_bytes skip=$Offset count=$Size status=none
  done
done
head -c 256 /dev/zero > fuzz/corpus/structured/seed-zeros

# Volume target: a control byte (VolumeFuzzer.cpp), then a volume or an FFS
# file made by tovan-fv, or the images' PEIM files as tovan-ffs made them.
Fv=build/bin/tovan-fv
mkdir -p fuzz/corpus/volume
Guid=7E4177CF-EEF7-4709-99EF-453CEAFBCD5E
"$Fv" section -f -t raw -o "$Work/raw.sec" "$Work/repeat"
"$Fv" section -f -t ui -o "$Work/ui.sec" "$Work/byte"
"$Fv" file -f -t freeform -g $Guid --checksum -o "$Work/sections.ffs" "$Work/raw.sec" "$Work/ui.sec"
"$Fv" file -f -t raw -g $Guid -o "$Work/raw.ffs" "$Work/text"
"$Fv" volume -f --block-size 0x200 -o "$Work/one.fv" "$Work/sections.ffs"
"$Fv" volume -f --block-size 0x200 --erase-polarity 0 -o "$Work/two.fv" "$Work/raw.ffs" "$Work/sections.ffs"
for Seed in one.fv:00 two.fv:00 sections.ffs:03 raw.ffs:07; do
  Name=${Seed%%:*}
  { printf "\\x${Seed##*:}"; cat "$Work/$Name"; } > "fuzz/corpus/volume/seed-$Name"
done
for Image in build/image/TovanDxeIplPeim.ffs build/image/*/TovanDxeIplPeim.ffs; do
  Arch=$(basename "$(dirname "$Image")")
  { printf '\x0f'; cat "$Image"; } > "fuzz/corpus/volume/seed-peim-$Arch"
  { printf '\x08'; cat "$Image"; } > "fuzz/corpus/volume/seed-peim-$Arch-unrepaired"
done
