"""Makes the freshly built extension importable for every test.

The build directory is $CORVANE_BUILD (set by the Makefile), else ./build.
"""
import ctypes
import os
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(os.environ.get("CORVANE_BUILD", ROOT / "build"))
sys.path.insert(0, str(BUILD))

# The local GitHub stand-in and its fixtures.
from github_standin import github, github_other  # noqa: E402,F401


import shutil  # noqa: E402
import subprocess  # noqa: E402

import pytest  # noqa: E402


@pytest.fixture(scope="session")
def corvane_wheel(tmp_path_factory):
    """The module's wheel, built once per session from a copy of the source
    tree by Debian's Python, offline (no build isolation, no index)."""
    if os.environ.get("CORVANE_ASAN") == "1":
        pytest.skip("the wheel is a release build, without the sanitizer runtime")
    if not shutil.which("cmake"):
        pytest.skip("cmake not installed")
    base = tmp_path_factory.mktemp("wheel")
    src = base / "src"
    shutil.copytree(ROOT, src, ignore=shutil.ignore_patterns("build*", ".git", "__pycache__",
                                                             "*.egg-info"))
    out = base / "dist"
    r = subprocess.run(["/usr/bin/python3", "-m", "pip", "wheel", "-q", "--no-build-isolation",
                        "--no-deps", "--no-index", "-w", str(out), str(src)],
                       capture_output=True, text=True, cwd=base)
    assert r.returncode == 0, r.stdout + r.stderr
    (wheel,) = out.glob("*.whl")
    return wheel


@pytest.fixture
def venv_with_wheel(corvane_wheel, tmp_path):
    """A fresh venv on Debian's Python (its packages visible) with the wheel
    installed; returns the venv's python."""
    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)],
                   check=True)
    py = venv / "bin" / "python"
    r = subprocess.run([str(py), "-m", "pip", "install", "-q", "--no-index", "--no-deps",
                        str(corvane_wheel)], capture_output=True, text=True, cwd=tmp_path)
    assert r.returncode == 0, r.stdout + r.stderr
    return py


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
        "fordblks", "keepcost")]


def heap_kib_in_use():
    """KiB that the C allocator has handed out and not had back, over all its
    arenas (glibc's mallinfo2). Unlike the resident set, the figure does not
    depend on how many arenas concurrent threads happened to open, on which
    freed pages the allocator keeps, or on what the system takes back under
    memory pressure: only on what the process holds."""
    mallinfo2 = ctypes.CDLL(None).mallinfo2
    mallinfo2.restype = _MallInfo2
    info = mallinfo2()
    return (info.uordblks + info.hblkhd) // 1024
