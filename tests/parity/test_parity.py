# SPDX-License-Identifier: BSD-2-Clause-Patent
"""One table of inputs through the C library, the Python module and the tool.

Each runner reports the same things: whether the input was decoded, refused,
or decoded with trailing garbage after it; the module's status name (None
when the library refused the input before the module saw it, or judged what
the module produced); the reason; and the output. All three must agree.
"""
import ctypes
import os
import subprocess
import tempfile

import pytest

import tovan

TOOL = os.environ["TOVAN_TOOL"]
LIBRARY = ctypes.CDLL(os.environ["TOVAN_LIBRARY"])

OK, CHECKSUM = 0, -9
FOLLOWS_NOTHING, FOLLOWS_GARBAGE = 0, 2


class Details(ctypes.Structure):
    _fields_ = [("module_called", ctypes.c_int), ("status", ctypes.c_uint64),
                ("status_name", ctypes.c_char_p), ("looks_like_other_kind", ctypes.c_int),
                ("reason", ctypes.c_char * 160)]


class Info(ctypes.Structure):
    _fields_ = [("is_section", ctypes.c_int), ("extended", ctypes.c_int),
                ("header_size", ctypes.c_uint32), ("section_size", ctypes.c_uint32),
                ("section_type", ctypes.c_uint8), ("compression_type", ctypes.c_uint8),
                ("uncompressed_length", ctypes.c_uint32), ("payload_size", ctypes.c_uint32),
                ("has_stream_header", ctypes.c_int), ("compressed_size", ctypes.c_uint32),
                ("decoded_size", ctypes.c_uint32), ("output_size", ctypes.c_uint32)]


LIBRARY.tovan_decompress_section_alloc.argtypes = [
    ctypes.c_char_p, ctypes.c_size_t, ctypes.c_size_t, ctypes.POINTER(ctypes.c_void_p),
    ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(Details)]
LIBRARY.tovan_section_next.argtypes = [
    ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t),
    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(Details)]
LIBRARY.tovan_section_info.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(Info),
                                       ctypes.POINTER(Details)]
LIBRARY.tovan_free.argtypes = [ctypes.c_void_p]
LIBRARY.tovan_section_page_budget.argtypes = [ctypes.c_uint64]
LIBRARY.tovan_section_page_budget.restype = ctypes.c_uint32


def status_of(details):
    return details.status_name.decode() if details.status_name else None


def run_c(data):
    """The loop a C program writes: decode, then ask what follows."""
    output = b""
    while True:
        out, size, details = ctypes.c_void_p(), ctypes.c_size_t(), Details()
        result = LIBRARY.tovan_decompress_section_alloc(data, len(data), 1 << 30, ctypes.byref(out),
                                                        ctypes.byref(size), ctypes.byref(details))
        if result != OK:
            return ("refused", result == CHECKSUM, status_of(details), details.reason.decode(), b"")
        output += ctypes.string_at(out, size.value)
        LIBRARY.tovan_free(out)
        following, kind = ctypes.c_size_t(), ctypes.c_int()
        assert LIBRARY.tovan_section_next(data, len(data), ctypes.byref(following),
                                          ctypes.byref(kind), ctypes.byref(details)) == OK
        if kind.value == FOLLOWS_GARBAGE:
            return ("garbage", False, None, details.reason.decode(), output)
        if kind.value == FOLLOWS_NOTHING:
            return ("decoded", False, None, "", output)
        data = data[following.value:]


def run_python(data):
    try:
        return ("decoded", False, None, "", tovan.decompress(data))
    except tovan.Error as error:
        # Python raises where the tool exits non-zero; trailing garbage is
        # the one refusal the tool only warns about, after writing.
        garbage = "trailing garbage" in error.reason
        return ("garbage" if garbage else "refused", error.result == tovan.ERROR_CHECKSUM,
                error.status, error.reason, b"")


def run_tool(data):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "input.sec")
        with open(path, "wb") as file:
            file.write(data)
        done = subprocess.run([TOOL, "decompress", "-c", path], capture_output=True, check=False)
    message = done.stderr.decode()
    kind = {0: "decoded", 1: "refused", 2: "garbage"}[done.returncode]
    return kind, message, done.stdout


def stored(contents):
    return tovan.compress(contents, store=True)


DATA = b"".join(b"line %d of the parity data\n" % n for n in range(600))
OTHER = b"the second section's own bytes\n" * 40
CRC32_INNER = tovan.compress(DATA, store=True, crc32=True)[9:]  # the CRC32 section itself


def crc32_changed(offset, value):
    inner = bytearray(CRC32_INNER)
    inner[offset:offset + len(value)] = value
    return stored(bytes(inner))


def padded(section):
    return section + b"\0" * (-len(section) % 4)


