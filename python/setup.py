# SPDX-License-Identifier: Apache-2.0
"""Builds the tavek package: its extension module is built by the project's
own CMake build (python/CMakeLists.txt), from the source tree this
directory is part of. Offline, with Debian's tools:

    pip install --no-build-isolation ./python
"""

import os
import re
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent.parent
VERSION = re.search(
    r"project\(tavek VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text()
).group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        build = Path(self.build_temp).resolve() / "cmake"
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


setup(
    name="tavek",
    version=VERSION,
    description="Loan deductions of a payroll period",
    license="Apache-2.0",
    classifiers=["License :: OSI Approved :: Apache Software License"],
    packages=["tavek"],
    ext_modules=[CMakeExtension("tavek._tavek")],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    zip_safe=False,
)
