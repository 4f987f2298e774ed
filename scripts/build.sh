#!/usr/bin/env bash
# Builds everything (host library, IA-32 image, tools, tests) and runs the
# main job: the TE image in the emulated PEI Foundation on a sample section
# made by the compressor.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset host >/dev/null
cmake --build --preset host

echo
cat build/image/TovanDxeIplPeim.size.txt | sed -n '1,7p'
echo

# The sample: this README and the linked PE image, as firmware contents.
sample=build/image/sample.bin
section=build/image/sample.sec
cat README.md build/image/TovanDxeIplPeim.efi > "$sample"
rm -f "$section"
if [ -x build/bin/tovan ] && build/bin/tovan compress "$sample" -o "$section" >/dev/null && [ -s "$section" ]; then
  echo "sample section: build/bin/tovan compress $sample -o $section"
  exec build/bin/tovan-peirun --section "$section" --expect "$sample"
fi
echo "sample section: $sample compressed by tovan-peirun's encoder"
exec build/bin/tovan-peirun --input "$sample"
