"""Builds pulsor._native with CMake, from the engine sources of this repository.

pip runs this through setuptools; pass --no-build-isolation so that it uses the installed
setuptools, CMake and pybind11 (Debian's packages) and downloads nothing. Environment:
PULSOR_BUILD_JOBS (parallel compile jobs, default 4), PULSOR_CMAKE_ARGS (extra arguments
for the configure step, e.g. -DPULSOR_WITH_FFMPEG=OFF).
"""
import importlib.util
import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def missing() -> str | None:
    """What this interpreter lacks to build and run the package, in a few words; None when
    it lacks nothing. An interpreter other than Debian's (pyenv's, say) sees none of the
    Debian packages scripts/setup-debian.sh installs."""
    if importlib.util.find_spec("setuptools") is None:
        return "setuptools is missing"
    if importlib.util.find_spec("wheel") is None and \
            importlib.util.find_spec("setuptools.command.bdist_wheel") is None:
        return "the wheel package is missing (pip's bdist_wheel command)"
    if not (Path(sysconfig.get_paths()["include"]) / "Python.h").is_file():
        return f"the C headers of Python {sysconfig.get_python_version()} are missing"
    if importlib.util.find_spec("numpy") is None:
        return "numpy is missing"
    if shutil.which("cmake") is None:
        return "cmake is missing"
    return None


if __name__ == "__main__" and (lack := missing()):
    sys.exit(f"pulsor: cannot build with {sys.executable}: {lack}; build with Debian's own "
             "interpreter, which sees what scripts/setup-debian.sh installs: "
             "/usr/bin/python3 -m venv --system-site-packages VENV, then VENV/bin/python -m pip "
             "install --no-build-isolation ./python")

from setuptools import Extension, setup  # noqa: E402
from setuptools.command.build_ext import build_ext  # noqa: E402


def engine_version() -> str:
    cmake = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(Pulsor\s+VERSION\s+([0-9.]+)", cmake)
    if not found:
        raise RuntimeError(f"no project version in {ROOT / 'CMakeLists.txt'}")
    return found.group(1)


class CMakeExtension(Extension):
    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        if not (ROOT / "include" / "pulsor" / "engine.h").is_file():
            raise RuntimeError(
                f"the engine sources are not beside {HERE}: build from a checkout of the "
                "repository (pip install ./python)")
        output = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        build = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(HERE), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython3_EXECUTABLE={sys.executable}",
            f"-DPULSOR_PYTHON_OUTPUT_DIR={output}",
        ]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        try:
            import pybind11
            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass  # CMake finds Debian's pybind11-dev on its own
        configure += shlex.split(os.environ.get("PULSOR_CMAKE_ARGS", ""))
        jobs = os.environ.get("PULSOR_BUILD_JOBS", "4")
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_native", "-j", jobs], check=True)


setup(
    version=engine_version(),
    ext_modules=[CMakeExtension("pulsor._native")],
    cmdclass={"build_ext": CMakeBuild},
)
