#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Makes the decode benchmark's corpus in bench/corpus/ (not committed):
#
#   code-efi-<nic>.efi   the EFI driver images (PE) inside the option ROMs of
#                        Debian's ipxe-qemu package, only those whose EFI ROM
#                        header says they are not compressed
#   code-cmake-1m.bin    1 MiB of machine code from the middle of the .text
#                        section of a large ELF program (/usr/bin/cmake)
#   code-clangcpp-1m.bin the same from a C++ shared library (libclang-cpp.so.14,
#                        which clang brings)
#   text-licenses.txt    English text: the licenses in /usr/share/common-licenses
#   text-copyright-1m.txt  English text: the first 1 MiB of the licence texts
#                        there and in /usr/share/doc/*/copyright, concatenated
#   zeros-1m.bin         1 MiB of zero bytes
#   random-1m.bin        1 MiB of pseudo-random bytes (fixed seed)
#   small-code-4k.bin    small sections: 4, 8 and 16 KiB of code from the
#   small-code-8k.bin    first EFI image, and 8 KiB of licence text
#   small-code-16k.bin
#   small-text-8k.txt
#
# Usage: bench/make-corpus.sh [--force]   (needs apt-get, dpkg-deb, python3)
set -euo pipefail
cd "$(dirname "$0")"
CORPUS=corpus
if [ "${1:-}" = "--force" ]; then
  rm -rf "$CORPUS"
fi
if [ -f "$CORPUS/.complete" ]; then
  exit 0
fi
mkdir -p "$CORPUS"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# Option ROMs of ipxe-qemu.
(cd "$WORK" && apt-get download -q ipxe-qemu >/dev/null 2>&1) || {
  echo "make-corpus: 'apt-get download ipxe-qemu' failed (run 'apt-get update' first?)" >&2
  exit 1
}
dpkg-deb -x "$WORK"/ipxe-qemu_*.deb "$WORK/root"

# Walks each ROM's images (PCI expansion ROM layout: 0x55AA, PCIR structure
# with the image length and last-image flag). For an EFI image (code type 3)
# it reads the EFI ROM header's CompressionType at offset 0x0C and keeps the
# PE image only when it is 0 (not compressed); a compressed image is skipped
# unread. The PE image is cut at the end of its last section's raw data.
python3 - "$CORPUS" "$WORK"/root/usr/lib/ipxe/qemu/efi-*.rom <<'EOF'
import os, struct, sys

corpus, roms = sys.argv[1], sys.argv[2:]
kept = 0
for rom in sorted(roms):
    data = open(rom, 'rb').read()
    nic = os.path.basename(rom)[len('efi-'):-len('.rom')]
    offset = 0
    while offset + 0x1A <= len(data) and data[offset:offset + 2] == b'\x55\xaa':
        pcir = offset + struct.unpack_from('<H', data, offset + 0x18)[0]
        if data[pcir:pcir + 4] != b'PCIR':
            break
        length = struct.unpack_from('<H', data, pcir + 0x10)[0] * 512
        code_type, indicator = data[pcir + 0x14], data[pcir + 0x15]
        if length == 0:
            break
        if code_type == 3:
            compression = struct.unpack_from('<H', data, offset + 0x0C)[0]
            header = struct.unpack_from('<H', data, offset + 0x16)[0]
            if compression != 0:
                print('make-corpus: %s: EFI image at 0x%x is compressed (type %d), not used'
                      % (os.path.basename(rom), offset, compression))
            else:
                image = data[offset + header:offset + length]
                pe = struct.unpack_from('<I', image, 0x3C)[0]
                sections, optional = struct.unpack_from('<H', image, pe + 6)[0], \
                    struct.unpack_from('<H', image, pe + 20)[0]
                end = 0
                for index in range(sections):
                    entry = pe + 24 + optional + 40 * index
                    raw_size, raw_pointer = struct.unpack_from('<II', image, entry + 16)
                    end = max(end, raw_pointer + raw_size)
                image = image[:end or len(image)]
                with open(os.path.join(corpus, 'code-efi-%s.efi' % nic), 'wb') as out:
                    out.write(image)
                kept += 1
        if indicator & 0x80:
            break
        offset += length
if kept == 0:
    sys.exit('make-corpus: no uncompressed EFI image found in the ipxe-qemu ROMs')
EOF

# 1 MiB from the middle of an ELF file's .text section (64-bit little-endian ELF).
python3 - "$CORPUS" <<'EOF'
import glob, os, struct, sys

def text_slice(path, size=1 << 20):
    data = open(path, 'rb').read()
    shoff, = struct.unpack_from('<Q', data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from('<HHH', data, 0x3A)
    def section(index):
        return struct.unpack_from('<IIQQQQ', data, shoff + index * shentsize)
    names_offset = section(shstrndx)[4]
    for index in range(shnum):
        name, _, _, _, offset, length = section(index)
        if data[names_offset + name:data.index(b'\0', names_offset + name)] == b'.text':
            if length < size:
                sys.exit('make-corpus: %s: .text is smaller than %d bytes' % (path, size))
            start = offset + (length - size) // 2
            return data[start:start + size]
    sys.exit('make-corpus: %s has no .text section' % path)

corpus = sys.argv[1]
library = sorted(glob.glob('/usr/lib/x86_64-linux-gnu/libclang-cpp.so.*'))[-1]
for name, path in (('code-cmake-1m.bin', '/usr/bin/cmake'), ('code-clangcpp-1m.bin', library)):
    with open(os.path.join(corpus, name), 'wb') as out:
        out.write(text_slice(path))
EOF
find /usr/share/common-licenses -maxdepth 1 -type f | LC_ALL=C sort | xargs cat >"$CORPUS/text-licenses.txt"
# (head closes the pipe early, which ends cat with SIGPIPE: not an error here.)
{ cat "$CORPUS/text-licenses.txt"; find /usr/share/doc -mindepth 2 -maxdepth 2 -name copyright -type f |
  LC_ALL=C sort | xargs cat 2>/dev/null || true; } | head -c 1048576 >"$CORPUS/text-copyright-1m.txt"
head -c 1048576 /dev/zero >"$CORPUS/zeros-1m.bin"
python3 -c 'import random, sys; random.seed(20240101); sys.stdout.buffer.write(random.randbytes(1 << 20))' \
  >"$CORPUS/random-1m.bin"
images=("$CORPUS"/code-efi-*.efi)
head -c 8192 "${images[0]}" | tail -c 4096 >"$CORPUS/small-code-4k.bin"
head -c 16384 "${images[0]}" | tail -c 8192 >"$CORPUS/small-code-8k.bin"
head -c 32768 "${images[0]}" | tail -c 16384 >"$CORPUS/small-code-16k.bin"
head -c 16384 "$CORPUS/text-licenses.txt" | tail -c 8192 >"$CORPUS/small-text-8k.txt"

touch "$CORPUS/.complete"
ls -l "$CORPUS"
