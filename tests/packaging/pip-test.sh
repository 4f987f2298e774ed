#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# pip install of the source tree into a fresh virtual environment, offline,
# with the system's setuptools and pybind11: the module imports from the
# environment and round-trips data, the module takes every keyword its
# stubs give, and mypy (when installed) finds the installed stubs.
# usage: pip-test.sh [SOURCE_DIR]
set -euo pipefail
Source=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
Python=/usr/bin/python3
for Module in venv pip setuptools; do
  if ! "$Python" -c "import $Module" 2>/dev/null; then
    echo "pip test skipped: $Python has no $Module (python3-venv, python3-pip, python3-setuptools)"
    exit 0
  fi
done
Work=$(mktemp -d)
trap 'rm -rf "$Work"' EXIT
Env=$Work/env
"$Python" -m venv --system-site-packages --without-pip "$Env"
"$Env/bin/python" -m pip install --quiet --no-build-isolation --no-index --no-deps "$Source"

cd "$Work"
Version=$(sed -n 's/^project(Tovan VERSION \([0-9.]*\).*/\1/p' "$Source/CMakeLists.txt")
"$Env/bin/python" - "$Env" "$Version" "$Source/python/tovan.pyi" <<'PYTHON'
import ast, sys
import tovan
Env, Version, StubFile = sys.argv[1:]
assert tovan.__file__.startswith(Env + "/"), f"tovan imported from {tovan.__file__}, not the environment"
assert tovan.__version__ == Version, f"version {tovan.__version__}, the project's is {Version}"
Data = b"installed with pip " * 1000
assert tovan.decompress(tovan.compress(Data)) == Data

# Each function of the stubs called with every keyword and default they give
# (data b"", a size 0): a keyword the module does not take raises TypeError;
# refused data is fine.
for Node in ast.parse(open(StubFile).read()).body:
    if not isinstance(Node, ast.FunctionDef):
        continue
    Arguments = Node.args.args
    Defaults = dict(zip([A.arg for A in Arguments[len(Arguments) - len(Node.args.defaults):]],
                        [eval(compile(ast.Expression(D), StubFile, "eval")) for D in Node.args.defaults]))
    try:
        getattr(tovan, Node.name)(b"" if Arguments[0].arg == "data" else 0, **Defaults)
    except tovan.Error:
        pass
print("pip test: tovan", tovan.__version__, "from", tovan.__file__)
PYTHON

if "$Env/bin/python" -c "import mypy" 2>/dev/null; then
  # mypy finds the installed stubs by itself (tests/python checks them
  # against the module): a typical use passes, a misuse is caught.
  cat > good.py <<'PYTHON'
import tovan
section: bytes = tovan.compress(bytearray(b"abc"), level="fast", threads=2)
fields = tovan.info(memoryview(section))
PYTHON
  printf 'import tovan\nsize: int = tovan.decompress(b"")\n' > bad.py
  "$Env/bin/python" -m mypy --strict --no-incremental good.py
  if "$Env/bin/python" -m mypy --strict --no-incremental bad.py > bad.txt; then
    echo "mypy accepted bytes as int: the stubs were not used" >&2
    exit 1
  fi
  grep -q 'has type "bytes"' bad.txt
else
  echo "pip test: type stubs not checked with mypy (python3-mypy missing)"
fi
echo "pip test passed"
