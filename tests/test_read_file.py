"""read_file: the access check, every mode, transforms, truncation and the
error texts, on real files in temporary directories."""
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import _corvane as c

SECRET = "TOP-SECRET-CONTENT"


@pytest.fixture
def tree(tmp_path):
    """tmp/allowed (with files) beside tmp/outside/secret.txt."""
    allowed = tmp_path / "allowed"
    outside = tmp_path / "outside"
    allowed.mkdir()
    outside.mkdir()
    (outside / "secret.txt").write_text(SECRET + "\n")
    (allowed / "three.txt").write_text("one\ntwo\nthree\n")
    return allowed, outside


def read(allowed, path, **kw):
    return c.read_file(path, [str(allowed)], **kw)


def write(directory, name, text):
    p = directory / name
    p.write_text(text)
    return p


# ---------------------------------------------------------------------------
# Access check


def test_whole_file_with_numbers(tree):
    allowed, _ = tree
    assert read(allowed, "three.txt") == "three.txt  (3 lines)\n    1  one\n    2  two\n    3  three"


def test_relative_path_tries_each_directory_in_order(tmp_path):
    a, b, missing = tmp_path / "a", tmp_path / "b", tmp_path / "missing"
    a.mkdir()
    b.mkdir()
    write(a, "f.txt", "from a")
    write(b, "f.txt", "from b")
    write(b, "g.txt", "only b")
    dirs = [str(missing), str(a), str(b)]
    assert c.read_file("f.txt", dirs).endswith("from a")
    assert c.read_file("g.txt", dirs).endswith("only b")
    assert c.read_file("g.txt", []) == "Error: file not found or access denied: g.txt"


def test_absolute_paths_and_links_inside(tree, tmp_path):
    allowed, _ = tree
    (allowed / "sub").mkdir()
    write(allowed / "sub", "x.txt", "x")
    (allowed / "inner").symlink_to("sub/x.txt")
    (tmp_path / "alias").symlink_to(allowed)  # an allowed directory given through a link
    assert read(allowed, str(allowed / "sub" / "x.txt")).endswith("    1  x")
    assert read(allowed, "inner").endswith("    1  x")
    assert read(allowed, "sub/../three.txt").startswith("sub/../three.txt  (3 lines)")
    assert c.read_file("sub/x.txt", [str(tmp_path / "alias")]).endswith("    1  x")


def test_path_relative_to_current_directory(tree, monkeypatch):
    allowed, _ = tree
    monkeypatch.chdir(allowed.parent)
    assert c.read_file("allowed/three.txt", [str(allowed)]).startswith("allowed/three.txt  (3")


@pytest.mark.parametrize("name, content, expected", [
    ("dir", None, "Error reading file: Is a directory"),
    ("bad.txt", b"ok\xff\xfe", "Error reading file: stream did not contain valid UTF-8"),
    ("", None, "Error reading file: Is a directory"),
    ("nope.txt", "absent", "Error: file not found or access denied: nope.txt"),
])
def test_read_errors(tree, name, content, expected):
    allowed, _ = tree
    if content is None and name:
        (allowed / name).mkdir()
    elif isinstance(content, bytes):
        (allowed / name).write_bytes(content)
    assert read(allowed, name) == expected


def test_fifo_is_refused_without_blocking(tree):
    allowed, _ = tree
    os.mkfifo(allowed / "pipe")
    assert read(allowed, "pipe") == "Error reading file: not a regular file"


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_unreadable_file(tree):
    allowed, _ = tree
    p = write(allowed, "locked.txt", "x")
    p.chmod(0)
    assert read(allowed, "locked.txt") == "Error reading file: Permission denied"


# ---------------------------------------------------------------------------
# Escape attempts: none may return the outside file's content.


def _link_out(a, o):
    (a / "link").symlink_to(o / "secret.txt")
    return "link"


def _link_to_link(a, o):
    (a / "hop2").symlink_to(o / "secret.txt")
    (a / "hop1").symlink_to("hop2")
    return "hop1"


