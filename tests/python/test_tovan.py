# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The Python module over libtovan: round trips, buffer types, errors, threads."""
import array
import mmap
import os
import random
import signal
import struct
import subprocess
import sys
import threading

import pytest

import tovan


def text_like(size, seed):
    """Bytes with repeats, so that the encoder uses matches."""
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        if len(out) > 64 and rng.random() < 0.7:
            start = len(out) - rng.randint(1, 60)
            out += out[start:start + rng.randint(3, 40)]
        else:
            out.append(rng.randint(97, 122))
    return bytes(out[:size])


DATA = text_like(50000, 1)
FORMS = [
    dict(level="fast"),
    dict(level="best", extended=True),
    dict(store=True),
    dict(store=True, extended=True),
    dict(level="fast", raw=True),
    dict(level="best", raw=True),
]


@pytest.mark.parametrize("options", FORMS, ids=lambda options: ",".join(options))
@pytest.mark.parametrize("data", [b"", b"x", DATA, random.Random(2).randbytes(20000)],
                         ids=["empty", "one", "text", "random"])
def test_round_trip_and_info(options, data):
    packed = tovan.compress(data, **options)
    raw = options.get("raw", False)
    assert tovan.decompress(packed, raw=raw) == data
    info = tovan.info(packed, raw=raw)
    assert info["output_size"] == len(data)
    if raw:
        assert info["format"] == "stream"
        assert info["compressed_size"] == len(packed) - 8
    else:
        assert info["format"] == "section"
        assert info["section_size"] == len(packed)
        assert info["extended"] == options.get("extended", False)
        assert info["compression_type"] == (0 if options.get("store") else 1)


@pytest.mark.parametrize("wrap", [bytes, bytearray, memoryview,
                                  lambda b: array.array("B", b)],
                         ids=["bytes", "bytearray", "memoryview", "array"])
def test_buffer_types(wrap):
    section = tovan.compress(DATA, level="fast")
    assert tovan.decompress(wrap(section)) == DATA
    assert tovan.decompress(tovan.compress(wrap(DATA), level="fast")) == DATA
    assert tovan.info(wrap(section))["output_size"] == len(DATA)


def test_mmap_and_memoryview_slice(tmp_path):
    section = tovan.compress(DATA, level="fast")
    path = tmp_path / "section.bin"
    path.write_bytes(b"\xAA" * 100 + section + b"\xBB" * 50)
    with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        view = memoryview(mapped)
        try:
            assert tovan.decompress(view[100:100 + len(section)]) == DATA
        finally:
            view.release()


def test_non_contiguous_and_non_buffer_inputs_are_refused():
    with pytest.raises(BufferError):
        tovan.decompress(memoryview(b"abcdefgh" * 4)[::2])
    with pytest.raises(TypeError):
        tovan.compress("text is not bytes")


def stream_header(compressed_size, decoded_size):
    return struct.pack("<II", compressed_size, decoded_size)


def section_of(payload, compression_type=1, section_type=1):
    return (struct.pack("<I", 9 + len(payload))[:3] + bytes([section_type])
            + struct.pack("<IB", 0, compression_type) + payload)


# A block whose Extra set gives three symbols 1-bit codes: the decoder refuses it.
OVERSUBSCRIBED_BITS = bytes([0x00, 0x01, 0x19, 0x24])


@pytest.mark.parametrize("data, raw, result, status, reason", [
    (b"\x01\x02", True, tovan.ERROR_DATA, None, "too short for the 8-byte stream header"),
    (stream_header(9, 3) + b"abc", True, tovan.ERROR_DATA, None, "declares 9 bitstream bytes"),
    (stream_header(4, 10) + OVERSUBSCRIBED_BITS, True, tovan.ERROR_DATA, "EFI_INVALID_PARAMETER",
     "block 0 at bit 0: the Extra set is unusable"),
    (section_of(stream_header(4, 10) + OVERSUBSCRIBED_BITS), False, tovan.ERROR_DATA,
     "EFI_NOT_FOUND", "the Extra set is unusable"),
    (section_of(b"", compression_type=7), False, tovan.ERROR_DATA, "EFI_NOT_FOUND",
     "compression type 0x07"),
    (section_of(b"", section_type=0x19), False, tovan.ERROR_DATA, "EFI_INVALID_PARAMETER",
     "its type byte is 0x19"),
    (section_of(stream_header(0, 0))[:-1], False, tovan.ERROR_DATA, None, "but the input holds"),
    (section_of(stream_header(0, 0xFFFFFFFF)), False, tovan.ERROR_LIMIT, None,
     "4294967295 bytes"),
    (stream_header(0, 0xFFFFFFFF), True, tovan.ERROR_LIMIT, None, "4294967295 bytes"),
])
def test_errors_carry_result_status_and_reason(data, raw, result, status, reason):
    with pytest.raises(tovan.Error) as caught:
        tovan.decompress(data, raw=raw)
    assert isinstance(caught.value, ValueError)
    assert caught.value.result == result
    assert caught.value.status == status
    assert reason in caught.value.reason
    assert reason in str(caught.value)


