"""Builds the Python package varqo: its native part, varqo._varqo, from the
program's own sources (the same readers, writers and image as the command
line, and nothing else), beside its Python files."""

import glob
import os
import re

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

# The library's sources and the module's: not the command line, not the
# other system's layer.
other_platform = "win32.cpp" if os.name != "nt" else "posix.cpp"
sources = [
    path
    for path in sorted(glob.glob("src/**/*.cpp", recursive=True))
    if not path.startswith(os.path.join("src", "cli", "")) and os.path.basename(path) != other_platform
]

# The one version, from the public header that programs read.
with open(os.path.join("include", "varqo", "version.h")) as header:
    version = re.search(r'#define VARQO_VERSION "([^"]+)"', header.read()).group(1)

ParallelCompile("VARQO_BUILD_JOBS").install()

setup(
    version=version,
    packages=["varqo"],
    package_dir={"": "src/python"},
    package_data={"varqo": ["py.typed", "*.pyi"]},
    ext_modules=[
        Pybind11Extension(
            "varqo._varqo",
            sources,
            include_dirs=["include", "src"],
            cxx_std=20,
            extra_compile_args=["-O2"],
            extra_link_args=["-pthread"] if os.name != "nt" else [],
        )
    ],
    cmdclass={"build_ext": build_ext},
    # Apart from the CMake build directory of the same name.
    options={"build": {"build_base": "build-wheel"}},
)