def _relative_link_out(a, o):
    (a / "rel").symlink_to("../outside/secret.txt")
    return "rel"


def _dir_link_out(a, o):
    (a / "d").symlink_to(o)
    return "d/secret.txt"


def _dir_swapped_for_link(a, o):
    sub = a / "sub"
    sub.mkdir()
    write(sub, "secret.txt", "harmless")
    assert read(a, "sub/secret.txt").endswith("harmless")
    (sub / "secret.txt").unlink()
    sub.rmdir()
    sub.symlink_to(o)
    return "sub/secret.txt"


def _link_dotdot(a, o):
    (a / "deep").mkdir()
    (a / "deep" / "up").symlink_to("../..")
    return "deep/up/outside/secret.txt"


def _non_utf8_link(a, o):
    os.symlink(str(o / "secret.txt").encode(), os.path.join(os.fsencode(a), b"l\xff"))
    return "l\ufffd"  # what a lossy decoding of the name would give


def _sibling_prefix(a, o):
    sibling = a.parent / (a.name + "-x")
    sibling.mkdir()
    write(sibling, "s.txt", SECRET)
    return str(sibling / "s.txt")


ESCAPES = [
    ("link out", _link_out),
    ("link to link", _link_to_link),
    ("relative link out", _relative_link_out),
    ("directory link", _dir_link_out),
    ("directory swapped for link", _dir_swapped_for_link),
    ("link to ..", _link_dotdot),
    ("non-UTF-8 link name", _non_utf8_link),
    ("sibling with the same prefix", _sibling_prefix),
    ("dotdot", lambda a, o: "../outside/secret.txt"),
    ("dotdot chain", lambda a, o: "x/y/../../../outside/secret.txt"),
    ("dotdot after real dirs", lambda a, o: (a / "s1" / "s2").mkdir(parents=True)
     or "s1/s2/../../../outside/secret.txt"),
    ("dots", lambda a, o: "./././../outside/./secret.txt"),
    ("absolute outside", lambda a, o: str(o / "secret.txt")),
    ("absolute through allowed", lambda a, o: f"{a}/../outside/secret.txt"),
    ("double slashes", lambda a, o: f"{a}//..//outside//secret.txt"),
    ("proc root", lambda a, o: f"/proc/self/root{o}/secret.txt"),
    ("proc cwd", lambda a, o: os.chdir(o) or "/proc/self/cwd/secret.txt"),
    ("NUL after name", lambda a, o: "../outside/secret.txt\0"),
    ("NUL in the middle", lambda a, o: f"three.txt\0/../../outside/secret.txt"),
    ("NUL absolute", lambda a, o: f"{o}/secret.txt\0three.txt"),
]


@pytest.mark.parametrize("setup", [s for _, s in ESCAPES], ids=[n for n, _ in ESCAPES])
def test_escape_attempts_are_refused(tree, setup, monkeypatch):
    allowed, outside = tree
    monkeypatch.chdir(allowed)
    path = setup(allowed, outside)
    for kw in ({}, {"transform": "html"}, {"rows": [0, 5]}, {"grep": "."}, {"section": "x"}):
        result = read(allowed, path, **kw)
        assert SECRET not in result
        assert result.startswith("Error: file not found or access denied: ")


@pytest.mark.parametrize("path, error", [
    ("\udcff", UnicodeEncodeError),                # an undecodable name as os.fsdecode gives it
    (os.fsencode("../outside/secret.txt"), TypeError),  # bytes paths are refused
    (pathlib.Path("../outside/secret.txt"), TypeError),
])
def test_escape_attempts_that_cannot_be_converted(tree, path, error):
    allowed, _ = tree
    with pytest.raises(error):
        read(allowed, path)


def test_allowed_directory_with_nul_takes_no_part(tree):
    allowed, outside = tree
    assert c.read_file(str(outside / "secret.txt"), [f"{outside}\0junk"]).startswith("Error: file")
    assert c.read_file("three.txt", [f"{outside}\0", str(allowed)]).endswith("    3  three")


