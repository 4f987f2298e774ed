#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""tovan.decompress against zlib.decompress on the same file, in one process.

Each file is compressed once by each (tovan at level best as a section and
as a bare stream, zlib at level 9), then the decompressions are timed in
turns, REPEATS rounds of each, and the median round is reported as MB/s of
output and as tovan's throughput over zlib's.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/python-decompress.py [FILE ...]
       (default: /usr/bin/cmake and the text of /usr/share/common-licenses)
"""
import glob
import statistics
import sys
import time
import zlib

import tovan

REPEATS = 15
MIN_ROUND_SECONDS = 0.05


def default_inputs():
    with open("/usr/bin/cmake", "rb") as file:
        yield "/usr/bin/cmake", file.read()
    text = b"".join(open(path, "rb").read()
                    for path in sorted(glob.glob("/usr/share/common-licenses/*")))
    yield "common-licenses (concatenated)", text


def time_round(function, argument, calls):
    start = time.perf_counter()
    for _ in range(calls):
        function(argument)
    return (time.perf_counter() - start) / calls


def measure(name, data):
    decoders = {
        "tovan section": (lambda blob: tovan.decompress(blob), tovan.compress(data)),
        "tovan raw": (lambda blob: tovan.decompress(blob, raw=True), tovan.compress(data, raw=True)),
        "zlib": (zlib.decompress, zlib.compress(data, 9)),
    }
    for label, (function, blob) in decoders.items():
        assert function(blob) == data, label
    # Calls per round so that a round lasts at least MIN_ROUND_SECONDS.
    calls = {}
    for label, (function, blob) in decoders.items():
        single = time_round(function, blob, 1)
        calls[label] = max(1, int(MIN_ROUND_SECONDS / max(single, 1e-9)))
    samples = {label: [] for label in decoders}
    for _ in range(REPEATS):
        for label, (function, blob) in decoders.items():
            samples[label].append(time_round(function, blob, calls[label]))
    print(f"{name}: {len(data)} bytes")
    zlib_rate = len(data) / statistics.median(samples["zlib"])
    for label, (function, blob) in decoders.items():
        rate = len(data) / statistics.median(samples[label])
        print(f"  {label:14} {len(blob):>10} bytes  {rate / 1e6:8.1f} MB/s  "
              f"{rate / zlib_rate:5.2f} x zlib")


def main():
    print(f"tovan {tovan.__version__} ({tovan.__file__}), Python {sys.version.split()[0]}, "
          f"median of {REPEATS} rounds")
    inputs = ([(path, open(path, "rb").read()) for path in sys.argv[1:]]
              if len(sys.argv) > 1 else default_inputs())
    for name, data in inputs:
        measure(name, data)


if __name__ == "__main__":
    main()