def test_max_output_is_a_limit_in_both_directions():
    section = tovan.compress(DATA, level="fast")
    assert tovan.decompress(section, max_output=len(DATA)) == DATA
    with pytest.raises(tovan.Error) as caught:
        tovan.decompress(section, max_output=len(DATA) - 1)
    assert caught.value.result == tovan.ERROR_LIMIT
    stream = tovan.compress(DATA, raw=True, level="fast")
    with pytest.raises(tovan.Error):
        tovan.decompress(stream, raw=True, max_output=len(DATA) - 1)


@pytest.mark.skipif(sys.maxsize < 2**32, reason="needs a 64-bit address space")
@pytest.mark.parametrize("raw, size", [(True, 2**32), (False, 2**32 - 12)],
                         ids=["stream", "section"])
def test_input_one_byte_beyond_the_format_is_too_large(raw, size):
    with mmap.mmap(-1, size) as mapped:
        with pytest.raises(tovan.Error) as caught:
            tovan.compress(mapped, raw=raw, level="fast")
    assert caught.value.result == tovan.ERROR_INPUT_TOO_LARGE


def test_thread_count_does_not_change_the_bytes():
    data = text_like(600 * 1024, 3)  # three chunks
    for raw in (False, True):
        single = tovan.compress(data, level="fast", raw=raw, threads=1)
        assert tovan.compress(data, level="fast", raw=raw, threads=3) == single
        assert tovan.compress(data, level="fast", raw=raw) == single
        assert tovan.decompress(single, raw=raw) == data


BIG = bytes(1_000_000)


# Wrong arguments are refused before any work, with a short message that
# never quotes the data.
@pytest.mark.parametrize("call, kwargs, error, text", [
    ("compress", dict(level="medium"), ValueError, "level must be 'fast', 'best', or 1 to 9"),
    ("compress", dict(level=None), TypeError, "not NoneType"),
    ("compress", dict(level=0), ValueError, "level 0 is out of range"),
    ("compress", dict(level=True), TypeError, "not bool"),
    ("compress", dict(raw=True, store=True), ValueError, "no section header"),
    ("compress", dict(threads=-1), ValueError, "threads -1 is out of range"),
    ("compress", dict(threads=5000), ValueError, "threads 5000 is out of range: 0 (one per core) to 1024"),
    ("compress", dict(threads=2**40), ValueError, "threads 1099511627776 is out of range"),
    ("compress", dict(threads=2**63), ValueError, "threads is out of range"),
    ("compress", dict(threads="2"), TypeError, "threads must be an int"),
    ("decompress", dict(max_output=-1), ValueError, "max_output is out of range"),
    ("decompress", dict(max_output=2**64), ValueError, "max_output is out of range"),
    ("decompress", dict(max_output=None), TypeError, "max_output must be an int"),
    ("decompress", dict(maxoutput=5), TypeError, "'maxoutput' is an invalid keyword argument"),
    ("info", dict(raw=True, extra=1), TypeError, "info() takes at most 2 arguments"),
])
def test_bad_arguments_get_short_messages(call, kwargs, error, text):
    with pytest.raises(error) as caught:
        getattr(tovan, call)(BIG, **kwargs)
    assert not isinstance(caught.value, tovan.Error)
    assert text in str(caught.value)
    assert len(str(caught.value)) < 120


def test_data_must_be_bytes_like():
    for call in (tovan.compress, tovan.decompress, tovan.info):
        with pytest.raises(TypeError, match="data must be a bytes-like object, not str"):
            call("x" * 100_000)
    with pytest.raises(TypeError, match="missing required argument 'data'"):
        tovan.compress()



# The page budget rises by one page per 4096 bytes of output and saturates at
# the largest declarable size; sizes the C call cannot take are refused.
def test_section_page_budget():
    budget = tovan.section_page_budget
    for size in (0, 1, 4095, 4096, 2**31, 2**32 - 4097):
        assert budget(size + 4096) == budget(size) + 1
    assert budget(0) < budget(1)
    assert budget(2**32) == budget(2**64 - 1) == budget(2**32 - 1)
    assert budget(output_size=4097) == budget(4097)
    for size, error in ((-1, ValueError), (2**64, ValueError), (True, TypeError),
                        ("1", TypeError), (4096.0, TypeError)):
        with pytest.raises(error, match="output_size"):
            budget(size)

# Integer levels as zlib takes them: 1 to 5 are the fast level, 6 to 9 the best.
@pytest.mark.parametrize("number, name", [(1, "fast"), (5, "fast"), (6, "best"), (9, "best")])
def test_integer_levels(number, name):
    assert tovan.compress(DATA, level=number) == tovan.compress(DATA, level=name)


