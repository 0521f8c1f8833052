"""Pattern text as every searching function reads it: long hostile patterns
and the Unicode classes inside bracket expressions."""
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
