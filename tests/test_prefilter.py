"""Code search with the multi-pattern prefilter (when the build has it) against
the regular-expression engine alone (CORVANE_PREFILTER=off, in a child
interpreter): the same lines for every code point under the Unicode classes
and case folding the pattern rewrite produces, and on invalid UTF-8. The
prefilter may only let lines through; each must still be confirmed, so a
count that differs means it dropped a match."""
import json
import os
import subprocess
import sys

import pytest

import _corvane as c

PATTERNS = [
    r"\w", r"\W", r"\d", r"\D", r"\s", r"\S", r"\pL", r"\PL", r"\p{Greek}", r"\pN",
    r"[[:alpha:]]", r"[[:^alpha:]]", r".", r"[^a-z]", r"[\x{80}-\x{10FFFF}]", r"[^\x00-\x7F]",
    "(?i)k", "(?i)s", "(?i)K", "(?i)S", "(?i)\u212a", "(?i)\u017f", "\u212a", "(?i)[a-z]",
    "(?i)[^k]", "(?i)[k-s]", "(?i)\u00e9", "\u00e9", r"(?i)\x{212A}", r"\x{E9}", r"(?i)\w",
    r"(?i:K)x|y", r"\bk", r"k\b", r"x\wy", r"x.y", r"x\Wy", r"(?i)X[^a]Y", r"x\p{Greek}+y",
    r"x[\d\s]y", r"(?i)x(?-i:k)y", r"x\S{1,2}y", r"x(?:\w|\d)*?y",
]
MODES = ("count", "files_with_matches")


def every_code_point():
    for cp in range(1, 0x110000):
        if 0xD800 <= cp <= 0xDFFF or cp == 0x0A:
            continue
        yield chr(cp)


INVALID = [bytes([b]) for b in range(0x80, 0x100)] + [
    b"\xc3", b"\xe2\x84", b"\xf0\x9f\x98", b"\xc0\xaf", b"\xe0\x80\xaf", b"\xed\xa0\x80",
    b"\xf4\x90\x80\x80", b"k\xff", b"\xffk", b"x\xe2\x84\xaay", b"x\xc5y", b"x\x80\x80y",
]


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    root = tmp_path_factory.mktemp("prefilter")
    chars = list(every_code_point())
    # Large enough to be read in chunks, and split so small files are read whole.
    (root / "all.txt").write_text("\n".join(chars) + "\n", encoding="utf-8")
    (root / "wrapped.txt").write_text("\n".join("x" + ch + "y" for ch in chars) + "\n",
                                      encoding="utf-8")
    for i in range(0, 2000, 100):
        (root / f"small{i}.txt").write_text("\n".join(chars[i:i + 100]) + "\n", encoding="utf-8")
    (root / "invalid.txt").write_bytes(b"\n".join(INVALID + [b"x" + b + b"y" for b in INVALID]) + b"\n")
    return root


def results(root):
    return {f"{p} {m}": c.ripgrep_files([str(root)], p, output_mode=m) for p in PATTERNS for m in MODES}


CHILD = """
import json, sys
sys.path.insert(0, sys.argv[1])
sys.path.insert(0, sys.argv[2])
import _corvane
import test_prefilter
test_prefilter.c = _corvane
print(json.dumps(test_prefilter.results(sys.argv[3])))
"""


def test_prefilter_finds_what_the_engine_alone_finds(tree):
    build = os.environ.get("CORVANE_BUILD", os.path.join(os.path.dirname(__file__), "..", "build"))
    env = dict(os.environ, CORVANE_PREFILTER="off")
    out = subprocess.run([sys.executable, "-c", CHILD, build, os.path.dirname(__file__), str(tree)],
                         env=env, capture_output=True, text=True, check=True).stdout
    alone = json.loads(out)
    ours = results(tree)
    for key in ours:
        assert ours[key] == alone[key], key
    # The comparison means something: the patterns do find lines.
    assert not ours[r"\p{Greek} count"].startswith("No ")
    assert not ours["(?i)\u212a count"].startswith("No ")