GOOD = tovan.compress(DATA)
GOOD_AFTER_PADDING = GOOD + b"\xff" * (-len(GOOD) % 4)
assert len(GOOD_AFTER_PADDING) > len(GOOD), "the padding case needs an unaligned section"

# (name, input, verdict, CRC32 mismatch, status, reason (a part of it), output)
CASES = [
    ("good", GOOD, "decoded", False, None, "", DATA),
    ("CRC32 good", tovan.compress(DATA, crc32=True), "decoded", False, None, "", DATA),
    ("CRC32 mismatch", crc32_changed(40, b"X"), "refused", True, "EFI_SUCCESS",
     "CRC32 mismatch: the data's CRC32 is", b""),
    ("CRC32 DataOffset 0xFFFF", crc32_changed(20, b"\xff\xff"), "refused", False, "EFI_SUCCESS",
     "DataOffset 65535 lies beyond", b""),
    ("CRC32 DataOffset 4", crc32_changed(20, b"\x04\x00"), "refused", False, "EFI_SUCCESS",
     "DataOffset 4 lies inside", b""),
    ("CRC32 Size one short", crc32_changed(0, bytes([CRC32_INNER[0] - 1])), "refused", False,
     "EFI_SUCCESS", "1 byte more follow", b""),
    ("CRC32 GUID byte flipped", crc32_changed(6, bytes([CRC32_INNER[6] ^ 1])), "refused", False,
     "EFI_SUCCESS", "its GUID differs from the CRC32 GUID in 1 byte", b""),
    ("CRC32 trailing byte", stored(CRC32_INNER + b"\0"), "refused", False, "EFI_SUCCESS",
     "1 byte more follow", b""),
    ("trailing padding", GOOD_AFTER_PADDING, "decoded", False, None, "", DATA),
    ("trailing garbage", padded(GOOD) + b"garbage", "garbage", False, None, "trailing garbage",
     DATA),
    ("two sections", padded(GOOD) + tovan.compress(OTHER), "decoded", False, None, "",
     DATA + OTHER),
    ("garbage header", b"garbage", "refused", False, "EFI_INVALID_PARAMETER",
     "not a compression section", b""),
    ("oversize declared", GOOD[:40], "refused", False, None,
     "the section declares %d bytes but the input holds 40" % len(GOOD), b""),
]


@pytest.mark.parametrize("name,data,verdict,mismatch,status,reason,output", CASES,
                         ids=[case[0] for case in CASES])
def test_library_and_python(name, data, verdict, mismatch, status, reason, output):
    del name
    c_run = run_c(data)
    assert c_run[:3] == (verdict, mismatch, status)
    assert reason in c_run[3]
    assert c_run[4] == output
    # Python: the same verdict, status and reason, word for word.
    assert run_python(data)[:4] == c_run[:4]


@pytest.mark.parametrize("data,verdict,output", [
    pytest.param(case[1], case[2], case[6], id=case[0]) for case in CASES])
def test_tool(data, verdict, output):
    """The same verdict and output as the library, and a message that holds
    its reason and the module's status."""
    c_run = run_c(data)
    tool_verdict, message, tool_output = run_tool(data)
    assert tool_verdict == verdict, message
    assert c_run[3] in message
    if c_run[2] not in (None, "EFI_SUCCESS"):
        assert c_run[2] in message
    if verdict != "refused":
        assert tool_output == output


@pytest.mark.parametrize("data", [b"garbage", b"\x10\x00\x00\x01\x00", GOOD[:40]],
                         ids=["garbage", "short header", "oversize"])
def test_info_reports_the_decompress_status(data):
    details = Details()
    assert LIBRARY.tovan_section_info(data, len(data), ctypes.byref(Info()),
                                      ctypes.byref(details)) != OK
    with pytest.raises(tovan.Error) as decoded:
        tovan.decompress(data)
    with pytest.raises(tovan.Error) as described:
        tovan.info(data)
    assert described.value.status == decoded.value.status == status_of(details)
    assert described.value.reason == decoded.value.reason == details.reason.decode()
    # The tool's info says the same, and exits as decompress does.
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "input.sec")
        with open(path, "wb") as file:
            file.write(data)
        described_by_tool = subprocess.run([TOOL, "info", path], capture_output=True, check=False)
    assert run_tool(data)[0] == "refused" and described_by_tool.returncode == 1
    text = described_by_tool.stdout.decode() + described_by_tool.stderr.decode()
    assert details.reason.decode() in text
    if status_of(details) is not None:
        assert status_of(details) in text


# The module's page budget of a section, as C and Python give it.
@pytest.mark.parametrize("size", [0, 1, 4096, 4097, 2**32 - 1, 2**32, 2**64 - 1])
def test_section_page_budget(size):
    assert tovan.section_page_budget(size) == LIBRARY.tovan_section_page_budget(size)
