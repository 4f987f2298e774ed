#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Installs the build to a temporary prefix and builds against it as a user
# would: the example through pkg-config (shared, and static with
# pkg-config --static), then a CMake project through find_package(Tovan). Also checks that the header, the version script and
# the shared library's exports name the same calls, each in its version node,
# that the installed tool round-trips a file through each
# installed image, that the man pages and the completion are installed, and
# that the Python module imports from the prefix when it was built.
# usage: install-test.sh BUILD_DIR SOURCE_DIR LIBDIR CMAKE
set -euo pipefail
Build=$(cd "$1" && pwd) Source=$(cd "$2" && pwd) LibDir=$3 CMake=$4
Work=$(mktemp -d)
trap 'rm -rf "$Work"' EXIT
Prefix=$Work/prefix

"$CMake" --install "$Build" --prefix "$Prefix" >/dev/null

export PKG_CONFIG_PATH=$Prefix/$LibDir/pkgconfig
[ "$(pkg-config --modversion tovan)" = "$(grep -o '"[0-9.]*"' "$Prefix/include/tovan/tovan_version.h" | tr -d '"')" ]
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o "$Work/roundtrip" "$Source/lib/examples/roundtrip.c" \
  $(pkg-config --cflags --libs tovan)
LD_LIBRARY_PATH=$Prefix/$LibDir "$Work/roundtrip"
# A static link takes libtovan.a and what it needs from pkg-config --static,
# and runs without the shared library (not on the loader's path here).
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -static -o "$Work/roundtrip-static" "$Source/lib/examples/roundtrip.c" \
  $(pkg-config --static --cflags --libs tovan)
if readelf -d "$Work/roundtrip-static" | grep -q 'NEEDED.*libtovan'; then
  echo "pkg-config --static: the program still needs libtovan.so" >&2
  exit 1
fi
"$Work/roundtrip-static" >/dev/null

# The calls the header declares, the ones the version script names and the
# ones the library exports (each with its version node) are the same list.
Declared=$(grep -o 'TOVAN_API [^(]*(' "$Prefix/include/tovan/tovan.h" | grep -o 'tovan_[a-z_0-9]*($' |
  tr -d '(' | sort)
Named=$(grep -o '^ *tovan_[a-z_0-9]*;' "$Source/lib/tovan.map" | tr -d ' ;' | sort)
Exported=$(nm -D --defined-only "$Prefix/$LibDir/libtovan.so" | awk '$3 !~ /^TOVAN_/ {print $3}' |
  sort)
# Each call with the node the map names it in.
Expected=$(awk '/^TOVAN_[0-9.]* *\{/ {Node = $1} /^ *tovan_[a-z_0-9]*;/ {gsub(/[ ;]/, ""); print $0 "@@" Node}' \
  "$Source/lib/tovan.map" | sort)
for Pair in "header:$Declared" "exports:$(echo "$Exported" | sed 's/@@.*//')"; do
  if [ "${Pair#*:}" != "$Named" ]; then
    echo "libtovan: the ${Pair%%:*} and tovan.map list different calls:" >&2
    diff <(echo "$Named") <(echo "${Pair#*:}") >&2 || true
    exit 1
  fi
done
if [ "$Exported" != "$Expected" ]; then
  echo "libtovan: exports outside their version node:" >&2
  diff <(echo "$Expected") <(echo "$Exported") >&2 || true
  exit 1
fi
readelf -d "$Prefix/$LibDir/libtovan.so" | grep -q 'SONAME.*libtovan\.so\.[0-9]*\]'

"$CMake" -S "$Source/tests/lib/cmake-user" -B "$Work/user" -G Ninja -DCMAKE_PREFIX_PATH="$Prefix" \
  -DEXAMPLE_SOURCE="$Source/lib/examples/roundtrip.c" >/dev/null
"$CMake" --build "$Work/user" >/dev/null
LD_LIBRARY_PATH=$Prefix/$LibDir "$Work/user/roundtrip_shared"
"$Work/user/roundtrip_static"

# The installed tool finds its library on its own (no LD_LIBRARY_PATH) and
# decodes through each installed image; the helpers run.
head -c 20000 "$Source/README.md" > "$Work/sample"
"$Prefix/bin/tovan" compress -q "$Work/sample" -o "$Work/sample.sec"
for Arch in ia32 x64 aarch64 arm riscv64; do
  for Kind in te ffs map size.txt; do
    [ -s "$Prefix/share/tovan/$Arch/TovanDxeIplPeim.$Kind" ] ||
      { echo "not installed: share/tovan/$Arch/TovanDxeIplPeim.$Kind" >&2; exit 1; }
  done
  # By architecture name: the installed image, found from the tool.
  "$Prefix/bin/tovan" decompress -v --image "$Arch" "$Work/sample.sec" -o "$Work/sample.$Arch" \
    2> "$Work/image.log"
  grep -qF "image $Prefix/share/tovan/$Arch/TovanDxeIplPeim.te" "$Work/image.log" ||
    { cat "$Work/image.log" >&2; echo "--image $Arch: not the installed image" >&2; exit 1; }
  cmp "$Work/sample" "$Work/sample.$Arch"
done
# The tool component with the runtime one, as docs/packaging.md installs
# them, alone in a prefix: the tool finds the library by itself.
"$CMake" --install "$Build" --prefix "$Work/tool" --component runtime >/dev/null
"$CMake" --install "$Build" --prefix "$Work/tool" --component tool >/dev/null
"$Work/tool/bin/tovan" compress -q -c "$Work/sample" | "$Work/tool/bin/tovan" decompress -q -c > "$Work/sample.tool"
cmp "$Work/sample" "$Work/sample.tool"

# Every program the build makes (tovan and tovan-*, not the test programs)
# is installed, runs, and has its man page when the build made them.
Programs=$(cd "$Build/bin" && ls tovan tovan-* | grep -v '_')
for Program in $Programs; do
  [ -x "$Prefix/bin/$Program" ] || { echo "not installed: bin/$Program" >&2; exit 1; }
  "$Prefix/bin/$Program" --help >/dev/null
done
if [ -d "$Build/man" ]; then
  for Program in $Programs; do
    Page=$Prefix/share/man/man1/$Program.1.gz
    MANWIDTH=80 man -l "$Page" 2>/dev/null | grep -q "^NAME" ||
      { echo "no readable man page $Page" >&2; exit 1; }
  done
  # Each command's options are on tovan's page (in roff, '-' is written \-).
  zcat "$Prefix/share/man/man1/tovan.1.gz" | grep -qF -- '\-\-max\-output'
else
  echo "man pages not checked: the build made none (help2man missing)"
fi
grep -q '^complete -F _tovan tovan$' "$Prefix/share/bash-completion/completions/tovan"

Module=$(find "$Prefix" -name 'tovan*.so' -path '*-packages/*' | head -n 1)
if [ -n "$Module" ]; then
  PYTHONPATH=$(dirname "$Module") /usr/bin/python3 -c \
    'import tovan; assert tovan.decompress(tovan.compress(b"abc" * 100)) == b"abc" * 100; print("python module", tovan.__version__, "from", tovan.__file__)'
  for Stub in __init__.pyi py.typed; do
    [ -f "$(dirname "$Module")/tovan-stubs/$Stub" ] || { echo "no tovan-stubs/$Stub beside $Module" >&2; exit 1; }
  done
fi
echo "install test passed"
