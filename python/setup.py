# SPDX-License-Identifier: Apache-2.0
"""The tavek package's build (its metadata is in pyproject.toml): the
extension module is built by the project's own CMake build
(python/CMakeLists.txt), from the source tree this directory is part of,
and everything the build makes goes under that tree's build/python, never
into this directory."""

import re
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build" / "python"
VERSION = re.search(
    r"project\(tavek VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text()
).group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        # One CMake build per Python, whose headers and suffix it takes.
        build = BUILD / f"cmake-python{sys.version_info[0]}.{sys.version_info[1]}"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja",
            "-DCMAKE_BUILD_TYPE=Release", "-DTAVEK_TESTS=OFF", "-DTAVEK_PYTHON=ON",
            f"-DPython_EXECUTABLE={sys.executable}",
            f"-DTAVEK_PYTHON_OUTPUT_DIR={target.parent}",
        ]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_tavek"], check=True)
        if not target.exists():
            raise RuntimeError(f"the build made no {target.name}")


BUILD.mkdir(parents=True, exist_ok=True)
setup(
    version=VERSION,
    ext_modules=[CMakeExtension("tavek._tavek")],
    cmdclass={"build_ext": CMakeBuild},
    options={
        "build": {"build_base": str(BUILD / "setuptools")},
        "egg_info": {"egg_base": str(BUILD)},
    },
)
