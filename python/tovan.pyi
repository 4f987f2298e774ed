# SPDX-License-Identifier: BSD-2-Clause-Patent
# Types of the extension module tovan (TovanModule.cpp), for type checkers.
from typing import Dict, Optional, Union

from _typeshed import ReadableBuffer as _Buffer

__version__: str

ERROR_DATA: int
ERROR_OUTPUT_TOO_SMALL: int
ERROR_ARGUMENT: int
ERROR_MEMORY: int
ERROR_INPUT_TOO_LARGE: int
ERROR_LIMIT: int
ERROR_INTERNAL: int

class Error(ValueError):
    result: int
    status: Optional[str]
    reason: str

def compress(
    data: _Buffer,
    level: str = "best",
    raw: bool = False,
    store: bool = False,
    extended: bool = False,
    threads: int = 0,
) -> bytes: ...
def decompress(data: _Buffer, raw: bool = False, max_output: int = 1 << 30) -> bytes: ...
def info(data: _Buffer, raw: bool = False) -> Dict[str, Union[str, int, bool]]: ...
