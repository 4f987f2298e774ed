# SPDX-License-Identifier: BSD-2-Clause-Patent
# The build behind pyproject.toml: the extension module is CMake's target
# tovan_python, built for the interpreter that runs pip; the stubs go in
# as the stub-only package tovan-stubs, which type checkers look for beside
# a module that is a single extension file. The version is the CMake
# project's. setuptools' own work files go to build-python/.
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = Path(__file__).resolve().parent
WORK = SOURCE / "build-python"


def project_version():
    Text = (SOURCE / "CMakeLists.txt").read_text()
    Match = re.search(r"project\(Tovan VERSION ([0-9.]+)", Text)
    if not Match:
        sys.exit("setup.py: no project(Tovan VERSION ...) in CMakeLists.txt")
    return Match.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        Build = Path(self.build_temp).resolve() / "cmake"
        Configure = [
            "cmake", "-S", str(SOURCE), "-B", str(Build),
            "-DCMAKE_BUILD_TYPE=Release", "-DTOVAN_TESTS=OFF",
            "-DPython_EXECUTABLE=" + sys.executable,
        ]
        if shutil.which("ninja"):
            Configure += ["-G", "Ninja"]
        subprocess.run(Configure, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", str(Build), "--target", "tovan_python", "--parallel"],
                       check=True)
        Built = sorted((Build / "python").glob("tovan*.so"))
        if not Built:
            sys.exit("setup.py: CMake built no Python module (is python3-dev installed?)")
        Target = Path(self.get_ext_fullpath(ext.name))
        Target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(Built[0], Target)


# The stub package's files, laid out as a package for setuptools to copy.
STUBS = WORK / "stubs" / "tovan-stubs"
STUBS.mkdir(parents=True, exist_ok=True)
shutil.copyfile(SOURCE / "python" / "tovan.pyi", STUBS / "__init__.pyi")
shutil.copyfile(SOURCE / "python" / "py.typed", STUBS / "py.typed")
setup(
    version=project_version(),
    packages=["tovan-stubs"],
    package_dir={"tovan-stubs": os.path.relpath(STUBS, SOURCE)},
    package_data={"tovan-stubs": ["__init__.pyi", "py.typed"]},
    py_modules=[],
    zip_safe=False,
    ext_modules=[Extension("tovan", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(WORK)}, "egg_info": {"egg_base": str(WORK)}},
)
