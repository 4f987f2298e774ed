#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Boots a flash image on its QEMU machine model and judges the boot by the
# exit status and the result line together (a machine that stops on its own,
# a triple fault under -no-reboot for one, can exit with 0 too).
#
#   RunBoot.py --arch ia32|x64|aarch64|arm|riscv64 --flash FLASH [--case NAME]
#              [--fail-allocation N] [--damage [stream|type]] [--alignment-check] [--mmu-off]
#              [--expect pass|fail [--line REGEX]]
#
# Without --expect it only boots and prints the console and the boot time
# (the QEMU process's wall-clock time; the console's own times are virtual).
# Exit status: 0 as expected, 1 not, 2 usage, 77 QEMU missing (a skip).
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

# Per architecture: QEMU program, its arguments (FLASH stands for the image),
# and the exit statuses of a passed and a failed boot. isa-debug-exit exits
# with (value << 1) | 1; semihosting with the value (AArch64) or with 0 for
# an application exit and 1 otherwise (ARM); the test device with 0 or the
# code it is given (RISC-V).
MACHINES = {
    "ia32": ("qemu-system-i386",
             ["-machine", "q35", "-cpu", "qemu32,+nx", "-m", "6G", "-bios", "FLASH",
              "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04", "-debugcon", "stdio"], 1, 3),
    "x64": ("qemu-system-x86_64",
            ["-machine", "q35", "-m", "6G", "-bios", "FLASH",
             "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04", "-debugcon", "stdio"], 1, 3),
    "aarch64": ("qemu-system-aarch64",
                ["-machine", "virt", "-cpu", "cortex-a57", "-m", "6G",
                 "-drive", "if=pflash,format=raw,readonly=on,file=FLASH",
                 "-semihosting", "-serial", "stdio"], 0, 1),
    "arm": ("qemu-system-arm",
            ["-machine", "virt", "-cpu", "cortex-a15", "-m", "1G",
             "-drive", "if=pflash,format=raw,readonly=on,file=FLASH",
             "-semihosting-config", "enable=on,target=native", "-serial", "stdio"], 0, 1),
    "riscv64": ("qemu-system-riscv64",
                ["-machine", "virt", "-bios", "none", "-m", "256M",
                 "-drive", "if=pflash,format=raw,readonly=on,file=FLASH", "-serial", "stdio"], 0, 1),
}
# The machines whose flash0 is a pflash drive, with its size, to which the file is padded.
PFLASH_SIZES = {"aarch64": 64 << 20, "arm": 64 << 20, "riscv64": 32 << 20}
# The machines whose QEMU offers no fw_cfg files (-fw_cfg comes before the
# device exists on RISC-V virt): the case goes into RAM at this address
# instead, as a block the stand-in reads (boot/riscv64/ConfigBlock.cpp).
CONFIG_BLOCK_ADDRESS = {"riscv64": 0x87FFF000}
CONFIG_BLOCK_SIGNATURE = b"TOVANCFG"
# -icount shift=0,sleep=off: virtual time advances 1 ns per instruction
# executed and never waits for the host, so the times the boot prints are the
# same on every run of the same flash.
COMMON = ["-nodefaults", "-display", "none", "-no-reboot", "-icount", "shift=0,sleep=off"]
FV_SIGNATURE = b"_FVH"
FILETYPE_FV_IMAGE = 0x0B
SECTION_COMPRESSION = 0x01


def damage_compression_section(flash, what):
    """Damages the compression section of the outer volume's firmware-volume
    image file: 16 bytes flipped in the middle of its stream, or its
    compression type made unknown. Returns the offset or None."""
    for base in range(0, len(flash) - 0x48, 0x1000):
        if flash[base + 40:base + 44] != FV_SIGNATURE:
            continue
        length = struct.unpack_from("<Q", flash, base + 32)[0]
        at = base + ((struct.unpack_from("<H", flash, base + 48)[0] + 7) & ~7)
        while at + 24 <= base + length:
            size = int.from_bytes(flash[at + 20:at + 23], "little")
            if size < 24 or flash[at:at + 24] == b"\xff" * 24:
                break
            section = at + 24
            if flash[at + 18] == FILETYPE_FV_IMAGE and flash[section + 3] == SECTION_COMPRESSION:
                if what == "type":
                    flash[section + 8] = 0x7F  # CompressionType
                    return section + 8
                section_size = int.from_bytes(flash[section:section + 3], "little")
                middle = section + section_size // 2
                for offset in range(middle, middle + 16):
                    flash[offset] ^= 0x5A
                return middle
            at = (at + size + 7) & ~7
    return None