# info refuses what decompress refuses from the headers, in the same words,
# as `tovan info` exits 1 for it; input of the other kind gets a hint.
@pytest.mark.parametrize("data, raw, reason, hint", [
    (b"plain text, not a section", False, "its type byte is 0x69, not 0x01", None),
    (section_of(b"", compression_type=7), False, "compression type 0x07 is neither", None),
    (b"\x01\x02\x03", True, "too short for the 8-byte stream header", None),
    (tovan.compress(DATA, raw=True), False, "not a compression section", "give raw=True"),
    (tovan.compress(DATA), True, "bitstream bytes but the input holds", "without raw=True"),
])
def test_info_and_decompress_refuse_alike(data, raw, reason, hint):
    refusals = []
    for call in (tovan.info, tovan.decompress):
        with pytest.raises(tovan.Error) as caught:
            call(data, raw=raw)
        refusals.append(caught.value)
    for error in refusals:
        assert reason in error.reason
        assert error.hint is None if hint is None else hint in error.hint
        assert hint is None or hint in str(error)
    assert refusals[0].reason == refusals[1].reason


# A long compress stops for Ctrl-C between chunks: the interrupt comes out of
# the call (the profiler sees it end in an exception), not after it returns.
def test_compress_stops_for_a_signal():
    data = random.Random(5).randbytes(1 << 20) * 8
    events = []

    def profile(frame, event, function):
        if getattr(function, "__name__", None) == "compress":
            events.append(event)

    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    sys.setprofile(profile)
    try:
        with pytest.raises(KeyboardInterrupt):
            tovan.compress(data, level="best", threads=1)
    finally:
        sys.setprofile(None)
        timer.cancel()
    assert events == ["c_call", "c_exception"]


# Decoding a 17-byte section (or 8-byte stream) that declares 128 MiB peaks
# at about one output: the interpreter's own memory, the bytes returned and
# little else.
@pytest.mark.parametrize("raw", [False, True], ids=["section", "stream"])
def test_decoding_peaks_at_about_one_output(raw):
    output = 128 << 20
    stream = stream_header(0, output)
    program = (
        "import resource, sys, tovan\n"
        "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        f"data = tovan.decompress(bytes.fromhex('{(stream if raw else section_of(stream)).hex()}'),"
        f" raw={raw})\n"
        f"assert len(data) == {output}\n"
        "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)\n")
    grown_kib = int(subprocess.run([sys.executable, "-c", program], check=True, text=True,
                                   capture_output=True, env=dict(os.environ)).stdout)
    assert grown_kib < output // 1024 * 3 // 2


def test_version():
    parts = tovan.__version__.split(".")
    assert len(parts) == 3 and all(part.isdigit() for part in parts)


def test_threads_decode_their_own_data():
    inputs = [text_like(200000 + 1000 * index, 10 + index) for index in range(8)]
    sections = [tovan.compress(data, level="fast") for data in inputs]
    streams = [tovan.compress(data, level="fast", raw=True) for data in inputs]
    failures = []
    barrier = threading.Barrier(len(inputs))

    def work(index):
        barrier.wait()
        for _ in range(3):
            if tovan.decompress(sections[index]) != inputs[index]:
                failures.append(f"section {index}")
            if tovan.decompress(streams[index], raw=True) != inputs[index]:
                failures.append(f"stream {index}")
            if tovan.decompress(tovan.compress(inputs[index][:5000])) != inputs[index][:5000]:
                failures.append(f"compress {index}")

    threads = [threading.Thread(target=work, args=(index,)) for index in range(len(inputs))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


# The type stub names what the module has, and a typical use type-checks
# against it strictly.
def test_type_stub_matches_the_module(tmp_path):
    pytest.importorskip("mypy.stubtest", reason="no mypy (Debian python3-mypy)")
    environment = dict(os.environ, MYPYPATH=os.path.join(os.path.dirname(__file__), "..", "..",
                                                         "python"))
    use = tmp_path / "use.py"
    use.write_text(
        "import tovan\n"
        "packed: bytes = tovan.compress(b'abc', level=9, threads=2)\n"
        "plain: bytes = tovan.decompress(bytearray(packed), max_output=1 << 20)\n"
        "fields = tovan.info(memoryview(packed))\n"
        "try:\n"
        "    tovan.decompress(packed[:-1])\n"
        "except tovan.Error as error:\n"
        "    print(error.result, error.status, error.reason, error.hint)\n")
    for command in (["mypy.stubtest", "tovan"], ["mypy", "--strict", str(use)]):
        checked = subprocess.run([sys.executable, "-m", *command], env=environment, text=True,
                                 capture_output=True)
        assert checked.returncode == 0, checked.stdout + checked.stderr
