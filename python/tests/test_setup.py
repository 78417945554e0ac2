"""setup.py with an interpreter that cannot build the package (one that sees none of Debian's
packages, as pyenv's): one line saying what is missing and which interpreter to use."""
import importlib.util
import subprocess
import sys
import venv
from pathlib import Path

import pytest

SETUP = Path(__file__).resolve().parent.parent / "setup.py"


def package_folders(*names):
    """The folders (and the one-file modules) of these importable packages, as installed."""
    found = []
    for name in names:
        spec = importlib.util.find_spec(name)
        if spec is None or spec.origin is None:
            pytest.skip(f"{name} is not installed for this interpreter")
        origin = Path(spec.origin)
        found.append(origin.parent if origin.name == "__init__.py" else origin)
    return found


# (name, the packages the bare interpreter is given, what it is told is missing)
CASES = [
    ("nothing", (), "setuptools is missing"),
    ("setuptools-only", ("setuptools", "pkg_resources", "_distutils_hack"),
     "the wheel package is missing"),
    ("no-numpy", ("setuptools", "pkg_resources", "_distutils_hack", "wheel"), "numpy is missing"),
]


@pytest.mark.parametrize("name,given,told", CASES, ids=[c[0] for c in CASES])
def test_an_interpreter_that_cannot_build_is_told_what_is_missing(tmp_path, name, given, told):
    if not SETUP.is_file():
        pytest.skip("the tests do not run beside their sources")
    env_dir = tmp_path / "bare"
    venv.EnvBuilder(system_site_packages=False, with_pip=False, symlinks=True).create(env_dir)
    python = env_dir / "bin" / "python"
    site = Path(subprocess.run([python, "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"],
                               capture_output=True, text=True, check=True).stdout.strip())
    for folder in package_folders(*given):
        (site / folder.name).symlink_to(folder)
    done = subprocess.run([python, SETUP, "bdist_wheel"], capture_output=True, text=True, cwd=tmp_path)
    assert done.returncode == 1
    lines = done.stderr.strip().splitlines()
    assert len(lines) == 1, done.stderr
    assert lines[0].startswith(f"pulsor: cannot build with {python}: {told}")
    assert "/usr/bin/python3 -m venv --system-site-packages" in lines[0]
    assert not (tmp_path / "build").exists()
