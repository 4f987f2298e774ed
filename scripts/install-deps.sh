#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Installs the Debian packages the build and tests need, only when missing.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ clang lld llvm libclang-rt-14-dev
  libgtest-dev libbenchmark-dev zlib1g-dev libdeflate-dev libunicorn-dev
  gcc-multilib g++-multilib clang-format libcli11-dev
  qemu-system-arm qemu-system-misc qemu-system-x86
  pkg-config python3-dev pybind11-dev python3-pytest python3-mypy
  help2man groff-base man-db file dpkg-dev lintian python3-setuptools python3-wheel python3-pip python3-venv
)

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
