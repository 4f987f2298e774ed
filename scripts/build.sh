#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Builds everything (host library, the images of every architecture, tools,
# tests) and runs the main job: each TE image in the emulated PEI Foundation
# of its architecture on a sample section made by the compressor.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset host >/dev/null
cmake --build --preset host

# One image per architecture: ID, name and path without extension first on
# each line; each size block under its architecture's name.
images=()
while IFS=$'\t' read -r _ name stem _; do
  images+=("build/$stem")
  echo
  echo "== $name"
  sed -n '1,7p' "build/$stem.size.txt"
done < build/image/images.tsv

# The sample: this README and the linked IA-32 PE image, as firmware contents.
sample=build/image/sample.bin
section=build/image/sample.sec
cat README.md build/image/TovanDxeIplPeim.efi > "$sample"
rm -f "$section"
build/bin/tovan compress "$sample" -o "$section" >/dev/null
echo
echo "sample section: build/bin/tovan compress $sample -o $section"
for image in "${images[@]}"; do
  echo
  build/bin/tovan-peirun --image "$image.te" --section "$section" --expect "$sample"
done
