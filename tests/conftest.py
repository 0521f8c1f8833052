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