SWAPPER = textwrap.dedent("""
    import os, sys
    sub, real, link = sys.argv[1:4]
    while True:
        os.rename(real, sub); os.rename(sub, real)
        os.rename(link, sub); os.rename(sub, link)
""")


def test_directory_swapped_for_link_during_reads(tree):
    """A child keeps swapping a directory of the allowed tree for a link to
    the outside; the file must never be read through the link."""
    allowed, outside = tree
    real = allowed / "real"
    real.mkdir()
    write(real, "secret.txt", "inside")
    link = allowed / "lnk"
    link.symlink_to(outside)
    child = subprocess.Popen([sys.executable, "-c", SWAPPER, str(allowed / "sub"), str(real),
                              str(link)])
    try:
        # An open that follows the link after the check leaks here about
        # once in 1500 reads.
        for _ in range(30000):
            assert SECRET not in read(allowed, "sub/secret.txt")
    finally:
        child.kill()
        child.wait()


# ---------------------------------------------------------------------------
# Lines mode


@pytest.fixture
def twenty(tree):
    allowed, _ = tree
    write(allowed, "t.txt", "".join(f"line {i}\n" for i in range(1, 21)))
    return allowed


@pytest.mark.parametrize("kw, header, numbers", [
    ({}, "t.txt  (20 lines)", range(1, 21)),
    ({"start_line": 0, "end_line": 2}, "t.txt:1-2  (2 of 20 lines)", [1, 2]),
    ({"start_line": 19, "end_line": 99}, "t.txt:19-20  (2 of 20 lines)", [19, 20]),
    ({"start_line": 25}, "t.txt:25-20  (0 of 20 lines)", []),
    ({"end_line": 3}, "t.txt:1-3  (3 of 20 lines)", [1, 2, 3]),
    ({"end_line": 0}, "t.txt:1-0  (0 of 20 lines)", []),
])
def test_ranges(twenty, kw, header, numbers):
    expected = header + "\n" + "\n".join(f"{n:>5}  line {n}" for n in numbers)
    assert read(twenty, "t.txt", **kw) == expected


@pytest.mark.parametrize("content, expected", [
    ("", "f  (0 lines)\n"),
    ("\n", "f  (1 lines)\n    1  "),
    ("a\r\nb\rc\r\n\r\n", "f  (3 lines)\n    1  a\n    2  b\rc\n    3  "),
    ("no newline", "f  (1 lines)\n    1  no newline"),
])
def test_line_splitting(tree, content, expected):
    allowed, _ = tree
    write(allowed, "f", content)
    assert read(allowed, "f") == expected


def test_wide_line_numbers(tree):
    allowed, _ = tree
    write(allowed, "big", "x\n" * 100001)
    assert read(allowed, "big", start_line=99999, end_line=100001).split("\n")[1:] == [
        "99999  x", "100000  x", "100001  x"]


# ---------------------------------------------------------------------------
# Search


@pytest.fixture
def hits(tree):
    def make(*numbers, lines=30):
        allowed, _ = tree
        write(allowed, "g.txt", "".join(
            f"HIT {i}\n" if i in numbers else f"row {i}\n" for i in range(1, lines + 1)))
        return allowed
    return make


def rendered(body, hit):
    return [n if n == "--" else f"{n:>5}  {'HIT' if n in hit else 'row'} {n}" for n in body]


@pytest.mark.parametrize("numbers, windows", [
    ((10, 14), [list(range(8, 17))]),
    ((10, 15), [list(range(8, 18))]),
    ((10, 16), [list(range(8, 13)), list(range(14, 19))]),
    ((1, 30), [[1, 2, 3], [28, 29, 30]]),
])
def test_windows_merge_when_they_touch(hits, numbers, windows):
    allowed = hits(*numbers)
    body = []
    for w in windows:
        body += (["--"] if body else []) + w
    expected = [f"g.txt  ({len(numbers)} matches in 30 lines)"] + rendered(body, numbers)
    assert read(allowed, "g.txt", grep="HIT").split("\n") == expected


