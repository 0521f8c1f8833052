"""Makes the freshly built extension importable for every test.

The build directory is $CORVANE_BUILD (set by the Makefile), else ./build.
"""
import os
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(os.environ.get("CORVANE_BUILD", ROOT / "build"))
sys.path.insert(0, str(BUILD))

# The local GitHub stand-in and its fixtures.
from github_standin import github, github_other  # noqa: E402,F401
