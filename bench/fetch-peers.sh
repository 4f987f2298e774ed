#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Fetches the decode benchmarks' libdeflate peers into bench/peers/ (not
# committed), without installing anything:
#
#   i386/            Debian's i386 libdeflate (libdeflate-dev, libdeflate0),
#                    unpacked with dpkg -x: the peer of the -m32 builds
#   libdeflate-src/  Debian's libdeflate source package, unpacked: the
#                    benchmarks compile its decompressor with each image's flags
#
# The i386 packages need the i386 architecture in dpkg (added here). The
# source comes through private deb-src copies of the system's configured apt
# sources, so the system's apt sources stay as they are. A peer that cannot be fetched is left out with a note;
# the benchmarks then run without it.
#
# Usage: bench/fetch-peers.sh [--force]
set -uo pipefail
cd "$(dirname "$0")"
PEERS=$(pwd)/peers
if [ "${1:-}" = "--force" ]; then
  rm -rf "$PEERS"
fi
mkdir -p "$PEERS"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

if [ ! -f "$PEERS/i386/usr/lib/i386-linux-gnu/libdeflate.a" ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386 && $SUDO apt-get update -qq
  fi
  if (cd "$WORK" && apt-get download -q libdeflate-dev:i386 libdeflate0:i386 >/dev/null 2>&1); then
    for deb in "$WORK"/libdeflate*_i386.deb; do
      dpkg -x "$deb" "$PEERS/i386"
    done
  else
    echo "fetch-peers: Debian's i386 libdeflate could not be downloaded; the -m32 builds run alone" >&2
  fi
fi

if [ ! -f "$PEERS/libdeflate-src/lib/deflate_decompress.c" ]; then
  mkdir -p "$WORK/apt/parts" "$WORK/apt/lists/partial"
  # The system's own apt sources, as source-package sources: the same
  # archives, suites and keys, so that nothing here names an archive.
  shopt -s nullglob
  for list in /etc/apt/sources.list.d/*.sources; do
    sed -E 's/^Types:.*/Types: deb-src/' "$list" >"$WORK/apt/parts/$(basename "$list")"
  done
  for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    if [ -f "$list" ]; then
      sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' "$list" >"$WORK/apt/parts/$(basename "$list")"
    fi
  done
  shopt -u nullglob
  APT_PRIVATE=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$WORK/apt/parts"
    -o "Dir::State::Lists=$WORK/apt/lists")
  if apt-get "${APT_PRIVATE[@]}" update -qq >/dev/null 2>&1 &&
    (cd "$WORK" && apt-get "${APT_PRIVATE[@]}" source --download-only -q libdeflate >/dev/null 2>&1); then
    mkdir -p "$PEERS/libdeflate-src"
    tar -xzf "$WORK"/libdeflate_*.orig.tar.gz -C "$PEERS/libdeflate-src" --strip-components=1
  else
    echo "fetch-peers: Debian's libdeflate source could not be fetched; the image-flag builds run alone" >&2
  fi
fi
ls "$PEERS"