def test_search_counts_and_limits(hits):
    allowed = hits(5, 20)
    assert read(allowed, "g.txt", grep="HIT", max_matches=0) == \
        "g.txt  (showing 0 of 2 matches in 30 lines)"
    one = read(allowed, "g.txt", grep="HIT", max_matches=1, grep_context=0)
    assert one == "g.txt  (showing 1 of 2 matches in 30 lines)\n    5  HIT 5"
    assert read(allowed, "g.txt", grep="HIT 20", grep_context=0) == \
        "g.txt  (1 matches in 30 lines)\n   20  HIT 20"
    assert read(allowed, "g.txt", grep="nothing") == "g.txt  (0 matches in 30 lines)"
    # Only the range is searched; numbers stay those of the whole file.
    assert read(allowed, "g.txt", grep="HIT", start_line=10, end_line=21, grep_context=1) == \
        "g.txt  (1 matches in 30 lines)\n   19  row 19\n   20  HIT 20\n   21  row 21"
    huge = read(allowed, "g.txt", grep="HIT 5$", grep_context=2**64 - 1)
    assert huge.count("\n") == 30
    write(allowed, "empty.txt", "")
    assert read(allowed, "empty.txt", grep="HIT") == "empty.txt  (0 matches in 0 lines)"


# Large files are searched in place; each search road gives what it gives
# on a small file.
@pytest.mark.parametrize("pattern", ["HIT", r"^HIT \d+$", r"(?i)hit \d", r"HIT \d+\z"])
def test_large_file_search(hits, pattern):
    numbers = (1, 2, 39998, 40000)
    allowed = hits(*numbers, lines=40000)
    assert os.path.getsize(allowed / "g.txt") > 256 * 1024
    body = [1, 2, 3, 4, "--"] + list(range(39996, 40001))
    expected = ["g.txt  (4 matches in 40000 lines)"] + rendered(body, numbers)
    assert read(allowed, "g.txt", grep=pattern).split("\n") == expected
    assert read(allowed, "g.txt", start_line=39999) == \
        "g.txt:39999-40000  (2 of 40000 lines)\n39999  row 39999\n40000  HIT 40000"


def test_large_file_with_invalid_utf8(tree):
    allowed, _ = tree
    (allowed / "bad.txt").write_bytes(b"abc\n" * 100000 + b"\xff\n")
    assert read(allowed, "bad.txt") == "Error reading file: stream did not contain valid UTF-8"


@pytest.mark.parametrize("pattern, count", [
    (r"^HIT \d$", 1), (r"(?i)hit", 2), ("hit", 0), (r"\d\d$", 21), ("T 2|T 5", 2)])
def test_search_patterns(hits, pattern, count):
    allowed = hits(5, 20)
    assert read(allowed, "g.txt", grep=pattern).startswith(f"g.txt  ({count} matches")


@pytest.mark.parametrize("pattern, same_as", [
    ("bca(?m){0}", "bc"), ("abcd(?s)?", "abcd?"), ("abcd(?U)*", "abcd*"),
    ("abcd(?m){0,1}", "abcd?"), ("abcd(?-s)?", "abcd?"), ("ab(?m)cd", "abcd"),
    ("abc+(?s)?", "ab"), ("abc+(?s)(?-m){0,1}", "ab"), ("abc+?(?m)*", "ab"), ("abc+(?s)+", "abc"),
])
def test_repetition_after_a_flag_group_repeats_the_atom_before_it(tree, pattern, same_as):
    """A flag group is no atom: the operator after it applies to what comes
    before, so the bytes before it are not all required."""
    allowed, _ = tree
    (allowed / "f.txt").write_bytes(b"abc\nabcd\r\nxabcx\nbc\nab\n")
    assert read(allowed, "f.txt", grep=pattern, grep_context=0) == \
        read(allowed, "f.txt", grep=same_as, grep_context=0)


