"""Pattern text as every searching function reads it: long hostile patterns
and the Unicode classes inside bracket expressions."""
import re
import shutil
import subprocess

import pytest

import _corvane as c

LINES = ["a", ":", "[", "b", "]", "é", "-", " ", "7"]


def lines_hit(pattern, lines=LINES):
    return [lines[n - 1] for g in c.ripgrep_lines(lines, pattern, 0) for n in g["lines"]]


def files_hit(tmp_path, pattern, lines=LINES):
    (tmp_path / "f.txt").write_text("\n".join(lines) + "\n")
    out = c.ripgrep_files([str(tmp_path)], pattern, output_mode="content")
    return [] if out.startswith("No matches") else [
        line.split(": ", 1)[1] for line in out.split("\n")[1:]]


def read_hit(tmp_path, pattern, lines=LINES):
    (tmp_path / "f.txt").write_text("\n".join(lines) + "\n")
    out = c.read_file("f.txt", [str(tmp_path)], grep=pattern, grep_context=0)
    return [line.lstrip().split("  ", 1)[1] for line in out.split("\n")[1:] if line != "--"]


# Each pattern is long enough that a scan of its text per member, or a rewrite
# per compilation, would take seconds; bench/bench_patterns.py times them.
@pytest.mark.parametrize("pattern, matching", [
    ("[" + "[:a" * 40000 + "]", ["a", ":", "["]),  # no [:name:] closes
    ("[" + "[:a" * 40000 + ":]]", None),  # one [:name:] of an unknown name: refused
    ("\\Q" + "[:a" * 40000, []),
    ("(?:" + "\\[:a" * 40000 + "|b)", ["b"]),
    ("[" + "\\x{61}" * 40000 + "]", ["a"]),
    ("\\x{" * 40000, None),  # every brace unclosed: refused
    ("\\p{" * 40000, None),
], ids=["posix-unclosed", "posix-unknown", "quoted", "alternation", "escapes", "hex-unclosed",
        "group-unclosed"])
def test_long_patterns_read_as_written(tmp_path, pattern, matching):
    if matching is None:
        with pytest.raises(ValueError, match="^Invalid regex: "):
            c.ripgrep_lines(LINES, pattern, 0)
        assert c.ripgrep_files([str(tmp_path)], pattern).startswith("Invalid regex pattern: ")
        return
    assert lines_hit(pattern) == matching
    assert files_hit(tmp_path, pattern) == matching
    assert read_hit(tmp_path, pattern) == matching


# ---------------------------------------------------------------------------
# Unicode classes inside bracket expressions

# Every code point a str can hand over as UTF-8 (all but the surrogates),
# one per line.
CODE_POINTS = [chr(n) for n in range(0x110000) if not 0xD800 <= n <= 0xDFFF]
EVERY = frozenset(CODE_POINTS)


def ours(pattern, lines=CODE_POINTS):
    """The lines (single characters) that `pattern` finds."""
    return frozenset(lines[n - 1] for g in c.ripgrep_lines(lines, pattern, 0) for n in g["lines"])


@pytest.fixture(scope="module")
def member():
    """What each class escape alone finds, over every code point."""
    return {m: ours(m) for m in (r"\w", r"\s", r"\d", r"\p{Greek}", "[0-9]")}


# A bracket expression and its meaning as set algebra over its members (w,
# s, d: the Unicode \w, \s, \d; g: \p{Greek}; a: ASCII digits).
BRACKETS = [
    (r"[^\W]", lambda w, s, d, g, a: w),
    (r"[^\S]", lambda w, s, d, g, a: s),
    (r"[^\D]", lambda w, s, d, g, a: d),
    (r"[^\W\S]", lambda w, s, d, g, a: w & s),
    (r"[^\W\d]", lambda w, s, d, g, a: w - d),
    (r"[^\S\n]", lambda w, s, d, g, a: s - {"\n"}),
    (r"[\Wé_]", lambda w, s, d, g, a: (EVERY - w) | {"é", "_"}),
    (r"[^\Wé_]", lambda w, s, d, g, a: w - {"é", "_"}),
    (r"[^\W\p{Greek}]", lambda w, s, d, g, a: w - g),
    (r"[^\W[:digit:]]", lambda w, s, d, g, a: w - a),
    (r"[^\D\s]", lambda w, s, d, g, a: d - s),
    (r"[\D\W]", lambda w, s, d, g, a: (EVERY - d) | (EVERY - w)),
    (r"(?i)[^\W]", lambda w, s, d, g, a: w),
]


@pytest.mark.parametrize("pattern, meaning", BRACKETS, ids=[b[0] for b in BRACKETS])
def test_bracket_means_its_members(member, pattern, meaning):
    expected = meaning(*member.values())
    found = ours(pattern)
    assert sorted(found - expected)[:5] == [] and sorted(expected - found)[:5] == []


def boundaries(*sets):
    """The code points where membership of one of `sets` changes, and the one
    before each."""
    out = set()
    for s in sets:
        prev = None
        for ch in CODE_POINTS:
            now = ch in s
            if prev is not None and now != prev:
                out.add(ch)
                out.add(last)
            prev, last = now, ch
    return sorted(out)


@pytest.fixture(scope="module")
def edges(member):
    """Every class boundary of our \\w, \\s, \\d and of Python's."""
    py = [frozenset(ch for ch in CODE_POINTS if re.fullmatch(m, ch)) for m in (r"\w", r"\s", r"\d")]
    return boundaries(member[r"\w"], member[r"\s"], member[r"\d"], *py)


# The brackets both peers read (no \p, no [:name:]), with \w, \s, \d only.
PEER_BRACKETS = [b for b, _ in BRACKETS if r"\p" not in b and "[:" not in b]


def agreeing(edges, oracle):
    """The boundary code points where `oracle` (pattern, chars -> matched
    chars) means by \\w, \\s and \\d what we mean: there a bracket of them
    must mean the same too."""
    same = set(edges)
    for m in (r"\w", r"\s", r"\d"):
        theirs = oracle(m, edges)
        mine = ours(m, edges)
        same -= theirs ^ mine
    return sorted(same)


def python_re(pattern, chars):
    return frozenset(ch for ch in chars if re.search(pattern, ch))


@pytest.mark.parametrize("pattern", PEER_BRACKETS)
def test_bracket_as_python_re(edges, pattern):
    chars = agreeing(edges, python_re)
    assert len(chars) > 1000
    assert sorted(ours(pattern, chars) ^ python_re(pattern, chars))[:5] == []


RG = shutil.which("rg")


@pytest.mark.skipif(RG is None, reason="ripgrep is not installed")
@pytest.mark.parametrize("pattern", PEER_BRACKETS)
def test_bracket_as_ripgrep(tmp_path, edges, pattern):
    chars = [ch for ch in edges if ch not in "\n\r"]  # rg's line ends

    def rg(p, chars):
        path = tmp_path / "chars.txt"
        path.write_text("".join(ch + "\n" for ch in chars), encoding="utf-8", newline="")
        out = subprocess.run([RG, "--no-config", "-n", "--text", "-e", p, str(path)],
                             capture_output=True, check=False).stdout
        return frozenset(chars[int(line.split(b":", 1)[0]) - 1] for line in out.splitlines())

    chars = agreeing(chars, rg)
    assert len(chars) > 1000
    assert sorted(ours(pattern, chars) ^ rg(pattern, chars))[:5] == []
