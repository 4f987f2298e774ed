# SPDX-License-Identifier: BSD-2-Clause-Patent
# Type stub of the extension module tovan (python/TovanModule.cpp).
from typing import Literal, Optional, Union

from _typeshed import ReadableBuffer as Buffer

__version__: str

ERROR_DATA: int
ERROR_OUTPUT_TOO_SMALL: int
ERROR_ARGUMENT: int
ERROR_MEMORY: int
ERROR_INPUT_TOO_LARGE: int
ERROR_LIMIT: int
ERROR_INTERNAL: int
ERROR_CANCELLED: int
ERROR_CHECKSUM: int

class Error(ValueError):
    result: int
    status: Optional[str]
    reason: str
    hint: Optional[str]

_Level = Union[Literal["fast", "best"], int]

def compress(
    data: Buffer,
    level: _Level = "best",
    raw: bool = False,
    store: bool = False,
    extended: bool = False,
    threads: int = 0,
    crc32: bool = False,
) -> bytes: ...
def decompress(data: Buffer, raw: bool = False, max_output: int = 1 << 30) -> bytes: ...
def info(data: Buffer, raw: bool = False) -> dict[str, Union[str, int, bool]]: ...
def section_page_budget(output_size: int) -> int: ...