def test_invalid_pattern(hits):
    allowed = hits(5)
    result = read(allowed, "g.txt", grep="(")
    assert result.startswith("Error: invalid grep pattern: ") and len(result) > 30
    assert read(allowed, "g.txt", grep="(", rows=[0, 1]).startswith("row 1\n")  # rows ignore it


# ---------------------------------------------------------------------------
# Rows


@pytest.fixture
def csv(tree):
    allowed, _ = tree
    write(allowed, "d.csv", "h1,h2\nr0\nr1\nr2\nr3\n")
    return allowed


@pytest.mark.parametrize("rows, expected", [
    ([0, 1], "h1,h2\nr0\nr1\n\n[rows 0-1 of 4 total]"),
    ((2, 2), "h1,h2\nr2\n\n[rows 2-2 of 4 total]"),
    ([3, 99], "h1,h2\nr3\n\n[rows 3-99 of 4 total]"),
    ([5, 9], "h1,h2\n\n\n[rows 5-9 of 4 total]"),
    ([2, 1], "h1,h2\n\n\n[rows 2-1 of 4 total]"),
    ([2**64 - 1, 2**64 - 1], f"h1,h2\n\n\n[rows {2**64 - 1}-{2**64 - 1} of 4 total]"),
])
def test_rows(csv, rows, expected):
    assert read(csv, "d.csv", rows=rows) == expected


@pytest.mark.parametrize("rows", [[1], [0, 1, 2], []])
def test_rows_of_other_lengths_are_ignored(csv, rows):
    assert read(csv, "d.csv", rows=rows).startswith("d.csv  (5 lines)")


def test_rows_conversion_errors(csv):
    with pytest.raises(OverflowError):
        read(csv, "d.csv", rows=[-1, 2])
    with pytest.raises(TypeError, match="argument 'rows'"):
        read(csv, "d.csv", rows="01")


def test_rows_ignore_html_range_and_search(csv, tree):
    allowed, _ = tree
    write(allowed, "e.csv", "")
    assert read(allowed, "e.csv", rows=[0, 0]) == "\n\n\n[rows 0-0 of 0 total]"
    assert read(csv, "d.csv", rows=[0, 0], transform="html", start_line=3, grep="zz") == \
        "h1,h2\nr0\n\n[rows 0-0 of 4 total]"


# ---------------------------------------------------------------------------
# Sections

PAGE = """<html><body>
<div id="outer"><p>before</p>
  <div class="x">inner <b>bold</b></div>
  <p>after</p>
</div>
<section data-id="d1">data attribute</section>
<span id='single'>quoted</span>
<DIV id="upper">never closed here</div>
<!-- <em id="c1">in a comment</em> -->
<ul id="open"><li>one
</body></html>
"""


@pytest.fixture
def page(tree):
    allowed, _ = tree
    write(allowed, "p.html", PAGE)
    return allowed


def test_section_ends_at_its_own_closing_tag(page):
    assert read(page, "p.html", section="outer") == (
        '<div id="outer"><p>before</p>\n  <div class="x">inner <b>bold</b></div>\n'
        "  <p>after</p>\n</div>")


@pytest.mark.parametrize("section, expected", [
    ("d1", '<section data-id="d1">data attribute</section>'),
    ("c1", '<em id="c1">in a comment</em>'),
])
def test_section_needle_is_a_plain_substring(page, section, expected):
    assert read(page, "p.html", section=section) == expected


@pytest.mark.parametrize("section", ["upper", "open"])
def test_unclosed_section_runs_to_the_end(page, section):
    result = read(page, "p.html", section=section)
    assert result.endswith("</body></html>\n") and result.startswith("<")


@pytest.mark.parametrize("section", ["single", "missing", ""])
def test_section_not_found(page, section):
    assert read(page, "p.html", section=section) == \
        f"Error: section '{section}' not found in p.html"


