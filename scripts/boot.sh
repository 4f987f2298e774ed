#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Builds the flash of one architecture and boots it on its QEMU machine
# model: the outer volume's layout, then the boot's console (the module
# found, its PPI installed, the pages allocated, the inner volume's files
# verified, the stack used) and the boot time.
# usage: scripts/boot.sh [ia32|x64|aarch64|arm|riscv64]   (default ia32)
set -euo pipefail
cd "$(dirname "$0")/.."
Arch=${1:-ia32}
case $Arch in
  ia32 | x64 | aarch64 | arm | riscv64) ;;
  *)
    echo "usage: scripts/boot.sh [ia32|x64|aarch64|arm|riscv64]" >&2
    exit 2
    ;;
esac
scripts/install-deps.sh
cmake --preset host >/dev/null
cmake --build --preset host --target tovan "tovan_boot_$Arch" >/dev/null
Flash=build/boot/$Arch/flash.bin
echo "== $Flash: the outer firmware volume"
build/bin/tovan info "build/boot/$Arch/outer.fv"
echo "== boot"
exec python3 boot/RunBoot.py --arch "$Arch" --flash "$Flash" --expect pass
