"""The build step of the wheel: CMake builds the extension module taloncrest._kernel (one
.abi3.so over the CPython 3.11 limited API) and setuptools packs it beside the package's
Python files, the module's type stubs and the typed-package marker, tagged cp311-abi3.

TALONCREST_BUILD_DIR names a CMake build folder of this source tree to build the module in
(configured here when it is not yet); without it the folder is _build-wheel/, a Release build.
The module is packed as CMake installs it stripped: no debug information, no symbol table."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
# A folder directly below the source root, as _build/ of `make test` is: the compiler cache
# rewrites paths relative to the build folder, so only the same depth shares its objects. Its
# name starts with an underscore so that neither `python -m build` (which a folder named
# build/ would shadow) nor setuptools' own build/ folder ever meets it.
CMAKE_BUILD_DIR = Path(os.environ.get("TALONCREST_BUILD_DIR") or ROOT / "_build-wheel").resolve()
# setuptools' own work folder, inside the CMake one.
BUILD_BASE = CMAKE_BUILD_DIR / "wheel"


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = CMAKE_BUILD_DIR
        if not (build_dir / "CMakeCache.txt").exists():
            subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build_dir), "-G", "Ninja",
                            "-DCMAKE_BUILD_TYPE=Release", f"-DPython3_EXECUTABLE={sys.executable}"],
                           check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "_kernel"], check=True)
        staged = BUILD_BASE / "module"
        shutil.rmtree(staged, ignore_errors=True)
        subprocess.run(["cmake", "--install", str(build_dir), "--component", "taloncrest_module",
                        "--prefix", str(staged), "--strip"], check=True)
        built = staged / "taloncrest" / "_kernel.abi3.so"
        target = Path(self.get_ext_fullpath(ext.name))
        if target.name != built.name:
            raise RuntimeError(f"the module would be packed as {target.name}, not {built.name}")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


BUILD_BASE.mkdir(parents=True, exist_ok=True)
setup(
    ext_modules=[Extension("taloncrest._kernel", sources=[], py_limited_api=True)],
    cmdclass={"build_ext": CMakeBuild},
    options={
        "build": {"build_base": str(BUILD_BASE)},
        "egg_info": {"egg_base": str(BUILD_BASE)},
        "bdist_wheel": {"py_limited_api": "cp311"},
    },
)
