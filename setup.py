"""Builds the compiled module acmatch._acmatch with the project's own CMake
build (the python/ folder), for the interpreter that runs this, and puts it
in the package. The version is the one set in CMakeLists.txt's project()."""
import os
import pathlib
import re
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(acmatch VERSION ([0-9.]+)", text).group(1)


class cmake_build(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DACMATCH_PYTHON=ON", "-DACMATCH_TESTS=OFF", f"-DPython_EXECUTABLE={sys.executable}"]
        try:  # pybind11 from pip (an isolated build) carries its CMake files; Debian's lie where CMake looks
            import pybind11
            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass
        subprocess.run(configure, check=True)
        jobs = str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "--target", "acmatch_python", "--parallel", jobs], check=True)
        built = next((build / "python" / "package" / "acmatch").glob("_acmatch*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        self.copy_file(str(built), str(target))


setup(version=project_version(), ext_modules=[Extension("acmatch._acmatch", sources=[])],
      cmdclass={"build_ext": cmake_build})