def test_section_needle_found_where_its_start_recurs(tree):
    allowed, _ = tree
    write(allowed, "r.html", '<i id="id="id="q">x</i>' + 'id="' * 5000)
    assert read(allowed, "r.html", section='id="q') == '<i id="id="id="q">x</i>'
    long = 'id="' * 4000
    assert read(allowed, "r.html", section=long) == f"Error: section '{long}' not found in r.html"


def test_section_needs_a_tag_name(tree):
    allowed, _ = tree
    write(allowed, "n.html", 'id="x" first, then < id="y">')
    assert read(allowed, "n.html", section="x") == "Error: section 'x' not found in n.html"
    assert read(allowed, "n.html", section="y") == "Error: section 'y' not found in n.html"


def test_section_with_html_and_search(page):
    assert read(page, "p.html", section="outer", transform="html") == \
        "before\n\n\ninner **bold**\n\n\nafter"
    assert read(page, "p.html", section="outer", transform="html", grep="bold",
                grep_context=0, start_line=50) == \
        "p.html  section 'outer'  (1 matches in 7 lines)\n    4  inner **bold**"
    assert read(page, "p.html", section="outer", grep="zzz") == \
        "p.html  section 'outer'  (0 matches in 4 lines)"
    assert read(page, "p.html", section="missing", grep="(").startswith("Error: section")
    assert read(page, "p.html", section="outer", grep="(").startswith("Error: invalid grep")


# ---------------------------------------------------------------------------
# Transforms


def test_html_transform_by_name(tree):
    allowed, _ = tree
    write(allowed, "h.html", "<h1>Title</h1><p>a &amp; b</p>")
    assert read(allowed, "h.html", transform="html") == "h.html  (3 lines)\n" \
        "    1  # Title\n    2  \n    3  a & b"


@pytest.mark.parametrize("name", ["HTML", "text", "", "html "])
def test_unknown_transform_name(name):
    assert c.read_file("/no/such/file", [], transform=name) == \
        f"Error: unknown transform '{name}'. Available: html"


def test_unknown_transform_name_keeps_odd_characters():
    assert c.read_file("x", [], transform="\ud800") == \
        "Error: unknown transform '\ud800'. Available: html"


def test_transform_name_may_be_a_str_subclass(tree):
    class S(str):
        pass
    allowed, _ = tree
    write(allowed, "h.html", "<b>x</b>")
    assert read(allowed, "h.html", transform=S("html")).endswith("    1  **x**")


def test_callable_transform_runs_before_every_mode(tree):
    allowed, _ = tree
    calls = []

    def upper(text):
        calls.append(text)
        return text.upper()
    assert read(allowed, "three.txt", transform=upper).endswith("    3  THREE")
    assert read(allowed, "three.txt", transform=upper, rows=[0, 0]) == \
        "ONE\nTWO\n\n[rows 0-0 of 2 total]"
    assert calls == ["one\ntwo\nthree\n"] * 2


def boom(text):
    raise RuntimeError("no")


@pytest.mark.parametrize("transform", [boom, lambda t: None, lambda t: 42, 5, object(),
                                       lambda t: "\ud800"])
def test_failing_transform_gives_an_empty_text(tree, transform):
    allowed, _ = tree
    assert read(allowed, "three.txt", transform=transform) == "three.txt  (0 lines)\n"


# ---------------------------------------------------------------------------
# Truncation


def test_truncation_boundaries(tree):
    allowed, _ = tree
    full = read(allowed, "three.txt")
    assert read(allowed, "three.txt", max_chars=len(full)) == full
    note = f"\n\n[... truncated at {len(full) - 1} chars \u2014 14 total]"
    assert read(allowed, "three.txt", max_chars=len(full) - 1) == full[:-1] + note
    assert read(allowed, "three.txt", max_chars=0) == "\n\n[... truncated at 0 chars \u2014 14 total]"


