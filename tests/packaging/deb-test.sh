#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# The Debian packages, built with CPack from the deb preset (build-deb/) and
# checked without installing them on the system: each package's files,
# dependencies, synopsis and the library's shlibs entry with dpkg-deb,
# lintian errors, then the tool, the helpers, the images and the Python
# module run from a throwaway root that dpkg installed them into.
# usage: deb-test.sh [SOURCE_DIR]
set -euo pipefail
Source=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
for Tool in dpkg-deb dpkg-shlibdeps cpack; do
  if ! command -v "$Tool" >/dev/null; then
    echo "Debian package test skipped: no $Tool (dpkg-dev, cmake)"
    exit 0
  fi
done
cd "$Source"
Packages=$Source/build-deb/packages
Log=$(mktemp)
trap 'rm -f "$Log"' EXIT
# The build's and cpack's output only when they fail.
run() { "$@" > "$Log" 2>&1 || { cat "$Log" >&2; echo "failed: $*" >&2; exit 1; }; }
run cmake --preset deb
run cmake --build --preset deb
rm -rf "$Packages"
run cpack --config build-deb/CPackConfig.cmake -B "$Packages"

Version=$(sed -n 's/^project(Tovan VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
Major=${Version%%.*}
Arch=$(dpkg --print-architecture)
Multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
Failed=0
fail() {
  echo "$*" >&2
  Failed=1
}

# package  architecture  files it must hold (beside its copyright and changelog)
while read -r Package Architecture Files; do
  Deb=$Packages/${Package}_${Version}_${Architecture}.deb
  if [ ! -f "$Deb" ]; then
    fail "no package $Deb"
    continue
  fi
  [ "$(dpkg-deb -f "$Deb" Architecture)" = "$Architecture" ] || fail "$Package: not Architecture $Architecture"
  Contents=$(dpkg-deb -c "$Deb" | awk '{print $6}' | sed 's|^\./|/|')
  for File in $Files /usr/share/doc/$Package/copyright /usr/share/doc/$Package/changelog.gz; do
    File=${File//@MULTIARCH@/$Multiarch}
    grep -qx -- "$File" <<< "$Contents" || fail "$Package: no $File"
  done
done <<EOF_TABLE
libtovan$Major $Arch /usr/lib/@MULTIARCH@/libtovan.so.$Major /usr/lib/@MULTIARCH@/libtovan.so.$Version
libtovan-dev $Arch /usr/include/tovan/tovan.h /usr/include/tovan/tovan_version.h /usr/lib/@MULTIARCH@/libtovan.so /usr/lib/@MULTIARCH@/libtovan.a /usr/lib/@MULTIARCH@/pkgconfig/tovan.pc /usr/lib/@MULTIARCH@/cmake/Tovan/TovanConfig.cmake
tovan $Arch /usr/bin/tovan /usr/bin/tovan-peirun /usr/bin/tovan-ffs /usr/bin/tovan-fv /usr/bin/tovan-pe2te /usr/bin/tovan-imagereport /usr/share/man/man1/tovan.1.gz /usr/share/man/man1/tovan-ffs.1.gz /usr/share/man/man1/tovan-fv.1.gz /usr/share/bash-completion/completions/tovan
python3-tovan $Arch /usr/lib/python3/dist-packages/tovan-stubs/__init__.pyi /usr/lib/python3/dist-packages/tovan-stubs/py.typed
tovan-firmware all /usr/share/tovan/ia32/TovanDxeIplPeim.te /usr/share/tovan/ia32/TovanDxeIplPeim.ffs /usr/share/tovan/ia32/TovanDxeIplPeim.map /usr/share/tovan/ia32/TovanDxeIplPeim.size.txt /usr/share/tovan/x64/TovanDxeIplPeim.te /usr/share/tovan/x64/TovanDxeIplPeim.ffs /usr/share/tovan/aarch64/TovanDxeIplPeim.te /usr/share/tovan/aarch64/TovanDxeIplPeim.ffs /usr/share/tovan/arm/TovanDxeIplPeim.te /usr/share/tovan/arm/TovanDxeIplPeim.ffs /usr/share/tovan/riscv64/TovanDxeIplPeim.te /usr/share/tovan/riscv64/TovanDxeIplPeim.ffs
EOF_TABLE
[ $Failed -eq 0 ] || exit 1

Deb() { echo "$Packages/${1}_${Version}_${2:-$Arch}.deb"; }
# Dependencies: the exact library beside the tool and the development
# files, the emulator's library for the tool, the interpreter for the module.
Depends() { dpkg-deb -f "$(Deb "$@")" Depends; }
grep -q "libtovan$Major (= $Version)" <<< "$(Depends tovan)" || fail "tovan: no exact libtovan$Major dependency"
grep -q 'libunicorn' <<< "$(Depends tovan)" || fail "tovan: no libunicorn dependency"
grep -q "libtovan$Major (= $Version)" <<< "$(Depends libtovan-dev)" || fail "libtovan-dev: no libtovan$Major dependency"
grep -q 'python3 (>= ' <<< "$(Depends python3-tovan)" || fail "python3-tovan: no python3 dependency"
grep -q 'libc6' <<< "$(Depends libtovan$Major)" || fail "libtovan$Major: no libc6 dependency"
[ -z "$(dpkg-deb -f "$(Deb tovan-firmware all)" Depends)" ] || fail "tovan-firmware depends on something"
# The shlibs entry names the SONAME the library carries.
Shlibs=$(dpkg-deb --ctrl-tarfile "$(Deb "libtovan$Major")" | tar -xO ./shlibs)
[ "$Shlibs" = "libtovan $Major libtovan$Major (>= $Version)" ] || fail "shlibs entry '$Shlibs'"
# One synopsis per package, and descriptions without the stray lines that a
# CMake list would leave (" ;").
Synopses=$(for Deb in "$Packages"/*.deb; do dpkg-deb -f "$Deb" Description | head -n 1; done)
[ "$(sort -u <<< "$Synopses" | wc -l)" = "$(wc -l <<< "$Synopses")" ] ||
  fail "packages share a synopsis: $Synopses"
for Deb in "$Packages"/*.deb; do
  if dpkg-deb -f "$Deb" Description | grep -q '^ ;'; then
    fail "$(basename "$Deb"): a stray ';' line in its description"
  fi
done
[ $Failed -eq 0 ] || exit 1

if command -v lintian >/dev/null; then
  # Errors and warnings fail; the rest is shown.
  if ! lintian --fail-on error,warning "$Packages"/*.deb > "$Log" 2>&1; then
    cat "$Log" >&2
    echo "lintian reports errors or warnings" >&2
    exit 1
  fi
  grep -v 'running with root privileges' "$Log" || true
else
  echo "lintian not run: not installed"
fi

# Installed by dpkg into a throwaway root, not the system: the tool
# round-trips through the host decoder and through each architecture's
# image, the helpers run, a program builds against the development
# package, the module imports. The root's package database holds, from the
# system's, the packages the five depend on (their files stay the
# system's), so dpkg judges every dependency as on this system. Any
# maintainer script would run outside the root (no chroot, so no root
# privileges needed); the packages have none.
Root=$(mktemp -d)
trap 'rm -rf "$Root" "$Log"' EXIT
Admin=$Root/var/lib/dpkg
mkdir -p "$Admin/info" "$Admin/updates" "$Admin/triggers"
touch "$Admin/status" "$Admin/available"
for Deb in "$Packages"/*.deb; do
  dpkg-deb -f "$Deb" Depends | tr ',|' '\n\n' | sed -E 's/\(.*//; s/:any//; s/ //g'
done | sort -u | grep -v '^$' | grep -v '^libtovan\|^tovan\|^python3-tovan' | while read -r Needed; do
  if dpkg-query -s "$Needed" >> "$Admin/status" 2>/dev/null; then
    echo >> "$Admin/status"
    Installed=$(dpkg-query -W -f '${binary:Package}' "$Needed")
    touch "$Admin/info/$Installed.list"
  fi
done
if ! PATH=/usr/sbin:/sbin:$PATH dpkg --root="$Root" --force-not-root --force-script-chrootless \
     --log=/dev/null -i "$Packages"/*.deb > "$Log" 2>&1; then
  cat "$Log" >&2
  echo "dpkg could not install the packages into $Root" >&2
  exit 1
fi
for Package in "libtovan$Major" libtovan-dev tovan python3-tovan tovan-firmware; do
  Scripts=$(dpkg-deb --ctrl-tarfile "$(ls "$Packages/${Package}"_*.deb)" | tar -t | grep -E 'inst$|rm$' || true)
  [ -z "$Scripts" ] || fail "$Package: maintainer scripts $Scripts (the ldconfig trigger does their work)"
  [ "$(dpkg-query --root="$Root" -W -f '${db:Status-Abbrev}' "$Package")" = "ii " ] ||
    fail "$Package: not installed in the throwaway root"
done
[ $Failed -eq 0 ] || exit 1
export LD_LIBRARY_PATH=$Root/usr/lib/$Multiarch
Tovan=$Root/usr/bin/tovan
[ "$("$Tovan" --version)" = "tovan $Version" ]
head -c 50000 README.md > "$Root/sample"
"$Tovan" compress -q "$Root/sample" -o "$Root/sample.sec"
"$Tovan" decompress -q "$Root/sample.sec" -o "$Root/sample.host"
cmp "$Root/sample" "$Root/sample.host"
# The images by architecture name: the unpacked ones, found from the tool.
for Image in ia32 x64 aarch64 arm riscv64; do
  "$Tovan" decompress -v --image "$Image" "$Root/sample.sec" -o "$Root/sample.$Image" 2> "$Log"
  grep -qF "image $Root/usr/share/tovan/$Image/TovanDxeIplPeim.te" "$Log" ||
    { cat "$Log" >&2; echo "--image $Image: not the unpacked image" >&2; exit 1; }
  cmp "$Root/sample" "$Root/sample.$Image"
done
"$Root/usr/bin/tovan-peirun" --section "$Root/sample.sec" --expect "$Root/sample" > "$Log"
grep -qF "$Root/usr/share/tovan/ia32/TovanDxeIplPeim.te" "$Log" ||
  { cat "$Log" >&2; echo "tovan-peirun: not the unpacked image by default" >&2; exit 1; }
for Helper in tovan-ffs tovan-fv tovan-pe2te tovan-imagereport; do
  "$Root/usr/bin/$Helper" --help >/dev/null
done
# The development package is enough to build a user of the library.
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror -o "$Root/roundtrip" lib/examples/roundtrip.c \
  $(PKG_CONFIG_PATH=$Root/usr/lib/$Multiarch/pkgconfig pkg-config --cflags --libs tovan)
"$Root/roundtrip" >/dev/null
PYTHONPATH=$Root/usr/lib/python3/dist-packages /usr/bin/python3 -c '
import sys, tovan
assert tovan.__file__.startswith(sys.argv[1]), tovan.__file__
assert tovan.decompress(tovan.compress(b"deb" * 999)) == b"deb" * 999' "$Root/"
# Nothing in the packages names the tree they were built in (man pages
# read with their hyphens unescaped).
Leaks=$(grep -rlF -- "$Source" "$Root" || true)
for Page in "$Root"/usr/share/man/man1/*.gz; do
  zcat "$Page" | sed 's/\\-/-/g' | grep -qF -- "$Source" && Leaks+=" $Page"
done
[ -z "$Leaks" ] || { echo "the build tree's path is in: $Leaks" >&2; exit 1; }
echo "Debian package test passed: $(cd "$Packages" && ls ./*.deb | xargs -n1 basename | xargs)"