def main():
    parser = argparse.ArgumentParser(description="Boot a flash image on QEMU and judge the boot.")
    parser.add_argument("--arch", required=True, choices=sorted(MACHINES))
    parser.add_argument("--flash", required=True)
    parser.add_argument("--case", default="good", help="good, decoy or flash-write")
    parser.add_argument("--fail-allocation", type=int, default=0, metavar="N",
                        help="refuse the Nth AllocatePages call")
    parser.add_argument("--damage", nargs="?", const="stream", choices=["stream", "type"],
                        help="boot a copy whose compression section is damaged: bytes of its "
                             "stream flipped (the default), or its compression type unknown")
    parser.add_argument("--machine-option", action="append", default=[], metavar="OPTION",
                        help="one more -machine option, e.g. virtualization=on")
    parser.add_argument("--alignment-check", action="store_true",
                        help="AArch64, ARM: run the module with the CPU's alignment checking on (SCTLR.A)")
    parser.add_argument("--mmu-off", action="store_true",
                        help="AArch64, ARM: run the module with the MMU off")
    parser.add_argument("--expect", choices=["pass", "fail"])
    parser.add_argument("--line", help="a regular expression the result line must match")
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--quiet", action="store_true", help="print the console only on failure")
    arguments = parser.parse_args()

    program, machine, pass_status, fail_status = MACHINES[arguments.arch]
    qemu = shutil.which(program)
    if qemu is None:
        print(f"SKIP: {program} is not installed (scripts/install-deps.sh installs it)")
        return 77
    with tempfile.TemporaryDirectory() as work:
        flash_path = arguments.flash
        if arguments.damage or arguments.arch in PFLASH_SIZES:
            flash = bytearray(open(arguments.flash, "rb").read())
            if arguments.damage:
                where = damage_compression_section(flash, arguments.damage)
                if where is None:
                    print(f"{arguments.flash}: no compression section of a firmware-volume image file")
                    return 1
                print(f"runner: damaged the compression section ({arguments.damage}) at flash offset "
                      f"{where:#x}")
            if arguments.arch in PFLASH_SIZES:
                flash.extend(b"\xff" * (PFLASH_SIZES[arguments.arch] - len(flash)))  # flash0's size
            flash_path = os.path.join(work, "flash.bin")
            open(flash_path, "wb").write(flash)
        command = [qemu] + [flash_path if a == "FLASH" else a.replace("=FLASH", "=" + flash_path)
                            for a in machine] + COMMON
        for option in arguments.machine_option:
            command += ["-machine", option]
        files = [("opt/tovan/case", arguments.case)]
        if arguments.alignment_check:
            files.append(("opt/tovan/alignment", "on"))
        if arguments.mmu_off:
            files.append(("opt/tovan/mmu", "off"))
        if arguments.fail_allocation:
            files.append(("opt/tovan/fail-allocation", str(arguments.fail_allocation)))
        if arguments.arch in CONFIG_BLOCK_ADDRESS:
            # The signature, then each file as its name and its text, both
            # NUL-terminated, and an empty name at the end.
            block = CONFIG_BLOCK_SIGNATURE + b"".join(
                name.encode() + b"\0" + text.encode() + b"\0" for name, text in files) + b"\0"
            block_path = os.path.join(work, "config.bin")
            open(block_path, "wb").write(block)
            command += ["-device", f"loader,file={block_path},"
                        f"addr={CONFIG_BLOCK_ADDRESS[arguments.arch]:#x},force-raw=on"]
        else:
            for name, text in files:
                command += ["-fw_cfg", f"name={name},string={text}"]
        started = time.monotonic()
        try:
            run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 timeout=arguments.timeout)
        except subprocess.TimeoutExpired as expired:
            sys.stdout.write((expired.stdout or b"").decode(errors="replace"))
            print(f"runner: no exit within {arguments.timeout} s: the boot hangs")
            return 1
        elapsed = time.monotonic() - started
    console = run.stdout.decode(errors="replace")
    results = [line for line in console.splitlines() if line.startswith("RESULT ")]
    verdict = {pass_status: "pass", fail_status: "fail"}.get(run.returncode, "neither")
    report = [f"runner: exit status {run.returncode} ({verdict}), boot time {elapsed * 1000:.0f} ms"
              " (QEMU process, start to exit)"]
    problems = []
    if len(results) != 1:
        problems.append(f"{len(results)} result lines, expected one")
    if arguments.expect:
        if verdict != arguments.expect:
            problems.append(f"exit status {run.returncode}, expected the {arguments.expect} status "
                            f"{pass_status if arguments.expect == 'pass' else fail_status}")
        wanted = "RESULT PASS" if arguments.expect == "pass" else "RESULT FAIL"
        if results and not results[-1].startswith(wanted):
            problems.append(f"the result line does not start with {wanted}")
        if arguments.line and not (results and re.match(arguments.line, results[-1])):
            problems.append(f"no result line matching '{arguments.line}'")
    if not arguments.quiet or problems:
        sys.stdout.write(console)
    print("\n".join(report + [f"runner: {problem}" for problem in problems]))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
