#!/usr/bin/env bash
# Builds everything (host library, tools, tests) and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset host >/dev/null
cmake --build --preset host
