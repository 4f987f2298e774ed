#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The figures the pages in docs/ give of what the build makes, taken from a build.

A page marks each generated piece with two comments:

    <!-- figures: NAME -->
    ...
    <!-- end figures -->

and this script makes the text between them from the build: the images'
bytes, linked bases and TE header addresses (their .size.txt), where their
.ffs files start (the TE section in the .ffs), the deepest Decompress stack
of the image tests (tovan_image_tests, and tovan_image_tests_speed where a
row offers the speed build), the boot
flashes' volumes (tovan info of each outer.fv), each architecture's boot
times and the IA-32 boot's console (boot/RunBoot.py). Every architecture of the build's image list
(image/images.tsv, one line per row of cmake/Architectures.cmake) gets its
row.

    doc-figures.py BUILD_DIR [--update]

Without --update it fails, showing the difference, when a page's figures
are not the build's; with it, it writes them into the pages. The figures
are those of the default configuration (tests/docs/CMakeLists.txt runs
the check only in a build of the host presets' kind): in a build with
another image base or decoder build it does nothing and exits 77 (skipped).
Of the boot's console, the figures that follow from the size of the inner
volume (the code of tovan-pe2te, which follows every change to it) are
shown as "…"; the boot times, QEMU's virtual time, which follows that
volume too, stand when they lie within TOLERANCE of the build's.
"""
import argparse
import difflib
import os
import re
import subprocess
import sys

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGES = ["docs/integration.md", "docs/images.md", "docs/boot.md"]
REGION = re.compile(r"(<!-- figures: (\S+) -->\n)(.*?)(<!-- end figures -->)", re.S)

# What the boot flashes' outer volumes hold, by file name (GUID) or type.
BOOT_FILES = {
    "pad": "pad file (0xF0), so that the next file's TE image lies at its linked address",
    "PEIM": "the module's PEIM file (0x06, fixed): dependency TRUE, TE section, name; the TE image at {te}",
    "0606F5D7-06FB-4C71-BC28-26AE3EEB8F88": "free-form file (0x02) `0606F5D7-…`: a raw section with the inner "
                                            "files' FNV-1a digests, recorded when the flash was built",
    "1F4E72C1-BC64-4AE4-B896-A4E95B6AD8B3": "firmware-volume image file (0x0B): a compression section "
                                            "(standard compression) of a firmware-volume image section (0x17) "
                                            "holding the inner volume",
}


# The console lines of the boot whose figures follow from the inner volume's size.
INNER_VOLUME_LINES = ("inner:", "volume: file 1F4E72C1", "volume: firmware-volume image", "Decompress:",
                      "AllocatePages: call 2", "AllocatePages: call 3", "pages:")
# Of those, the ones whose addresses lie in the flash, which stay.
KEPT_ADDRESS_LINES = ("volume:", "Decompress: compression section")


class Image:
    def __init__(self, build, fields):
        (self.id, self.name, self.stem, self.code_name, self.decoder, self.other_stem, self.default_base,
         *budgets) = fields
        self.byte_budget, self.stack_budget, self.speed_byte_budget, self.speed_stack_budget = map(int, budgets)
        self.size_text = read(os.path.join(build, self.stem + ".size.txt"))
        self.bytes = number(r"^TE image \S+: (\d+) bytes", self.size_text)
        # The other build's image exists only where the row offers the speed build.
        self.other_bytes = None
        if self.other_stem:
            other_text = read(os.path.join(build, self.other_stem + ".size.txt"))
            self.other_bytes = number(r"^TE image \S+: (\d+) bytes", other_text)
        self.base = number(r"linked base (0x[0-9A-F]+)", self.size_text)
        self.te_header = number(r"TE header at (0x[0-9A-F]+)", self.size_text)
        self.stripped = number(r"StrippedSize (\d+)", self.size_text)
        ffs = open(os.path.join(build, self.stem + ".ffs"), "rb").read()
        self.ffs_start = self.te_header - te_data_offset(ffs)


def read(path):
    return open(path, encoding="utf-8").read()


def number(pattern, text):
    found = re.search(pattern, text, re.M)
    if not found:
        sys.exit(f"doc-figures: no '{pattern}' in a size report")
    return int(found.group(1), 0)


def te_data_offset(ffs):
    """Where the TE section's data starts in an FFS file (24-byte header, then sections)."""
    at = 24
    while at + 4 <= len(ffs):
        size = int.from_bytes(ffs[at:at + 3], "little")
        header = 4
        if size == 0xFFFFFF:
            size, header = int.from_bytes(ffs[at + 4:at + 8], "little"), 8
        if ffs[at + 3] == 0x12:
            return at + header
        if size < header:
            break
        at = (at + size + 3) & ~3
    sys.exit("doc-figures: no TE section in an .ffs")


def stacks(build, program, call="Decompress"):
    """Each image's deepest Decompress (or entry point, call "entry point") over
    the image tests' corpus, by CODE_NAME."""
    run = subprocess.run([os.path.join(build, "bin", program), "--gtest_filter=Corpus*"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    text = run.stdout.decode()
    if run.returncode != 0:
        sys.exit(f"doc-figures: {program} failed:\n{text}")
    return {m.group(1): int(m.group(2))
            for m in re.finditer(r"^(\S+) image: emulated stack .*" + call + r" (\d+) bytes", text, re.M)}


def hex32(value):
    return f"0x{value:08X}"


# A figure that may differ from the page's by this fraction and still stand:
# the boot times are QEMU's virtual time, which follows the instructions the
# boot executes (-icount), and the inner volume the boot decompresses and
# checks holds the code of tovan-pe2te, so they move a little with every
# change to that program.
TOLERANCE = 0.05
TOLERANT = re.compile(r"\x00(\d+)\x00")


def tolerant(value):
    """A figure the check accepts within TOLERANCE of the page's."""
    return f"\x00{value}\x00"


def settle(page_text, build_text):
    """The build's text, except that where it matches the page's text but for
    tolerant figures that lie within TOLERANCE of the page's, the page's
    text stands."""
    parts = TOLERANT.split(build_text)
    plain = TOLERANT.sub(r"\1", build_text)
    pattern = "".join(re.escape(part) if index % 2 == 0 else r"(\d+)" for index, part in enumerate(parts))
    found = re.fullmatch(pattern, page_text)
    if not found:
        return plain
    for page_value, build_value in zip(found.groups(), parts[1::2]):
        if abs(int(page_value) - int(build_value)) > TOLERANCE * int(build_value):
            return plain
    return page_text


def boot_run(build, arch):
    """The console of the arch's good boot, as the page shows it, and its
    times (virtual microseconds from reset to exit and of the Decompress
    call), or None without a flash or QEMU."""
    flash = os.path.join(build, "boot", arch, "flash.bin")
    if not os.path.exists(flash):
        return None
    run = subprocess.run([sys.executable, os.path.join(SOURCE, "boot", "RunBoot.py"), "--arch", arch,
                          "--flash", flash, "--expect", "pass"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    if run.returncode == 77:
        return None  # no QEMU
    if run.returncode != 0:
        sys.exit(f"doc-figures: the {arch} boot failed:\n{run.stdout.decode()}")
    # The wall-clock time differs from run to run; the inner volume holds the
    # code of tovan-pe2te, whose bytes follow every change to that program
    # and its libraries, so the figures that follow from its size are left
    # out, and its virtual times are held to TOLERANCE.
    text = run.stdout.decode().replace("\r", "")
    times = {}
    for key, pattern in (("exit", r"^boot: (\d+) us from reset to exit"),
                         ("decompress", r"^time: Decompress took (\d+) us")):
        found = re.search(pattern, text, re.M)
        if not found:
            sys.exit(f"doc-figures: the {arch} boot printed no '{pattern}'")
        times[key] = int(found.group(1))
    lines = []
    for line in text.split("\n"):
        line = re.sub(r"boot time \d+ ms", "boot time N ms", line)
        line = re.sub(r"^(boot: |time: Decompress took )(\d+)( us)",
                      lambda found: found.group(1) + tolerant(found.group(2)) + found.group(3), line)
        if any(line.startswith(prefix) for prefix in INNER_VOLUME_LINES) and "stored section" not in line:
            line = re.sub(r"FNV-1a 0x[0-9A-F]+", "FNV-1a …", line)
            if not line.startswith(KEPT_ADDRESS_LINES):
                line = re.sub(r"\b0x[0-9A-F]{6,}\b(?!-)", "0x…", line)
            line = re.sub(r"\b\d{2,}( bytes| pages)", r"…\1", line)
        lines.append(line)
    return "\n".join(lines), times


def boot_stack(boot):
    found = re.search(r"^stack: Decompress used (\d+) bytes", boot[0] if boot else "", re.M)
    return found.group(1) if found else "—"


def boot_times(boot):
    if not boot:
        return "—"
    return f"{tolerant(boot[1]['exit'])} / {tolerant(boot[1]['decompress'])}"


def volume_table(build, arch, image):
    """The rows of a boot flash's outer volume, from tovan info."""
    volume = os.path.join(build, "boot", arch, "outer.fv")
    run = subprocess.run([os.path.join(build, "bin", "tovan"), "info", volume], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, check=False)
    text = run.stdout.decode()
    header = re.search(r"^firmware volume: (\d+) bytes \((\d+) blocks of (\d+)\), (\S+), erase polarity (\d), "
                       r"header (\d+) bytes", text, re.M)
    if not header:
        sys.exit(f"doc-figures: tovan info {volume}:\n{text}")
    size, blocks, block, kind, polarity, header_bytes = header.groups()
    base = image.base
    rows = ["| address | what |", "|---|---|",
            f"| {hex32(base)} | outer firmware volume: header ({kind}, erase polarity {polarity}, {blocks} blocks "
            f"of {int(block) // 1024} KiB, {int(header_bytes):#x} bytes) |"]
    for found in re.finditer(r"^  0x([0-9a-f]+) +(\d+)  (\S+(?: \S+)*?) +([0-9A-F-]{36})$", text, re.M):
        offset, file_size, kind, name = int(found.group(1), 16), int(found.group(2)), found.group(3), found.group(4)
        what = BOOT_FILES.get(name) or BOOT_FILES.get(kind)
        if what is None:
            sys.exit(f"doc-figures: the boot volume holds a file this script cannot describe: {name} {kind}")
        rows.append(f"| {hex32(base + offset)} | " + what.format(te=hex32(image.te_header), size=file_size) + " |")
    rows.append(f"| … {hex32(base + int(size) - 1)} | erased (0xFF) |")
    return "\n".join(rows)


def figures(build):
    images = [Image(build, line.split("\t")) for line in read(os.path.join(build, "image", "images.tsv")).splitlines()]
    if any(i.decoder != "size" or i.base != int(i.default_base, 0) for i in images):
        print("doc-figures: the build's image bases or decoder build are not the default ones; the pages "
              "give those of the default, so nothing is checked")
        sys.exit(77)
    size_stack = stacks(build, "tovan_image_tests")
    entry_stack = stacks(build, "tovan_image_tests", "entry point")
    speed_stack = {}
    if any(i.other_bytes is not None for i in images):
        speed_stack = stacks(build, "tovan_image_tests_speed")
    consoles = {i.id: boot_run(build, i.id.lower()) for i in images}
    made = {}
    made["placement"] = "\n".join(
        ["| architecture | linked base | TE header at | the `.ffs` file starts at |", "|---|---|---|---|"] +
        [f"| {i.name} | {hex32(i.base)} | {hex32(i.te_header)} | {hex32(i.ffs_start)} |" for i in images])
    made["stack"] = "\n".join(
        ["| architecture | budget | deepest `Decompress`, image tests | `Decompress` in the QEMU boot |",
         "|---|---|---|---|"] +
        [f"| {i.name} | {i.stack_budget} | {size_stack.get(i.code_name, '—')} | {boot_stack(consoles[i.id])} |"
         for i in images])
    made["images"] = "\n".join(
        ["| architecture | image | bytes | stack | entry stack | boot in QEMU, µs: reset to exit / `Decompress` "
         "| linked base (cache variable) |",
         "|---|---|---|---|---|---|---|"] +
        [f"| {i.name} | `build/{i.stem}.te` | {i.bytes} | {size_stack.get(i.code_name, '—')} | "
         f"{entry_stack.get(i.code_name, '—')} | {boot_times(consoles[i.id])} | "
         f"`TOVAN_IMAGE_BASE_{i.id}`, {hex32(i.base)} |" for i in images])
    made["builds"] = "\n".join(
        ["| architecture | size build (default): bytes / stack | budgets | speed build: bytes / stack | budgets |",
         "|---|---|---|---|---|"] +
        [f"| {i.name} | {i.bytes} / {size_stack.get(i.code_name, '—')} | {i.byte_budget} / {i.stack_budget} | " +
         (f"{i.other_bytes} / {speed_stack.get(i.code_name, '—')} | {i.speed_byte_budget} / {i.speed_stack_budget} |"
          if i.other_bytes is not None else "not offered (host only) | — |")
         for i in images])
    for image in images:
        arch = image.id.lower()
        if os.path.exists(os.path.join(build, "boot", arch, "outer.fv")):
            made[f"boot-volume-{arch}"] = volume_table(build, arch, image)
        if consoles[image.id]:
            made[f"boot-console-{arch}"] = "```\n" + consoles[image.id][0].rstrip("\n") + "\n```"
    return made


def main():
    parser = argparse.ArgumentParser(description="Check or write the docs' figures from a build.")
    parser.add_argument("build")
    parser.add_argument("--update", action="store_true", help="write the build's figures into the pages")
    arguments = parser.parse_args()
    made = figures(os.path.abspath(arguments.build))
    stale = False
    for page in PAGES:
        path = os.path.join(SOURCE, page)
        text = read(path)

        def replace(found):
            name = found.group(2)
            if name not in made:
                sys.exit(f"doc-figures: {page}: no figures named {name}")
            return found.group(1) + settle(found.group(3), made[name] + "\n") + found.group(4)

        if not REGION.search(text):
            sys.exit(f"doc-figures: {page} holds no figures (a marker broken?)")
        new = REGION.sub(replace, text)
        if new == text:
            continue
        if arguments.update:
            open(path, "w", encoding="utf-8").write(new)
            print(f"doc-figures: {page} updated")
        else:
            stale = True
            sys.stdout.writelines(difflib.unified_diff(text.splitlines(True), new.splitlines(True),
                                                       page + " (the page)", page + " (the build)"))
    if stale:
        print(f"doc-figures: the pages' figures are not the build's; scripts/doc-figures.py {arguments.build} "
              "--update writes them")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