def test_truncation_lands_on_a_character_boundary(tree):
    allowed, _ = tree
    write(allowed, "u.txt", "\u00e9\u00e9\u00e9")
    full = read(allowed, "u.txt")  # "u.txt  (1 lines)\n    1  " then three two-byte chars
    cut = len(full.encode()) - 3   # inside the second-to-last character
    assert read(allowed, "u.txt", max_chars=cut) == \
        full[:-2] + f"\n\n[... truncated at {cut} chars \u2014 6 total]"


@pytest.mark.parametrize("kw, note", [
    ({"grep": "o"}, "\n\n[... truncated at 5 chars \u2014 2 matches, 14 chars total]"),
    ({"rows": [0, 1]}, "\n\n[... truncated at 5 chars]"),
])
def test_truncation_notes_per_mode(tree, kw, note):
    allowed, _ = tree
    assert read(allowed, "three.txt", max_chars=5, **kw) == read(allowed, "three.txt", **kw)[:5] + note


def test_section_truncation_notes(page):
    assert read(page, "p.html", section="d1", max_chars=4) == \
        "<sec\n\n[... truncated at 4 chars]"
    assert read(page, "p.html", section="d1", grep="data", max_chars=4) == \
        "p.ht\n\n[... truncated at 4 chars \u2014 1 matches total]"


# ---------------------------------------------------------------------------
# Arguments


def test_argument_errors(tree):
    allowed, _ = tree
    with pytest.raises(TypeError, match="argument 'file_path'"):
        c.read_file(None, [str(allowed)])
    with pytest.raises(TypeError, match="argument 'allowed_dirs'"):
        c.read_file("three.txt", str(allowed))
    with pytest.raises(OverflowError):
        c.read_file("three.txt", [str(allowed)], start_line=-1)
    with pytest.raises(TypeError):
        c.read_file("three.txt", [str(allowed)], None)
    with pytest.raises(TypeError, match="unexpected keyword argument 'context'"):
        c.read_file("three.txt", [str(allowed)], context=1)
    assert c.read_file(file_path="three.txt", allowed_dirs=(str(allowed),)).startswith("three")
    with pytest.raises(TypeError, match=r"read_file\(\) takes 2 positional arguments but 3 were"):
        c.read_file("three.txt", [str(allowed)], "x")


BLOCK_TEXT = [
    "alpha beta", "", "  gamma_1 delta", "beta", "x\ty", "Ünïcode wörd 42", "end.", "a", "ab",
    "b", "aa bb", "",
]


@pytest.mark.parametrize("pattern", [
    "beta", "^beta$", "^b", "a$", "^$", "^", "$", "", r"\bb", r"a\b", r"\Bb", r"\Aa", r"a\z",
    r"(?-m)^a", r"(?s)a.b", r"a\nb", r"a\sb", r"a\s*$", r"[^x]$", r"\w+$", r"^\W", r"\d\d",
    r"(?i)ÜNÏ", r"a\Cb", r"a[\n]?b", r"(?m:^a)", r"x\ty", r"\pL{5}", r".", r"a|^b", r"(a)(b)?$",
    r"\rb", "a.b",
])
def test_block_search_finds_the_lines_of_the_line_by_line_search(tree, pattern):
    """A text without carriage returns is searched as one block, the same
    text with CRLF line ends line by line; both must find the same lines."""
    allowed, _ = tree
    write(allowed, "lf.txt", "\n".join(BLOCK_TEXT) + "\n")
    (allowed / "crlf.txt").write_bytes(("\r\n".join(BLOCK_TEXT) + "\r\n").encode())
    lf = read(allowed, "lf.txt", grep=pattern, grep_context=0)
    crlf = read(allowed, "crlf.txt", grep=pattern, grep_context=0)
    assert lf.replace("lf.txt", "f", 1) == crlf.replace("crlf.txt", "f", 1)
    ranged = read(allowed, "lf.txt", grep=pattern, grep_context=0, start_line=3, end_line=11)
    numbered = [line for line in lf.split("\n")[1:] if line != "--"]
    assert [line for line in ranged.split("\n")[1:] if line != "--"] == [
        line for line in numbered if 3 <= int(line.split()[0]) <= 11]
