"""Builds the extension through the project's CMake build, so `pip install .`
produces exactly the module that `make build` does, installed by the build's
own install rule (the module and its type stub)."""
import os
import pathlib
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        build_dir.mkdir(parents=True, exist_ok=True)
        subprocess.check_call([
            "cmake", "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython3_EXECUTABLE={sys.executable}", "-DCORVANE_TESTS=OFF",
        ])
        jobs = str(os.cpu_count() or 2)
        subprocess.check_call(["cmake", "--build", str(build_dir), "--target", "_corvane", "-j", jobs])
        target = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve()
        subprocess.check_call(["cmake", "--install", str(build_dir), "--component", "python",
                               "--prefix", str(target.parent)])

    def get_ext_filename(self, fullname):
        return fullname + ".abi3.so"


setup(
    ext_modules=[Extension("_corvane", sources=[], py_limited_api=True)],
    cmdclass={"build_ext": CMakeBuild},
)
