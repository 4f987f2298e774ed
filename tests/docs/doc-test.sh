#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Runs the commands of documentation pages as a user would: the build
# installed to a scratch prefix, its programs on the PATH, the prefix as
# PREFIX in the folder where the commands run (scripts/run-doc-commands.py).
# usage: doc-test.sh BUILD_DIR SOURCE_DIR CMAKE PAGE...
set -euo pipefail
Build=$1 Source=$(cd "$2" && pwd) CMake=$3
shift 3
Work=$(mktemp -d)
trap 'rm -rf "$Work"' EXIT
"$CMake" --install "$Build" --prefix "$Work/prefix" >/dev/null
Pages=()
for Page in "$@"; do
  Pages+=("$Source/$Page")
done
PATH=$Work/prefix/bin:$PATH python3 "$Source/scripts/run-doc-commands.py" --link "PREFIX=$Work/prefix" \
  --env "TOVAN_SOURCE=$Source" "${Pages[@]}"
