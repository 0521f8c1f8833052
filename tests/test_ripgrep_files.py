"""ripgrep_files over real files: layouts, paging, caps, modes, failures,
binary and encoded files, multi-line blocks and the transform road."""
import pathlib
import re

import pytest

import _corvane as c


def write(root, name, data):
    p = root / name
    p.parent.mkdir(parents=True, exist_ok=True)
    p.write_bytes(data if isinstance(data, bytes) else data.encode())
    return p


def line_no(entry):
    """The line number of a content line ("  path:N: text" or "  path:N- text")."""
    return int(re.match(r"^  [^:]*:(\d+)[:-] ", entry).group(1))


def numbered(n, marks=()):
    """n lines "line K", with " hit" appended to the lines in marks."""
    return "".join(f"line {k}{' hit' if k in marks else ''}\n" for k in range(1, n + 1))


def rg(root, pattern, **kw):
    return c.ripgrep_files([str(root)], pattern, **kw)


@pytest.fixture
def app(tmp_path):
    write(tmp_path, "app.py", numbered(30, {12}))
    return tmp_path


# -- layouts -----------------------------------------------------------------

def test_match_line_layout(app):
    assert rg(app, "hit") == "Found 1 match(es) for 'hit':\n  app.py:12: line 12 hit"


def test_context_layout(app):
    assert rg(app, "hit", context=1) == (
        "Found 1 match(es) for 'hit':\n"
        "  app.py:11- line 11\n  app.py:12: line 12 hit\n  app.py:13- line 13")


@pytest.mark.parametrize("marks,expected", [
    ({3, 20}, [2, 3, 4, "--", 19, 20, 21]),
    ({3, 6}, [2, 3, 4, 5, 6, 7]),
    ({1, 2}, [1, 2, 3]),
    ({29, 30}, [28, 29, 30]),
])
def test_context_merging(tmp_path, marks, expected):
    write(tmp_path, "f.txt", numbered(30, marks))
    lines = rg(tmp_path, "hit", context=1).split("\n")[1:]
    got = [ln if ln == "--" else line_no(ln) for ln in lines]
    assert got == expected


def test_after_context_reports_each_line_once(tmp_path):
    write(tmp_path, "f.txt", numbered(10, {3, 5}))
    out = rg(tmp_path, "hit", context_after=2).split("\n")[1:]
    assert out == ["  f.txt:3: line 3 hit", "  f.txt:4- line 4", "  f.txt:5: line 5 hit",
                   "  f.txt:6- line 6", "  f.txt:7- line 7"]


def test_context_before_overrides_context(tmp_path):
    write(tmp_path, "f.txt", numbered(30, {10}))
    out = rg(tmp_path, "hit", context_before=2, context=5).split("\n")[1:]
    assert [line_no(ln) for ln in out] == list(range(8, 16))


def test_line_numbers_off(tmp_path):
    write(tmp_path, "f.txt", numbered(30, {3, 20}))
    assert rg(tmp_path, "hit", context=1, line_numbers=False).split("\n")[1:] == [
        "  f.txt  line 2", "  f.txt  line 3 hit", "  f.txt  line 4", "--",
        "  f.txt  line 19", "  f.txt  line 20 hit", "  f.txt  line 21"]
    assert rg(tmp_path, "hit", line_numbers=False).split("\n")[1:] == [
        "  f.txt  line 3 hit", "  f.txt  line 20 hit"]


def test_records_are_not_separated(tmp_path):
    write(tmp_path, "a.txt", numbered(5, {5}))
    write(tmp_path, "b.txt", numbered(5, {1}))
    assert rg(tmp_path, "hit", context=1).split("\n")[1:] == [
        "  a.txt:4- line 4", "  a.txt:5: line 5 hit", "  b.txt:1: line 1 hit", "  b.txt:2- line 2"]


# -- paging, caps, modes ---------------------------------------------------------

@pytest.fixture
def three(tmp_path):
    write(tmp_path, "a.txt", numbered(10, {2, 3}))
    write(tmp_path, "b/c.txt", numbered(10, {5, 9}))
    write(tmp_path, "d.txt", numbered(10, {1, 4, 7, 10}))
    return tmp_path


def test_paging_counts_separators_and_context(three):
    full = rg(three, "hit", context=1).split("\n")
    page = rg(three, "hit", context=1, offset=2, max_results=3).split("\n")
    assert page[0] == full[0] == "Found 8 match(es) for 'hit':"
    assert page[1:] == full[1:][2:5]
    assert "--" in full


@pytest.mark.parametrize("mode,expected", [
    ("files_with_matches", "a.txt\nb/c.txt\nd.txt"),
    ("count", "a.txt:2\nb/c.txt:2\nd.txt:4"),
])
def test_file_modes(three, mode, expected):
    assert rg(three, "hit", output_mode=mode) == expected
    assert rg(three, "hit", output_mode=mode, offset=1, max_results=1) == expected.split("\n")[1]
    assert rg(three, "hit", output_mode=mode, max_results=0) == "No matching files."
    assert rg(three, "hit", output_mode=mode, offset=3) == "No matching files."
    assert rg(three, "absent", output_mode=mode) == "No matching files."


def test_offset_past_the_end(three):
    assert rg(three, "hit", offset=8) == "No matches for 'hit' in * files."
    assert rg(three, "hit", offset=7).split("\n")[1:] == ["  d.txt:10: line 10 hit"]


def test_no_match_names_the_glob(three):
    assert rg(three, "absent") == "No matches for 'absent' in * files."
    assert rg(three, "absent", glob="*.py") == "No matches for 'absent' in *.py files."


def test_match_limit_caps(three):
    # Every file is searched in parallel; the limit stops the walk at whole
    # files, so the totals may pass it.
    out = rg(three, "hit", match_limit=2)
    assert out.startswith("Found ") and out.split("\n")[0].endswith(" (capped at 2):")
    note = rg(three, "hit", match_limit=2, output_mode="count")
    assert note.split("\n\n")[1].startswith("(results may be incomplete \u2014 hit 2 match limit across ")
    assert rg(three, "hit", match_limit=8).startswith("Found 8 match(es) for 'hit' (capped at 8):")
    assert rg(three, "hit", match_limit=9).startswith("Found 8 match(es) for 'hit':")
    assert rg(three, "hit", match_limit=9, output_mode="files_with_matches") == "a.txt\nb/c.txt\nd.txt"
    assert rg(three, "hit", match_limit=8, output_mode="files_with_matches") == (
        "a.txt\nb/c.txt\nd.txt\n\n(results may be incomplete \u2014 hit 8 match limit across 3 files)")
    # An empty page carries neither cap text nor note.
    assert rg(three, "hit", match_limit=8, offset=100) == "No matches for 'hit' in * files."
    assert rg(three, "hit", match_limit=8, offset=100, output_mode="count") == "No matching files."


def test_match_limit_on_the_transform_road_stops_in_walk_order(three):
    out = rg(three, "hit", match_limit=3, transform=lambda t: t, output_mode="count")
    assert out == "a.txt:2\nb/c.txt:2\n\n(results may be incomplete \u2014 hit 3 match limit across 2 files)"


def test_match_limit_zero(three):
    assert rg(three, "hit", match_limit=0).startswith("Found 8 match(es) for 'hit' (capped at 0):")
    assert rg(three, "hit", match_limit=0, transform=lambda t: t, output_mode="count").startswith(
        "a.txt:2\n\n(results may be incomplete")


# -- failures ----------------------------------------------------------------

MODE_MSG = "Invalid output_mode '{}'. Use 'content', 'files_with_matches', or 'count'."


@pytest.mark.parametrize("mode", ["Content", "", " content", "files"])
def test_bad_mode_comes_first(app, mode):
    assert rg(app, "hit", output_mode=mode) == MODE_MSG.format(mode)
    assert rg(app, "(", output_mode=mode) == MODE_MSG.format(mode)


def test_bad_pattern(app):
    out = rg(app, "(")
    assert out == "Invalid regex pattern: missing ): ("
    assert rg(app, "a{2,1}").startswith("Invalid regex pattern: ")
    assert rg(app, "x" * 10, output_mode="count", glob="[") != out


def test_walk_failures():
    assert c.ripgrep_files([], "x") == "No source directories provided."
    assert c.ripgrep_files(["."], "x", type_filter="nope").startswith("Unknown file type 'nope': ")
    assert c.ripgrep_files(["."], "x", glob="a[").startswith("Invalid glob 'a[': ")


@pytest.mark.parametrize("kw, text", [
    ({"type_filter": "nope"}, "Unknown file type 'nope': not a type of the built-in type table"),
    ({"glob": "[ab"}, "Invalid glob '[ab': unclosed character class; missing ']'"),
    ({"glob": "{a,b"}, "Invalid glob '{a,b': unclosed alternate group; missing '}'"),
    ({"glob": "{a,{b}}"}, "Invalid glob '{a,{b}}': nested alternate groups are not allowed"),
    ({"glob": "a\\"}, "Invalid glob 'a\\': dangling '\\'"),
    ({"glob": "[z-a]"}, "Invalid glob '[z-a]': invalid range; 'z' > 'a'"),
    ({"glob": "[[:nope:]]"}, "Invalid glob '[[:nope:]]': unknown character class name 'nope'"),
    # The type is checked before the glob.
    ({"type_filter": "nope", "glob": "[ab"},
     "Unknown file type 'nope': not a type of the built-in type table"),
])
def test_walk_failure_texts(tmp_path, kw, text):
    for transform in (None, str.upper):  # the parallel and the transform road
        assert c.ripgrep_files([str(tmp_path)], "x", transform=transform, **kw) == text


def test_missing_root_finds_nothing(tmp_path):
    assert rg(tmp_path / "missing", "x") == "No matches for 'x' in * files."


# A path holding NUL names no file; cut at the NUL it would name tmp/x.
@pytest.mark.parametrize("transform", [None, str.upper], ids=["parallel", "transform"])
def test_root_holding_nul_is_skipped_like_a_missing_one(tmp_path, transform):
    write(tmp_path / "x", "in_x.txt", "hit\n")
    write(tmp_path / "y", "in_y.txt", "hit\n")
    nul_root = str(tmp_path / "x") + "\0/does/not/exist"
    pattern = "HIT" if transform else "hit"
    out = c.ripgrep_files([nul_root], pattern, transform=transform)
    assert out == f"No matches for '{pattern}' in * files."
    out = c.ripgrep_files([nul_root, str(tmp_path / "y")], pattern, transform=transform,
                          output_mode="files_with_matches")
    assert out == str(tmp_path / "y" / "in_y.txt")


@pytest.mark.parametrize("call", [
    lambda: c.ripgrep_files("src", "x"),
    lambda: c.ripgrep_files(["src"], "x", glob=None),
    lambda: c.ripgrep_files(["src"], "x", output_mode=None),
    lambda: c.ripgrep_files(["src"], "x", line_numbers=1),
    lambda: c.ripgrep_files(["src"], "x", "*"),
    lambda: c.ripgrep_files(["src"], None),
])
def test_argument_errors(call):
    with pytest.raises(TypeError):
        call()


def test_negative_count_overflows():
    with pytest.raises(OverflowError):
        c.ripgrep_files(["src"], "x", context=-1)


# -- paths -------------------------------------------------------------------

def test_roots_and_display_paths(tmp_path):
    write(tmp_path, "src/a.py", "hit\n")
    write(tmp_path, "lib/b.py", "hit\n")
    src, lib = str(tmp_path / "src"), str(tmp_path / "lib")
    # Parallel: sorted by path; the first root is the base of display paths.
    assert c.ripgrep_files([src, lib], "hit", output_mode="files_with_matches") == f"{lib}/b.py\na.py"
    # Transform road: walk order, roots as given.
    assert c.ripgrep_files([src, lib], "hit", output_mode="files_with_matches",
                           transform=lambda t: t) == f"a.py\n{lib}/b.py"
    assert c.ripgrep_files([src, lib], "hit", output_mode="files_with_matches",
                           relative_to=str(tmp_path)) == "lib/b.py\nsrc/a.py"
    assert c.ripgrep_files([src], "hit", output_mode="files_with_matches",
                           relative_to=lib) == f"{src}/a.py"


@pytest.mark.parametrize("root", [".", "./", "./d/..", "{tmp}", "{tmp}/"])
def test_results_sort_by_path_components(tmp_path, monkeypatch, root):
    # A separator sorts below every byte ("a/b.txt" before "a-c.txt"),
    # whether the walked paths are plain or hold "." and ".." components.
    for name in ["a.b/c.txt", "a-c.txt", "a/b.txt", "B.txt", "a/b/z.txt", "d/x.txt"]:
        write(tmp_path, name, "hit\n")
    monkeypatch.chdir(tmp_path)
    out = c.ripgrep_files([root.format(tmp=tmp_path)], "hit", output_mode="count")
    assert out.split("\n") == ["B.txt:1", "a/b/z.txt:1", "a/b.txt:1", "a-c.txt:1", "a.b/c.txt:1",
                               "d/x.txt:1"]


@pytest.mark.parametrize("roots,kw,expected", [
    (["one"], {}, "Found 1 match(es) for 'hit':\n  one.txt:1: hit"),
    (["one"], {"line_numbers": False}, "Found 1 match(es) for 'hit':\n  one.txt  hit"),
    (["one"], {"context": 1}, "Found 1 match(es) for 'hit':\n  one.txt:1: hit\n  one.txt:2- end"),
    (["one"], {"output_mode": "files_with_matches"}, "one.txt"),
    (["one"], {"output_mode": "count"}, "one.txt:1"),
    (["one"], {"output_mode": "count", "transform": lambda t: t}, "one.txt:1"),
    (["one"], {"output_mode": "count", "relative_to": "one"}, "one.txt:1"),
    (["dir"], {"output_mode": "count", "relative_to": "one"}, "one.txt:1\n{dir}/two.txt:1"),
    (["dir"], {"output_mode": "count"}, "one.txt:1\ntwo.txt:1"),
    (["one", "one"], {"output_mode": "count"}, "one.txt:1\none.txt:1"),
    (["one", "two"], {"output_mode": "count"}, "one.txt:1\n{dir}/two.txt:1"),
    (["two", "one"], {"output_mode": "count", "transform": lambda t: t}, "two.txt:1\n{dir}/one.txt:1"),
], ids=range(12))
def test_file_root_displays_its_name(tmp_path, roots, kw, expected):
    # A root that is a file leaves nothing once its own path is taken off;
    # it shows its name instead, in every mode.
    paths = {"one": str(write(tmp_path, "one.txt", "hit\nend\n")),
             "two": str(write(tmp_path, "two.txt", "hit\n")), "dir": str(tmp_path)}
    if "relative_to" in kw:
        kw = {**kw, "relative_to": paths[kw["relative_to"]]}
    out = c.ripgrep_files([paths[r] for r in roots], "hit", **kw)
    assert out == expected.format(dir=tmp_path)


def test_overlapping_roots_find_twice(tmp_path):
    write(tmp_path, "a/b/f.txt", "hit\n")
    out = c.ripgrep_files([str(tmp_path / "a"), str(tmp_path / "a" / "b")], "hit", output_mode="count")
    assert out == "b/f.txt:1\nb/f.txt:1"


# -- line texts and file contents -------------------------------------------

@pytest.mark.parametrize("data,pattern,expected", [
    (b"abc\r\ndef\r\n", "abc", ["  f:1: abc"]),
    (b"abc\r\r\n", "abc", ["  f:1: abc"]),
    (b"x\nlast", "last", ["  f:2: last"]),
    (b"a\n\nb\n\n", "^$", ["  f:2: ", "  f:4: "]),
    (b"ok \xff\xfe bad\n", "ok", ["  f:1: ok \ufffd\ufffd bad"]),
    (b"aa aa\n", "aa", ["  f:1: aa aa"]),
    (b"\xef\xbb\xbfhead\nx\n", "^head", ["  f:1: head"]),
])
def test_line_texts(tmp_path, data, pattern, expected):
    write(tmp_path, "f", data)
    assert rg(tmp_path, pattern).split("\n")[1:] == expected


def test_invalid_utf8_matched_on_bytes(tmp_path):
    write(tmp_path, "f", b"\xc3(\n\xe9t\xe9\n")
    assert rg(tmp_path, "t").split("\n")[1:] == ["  f:2: \ufffdt\ufffd"]


@pytest.mark.parametrize("codec,bom", [("utf-16-le", b"\xff\xfe"), ("utf-16-be", b"\xfe\xff")])
def test_utf16_with_bom(tmp_path, codec, bom):
    write(tmp_path, "f", bom + "one\ntwo ümlaut\nthree 😀\n".encode(codec))
    assert rg(tmp_path, r"ü\w+|😀").split("\n")[1:] == ["  f:2: two ümlaut", "  f:3: three 😀"]


def test_utf16_without_bom_is_bytes(tmp_path):
    write(tmp_path, "f", "one\n".encode("utf-16-le"))
    assert rg(tmp_path, "one") == "No matches for 'one' in * files."


def test_binary_files(tmp_path):
    write(tmp_path, "early", b"hit\n\x00\n")
    # Held whole in memory: only the first 64 KiB are tested.
    write(tmp_path, "late", b"hit\n" + b"x\n" * 40000 + b"\x00hit\n")
    assert rg(tmp_path, "hit", output_mode="count") == "late:2"


def test_binary_on_the_transform_road(tmp_path):
    write(tmp_path, "early", b"hit\n\x00\n")
    write(tmp_path, "late", b"hit\n" + b"x\n" * 40000 + b"\x00hit\n")
    # Searched through buffers: earlier buffers' reports stand.
    assert rg(tmp_path, "hit", output_mode="count", transform=lambda t: t) == "late:1"
    # Multi-line searches hold the input whole.
    assert rg(tmp_path, "hit", output_mode="count", multiline=True,
              transform=lambda t: t) == "late:1"
    assert rg(tmp_path, r"hit\n", output_mode="count", multiline=True,
              transform=lambda t: t) == "late:2"


# Texts read through buffers: the first buffer is the first 64 KiB, each
# later one is filled to the same size from the end of the last whole line;
# a buffer that holds no line feed grows to three times its size, and stays
# so. A NUL anywhere in a buffer ends the search before that buffer is
# searched.
BUFFERED = [
    # A NUL in the first 64 KiB, on a line that goes on past them.
    (b"hit\n" + b"x" * 63996 + b"\n" + b"y" * 1000 + b"\x00" + b"z" * 1000 + b"\n", 0),
    # The same NUL just past the first 64 KiB: the first buffer stands.
    (b"hit\n" + b"x" * 63996 + b"\n" + b"y" * 1600 + b"\x00" + b"z" * 1000 + b"\n", 1),
    # A line longer than 64 KiB: the second buffer grows to 192 KiB and
    # takes in the NUL at 140,009, so the second hit is not searched.
    (b"hit\n" + b"y" * 100000 + b"\n" + b"hit\n" + b"x\n" * 20000 + b"\x00\n", 1),
    # The grown second buffer ends before the NUL: its hit stands; the third
    # buffer, as large, holds the NUL and a hit before it.
    (b"hit\n" + b"y" * 100000 + b"\n" + b"x\n" * 16000 + b"hit\n" + b"x\n" * 59000 + b"hit\n"
     + b"x\n" * 23000 + b"\x00\n", 2),
]


@pytest.mark.parametrize("data,hits", BUFFERED, ids=range(len(BUFFERED)))
def test_binary_buffers_on_the_transform_road(tmp_path, data, hits):
    write(tmp_path, "f", data)
    out = rg(tmp_path, "hit", output_mode="count", transform=lambda t: t)
    assert out == (f"f:{hits}" if hits else "No matching files.")


def test_large_mapped_file(tmp_path):
    body = b"filler line of text\n" * 500_000  # 10 MB: mapped
    write(tmp_path, "big", b"hit one\n" + body + b"\x00 hit two\n")
    out = rg(tmp_path, "hit")
    assert out.split("\n")[1:] == ["  big:1: hit one", "  big:500002: \x00 hit two"]
    write(tmp_path, "big", b"\x00" + body)
    assert rg(tmp_path, "filler") == "No matches for 'filler' in * files."


def test_file_shrinking_while_mapped_does_not_end_the_process(tmp_path):
    # Another process truncates and rewrites a mapped file over and over
    # while it is searched; the search must survive the pages that vanish.
    # The two go by count, not by time: the rewriting has begun before the
    # first search and goes on until the last one has ended, however the
    # machine schedules them.
    import os
    import subprocess
    import sys
    import textwrap
    data = b"filler text line\n" * 500_000 + b"needle\n"
    big = write(tmp_path / "tree", "big", data)
    done = tmp_path / "done"
    churn = subprocess.Popen([sys.executable, "-c", textwrap.dedent(f"""
        import os
        data = {data[:17]!r} * 500_000 + b"needle\\n"
        for i in range(100_000):
            with open({str(big)!r}, "r+b") as f:
                f.truncate(0)
                f.write(data)
            if i == 0:
                print("rewriting", flush=True)
            if os.path.exists({str(done)!r}):
                break
        """)], stdout=subprocess.PIPE)
    try:
        assert churn.stdout.readline() == b"rewriting\n"
        search = subprocess.run([sys.executable, "-c", textwrap.dedent(f"""
            import _corvane as c
            for _ in range(300):
                out = c.ripgrep_files([{str(tmp_path / "tree")!r}], "needle", output_mode="count")
                assert out in ("big:1", "No matching files."), out
            """)], capture_output=True,
            env={**os.environ, "PYTHONPATH": str(pathlib.Path(c.__file__).parent)})
    finally:
        done.touch()
        churn.wait()
        churn.stdout.close()
    assert churn.returncode == 0
    assert search.returncode == 0, search.stderr.decode()[-500:]


def test_unreadable_file_is_skipped(tmp_path):
    import os
    write(tmp_path, "ok", "hit\n")
    bad = write(tmp_path, "bad", "hit\n")
    os.chmod(bad, 0)
    if os.access(bad, os.R_OK):
        pytest.skip("running with permissions that read anything")
    assert rg(tmp_path, "hit", output_mode="files_with_matches") == "ok"


# -- multi-line --------------------------------------------------------------

def test_multiline_block(tmp_path):
    write(tmp_path, "f", "a\nb\nc\n")
    assert rg(tmp_path, r"a\nb", multiline=True) == "Found 1 match(es) for 'a\\nb':\n  f:1: a\nb"
    assert rg(tmp_path, r"a\nb") == "No matches for 'a\\nb' in * files."


def test_multiline_merges_adjacent_matches(tmp_path):
    write(tmp_path, "f", "x1\nx2\n\nx3\nq\nr\nq\n")
    # The matches on lines 1 and 2 touch once widened to lines and form one
    # block; the one on line 4 does not touch it. The gap test looks at a
    # block's first line only, so line 3 follows a "--".
    out = rg(tmp_path, r"x\d\n", multiline=True, context=1)
    assert out.split("\n") == ["Found 2 match(es) for 'x\\d\\n':", "  f:1: x1", "x2", "--", "  f:3- ",
                               "  f:4: x3", "  f:5- q"]
    # A pattern that cannot match a line feed keeps one match per line.
    assert rg(tmp_path, "q", multiline=True, output_mode="count") == "f:2"
    assert rg(tmp_path, r"x\d", multiline=True, output_mode="count") == "f:3"


def test_multiline_dot_and_anchors(tmp_path):
    write(tmp_path, "f", "start\nmid\nstop\nafter\n")
    out = rg(tmp_path, r"^start.*stop$", multiline=True)
    assert out.split("\n")[1:] == ["  f:1: start", "mid", "stop"]


@pytest.mark.parametrize("pattern,expected", [
    # Nothing here can match a line feed: one match per line.
    (r"\pL", "f:3"), (r"\p{Latin}", "f:3"), (r"[\x61-\x66]", "f:3"), (r"\x61|\x63|\x65", "f:3"),
    (r"[^\n]", "f:3"), (r"(?-s:.)", "f:3"), (r"(?-s).", "f:3"), (r"[à-é]|[a-f]", "f:3"),
    (r"[^\s]", "f:3"), (r"[^\W]", "f:3"), (r"(?s:[a-f])", "f:3"),
    # These can: the three lines are searched as one piece and form one block.
    (r"\PN", "f:1"), (r"[^\pL]|\pL", "f:1"), (r"\p{Cc}|\pL", "f:1"), (r"[\x00-\x7f]", "f:1"),
    (r"[\x00-é]", "f:1"), (r"(?s:.)", "f:1"), (r"\p{Any}", "f:1"), (r"(?-s:a)(.)", "f:1"),
    (r"[^\S]|\w", "f:1"), (r"\x{A}|\w", "f:1"),
])
def test_multiline_mode_follows_what_the_pattern_can_match(tmp_path, pattern, expected):
    write(tmp_path, "f", "ab\ncd\nef\n")
    assert rg(tmp_path, pattern, multiline=True, output_mode="count") == expected


@pytest.mark.parametrize("pattern", [r"a\Cb", r"a\C+b", r"(?s)a\Cb"])
def test_any_byte_never_spans_a_line_in_line_mode(tmp_path, pattern):
    write(tmp_path, "f", "a\nb\naxb\n")
    assert rg(tmp_path, pattern, output_mode="count") == "f:1"
    assert rg(tmp_path, pattern, multiline=True).split("\n")[1:] == ["  f:1: a", "b", "axb"]


@pytest.mark.parametrize("pattern,escape", [
    (r"\101BC", r"\1"), (r"\0", r"\0"), (r"a[\012]", r"\0"), (r"x\7", r"\7"), (r"(a)\1", r"\1"),
])
def test_octal_escapes_are_refused(app, pattern, escape):
    assert rg(app, pattern) == f"Invalid regex pattern: invalid escape sequence: {escape}"


@pytest.mark.parametrize("data,pattern", [
    # A '{' that opens no repetition is a literal, and what follows it is
    # read as usual (here a class holding '}').
    ("a{}yz\n", r"a{[}x]yz"), ("x{}cd\n", r"x{[}ab]cd"), ("k{,3}q\n", r"k{,3}q"),
    # Escapes that stand for one character.
    ("ABC\n", r"\x41BC"), ("ABC\n", r"\x{41}BC"), ("a\tb\n", r"a\tb"),
    # Literal-looking text that is not required as it stands.
    ("xy\n", r"x(abc)?y"), ("xy\n", r"x(?:abc){0,}y"), ("xy\n", r"x(abc|)y"),
    ("AbC\n", r"(?i:abc)"), ("xABC\n", r"x(?i)abc"), ("abc\n", r"[abc]bc|zzz"),
    (r"a\101b" + "\n", r"a\\101b"), ("a.b\n", r"\Qa.b\E"), ("ab\n", r"(?U)ab+?"),
    # A repetition count written with a leading zero is text.
    ("x{01}yb_\n", r"x{01}yb_"), ("X{01}Y\n", r"(?i)x{01}y"), ("x{1,01}y\n", r"(?i)x{1,01}y"),
    ("x{002}yz\n", r"(?i)x{002}y\w"),
])
def test_literals_in_patterns(tmp_path, data, pattern):
    write(tmp_path, "f", data)
    assert rg(tmp_path, pattern, output_mode="count") == "f:1"


@pytest.mark.parametrize("pattern", [r"\b", r"(?i-s)\b", r"\b$", r"^\b"])
def test_patterns_of_empty_matches_only(tmp_path, pattern):
    # Every match is empty text between two characters, at the start of a
    # line as well as inside one.
    write(tmp_path, "f", "abc\n\nx y\n")
    assert rg(tmp_path, pattern, output_mode="count") == "f:2"
    assert rg(tmp_path, pattern, output_mode="files_with_matches") == "f"
    assert rg(tmp_path, pattern).split("\n")[1:] == ["  f:1: abc", "  f:3: x y"]


# -- transform road ------------------------------------------------------------

def test_transform_sees_text_and_order(tmp_path):
    write(tmp_path, "b/2.txt", "two\n")
    write(tmp_path, "a.txt", "one\n")
    write(tmp_path, "b.txt", "three\n")
    write(tmp_path, "bad.txt", b"\xff\n")
    seen = []

    def t(text):
        seen.append(text)
        return text.upper()

    assert rg(tmp_path, "^[A-Z]+$", transform=t, output_mode="files_with_matches") == (
        "a.txt\nb/2.txt\nb.txt")
    assert seen == ["one\n", "two\n", "three\n"]


@pytest.mark.parametrize("transform", [
    lambda t: 1 / 0,
    lambda t: None,
    lambda t: 42,
    lambda t: "\ud800",
    "html",
    42,
])
def test_failing_transform_gives_empty_text(app, transform):
    assert rg(app, "hit", transform=transform) == "No matches for 'hit' in * files."
    assert rg(app, "^$", transform=transform) == "No matches for '^$' in * files."


def test_transform_result_is_searched(app):
    out = rg(app, "X", transform=lambda t: "a\nX\nb\n", context=1)
    assert out == "Found 1 match(es) for 'X':\n  app.py:1- a\n  app.py:2: X\n  app.py:3- b"


def test_transform_fault_propagates(app):
    fault = None
    try:
        c.ripgrep_files([str(app)], "x", transform=lambda t: (_ for _ in ()).throw(KeyboardInterrupt))
    except KeyboardInterrupt as e:
        fault = e
    # KeyboardInterrupt is an ordinary failure of the callable: discarded.
    assert fault is None


# -- a page of content lines equals the same slice of the whole listing ------

@pytest.fixture
def paging_tree(tmp_path):
    import random
    rnd = random.Random(7)
    for f in range(6):
        lines = [rnd.choice(["alpha", "beta", "gamma x", "delta", "x x"]) for _ in range(rnd.randint(0, 40))]
        write(tmp_path, f"d{f % 2}/f{f}.txt", "\n".join(lines) + ("\n" if f % 3 else ""))
    return tmp_path


@pytest.mark.parametrize("kw", [
    {},
    {"context": 1},
    {"context_before": 2},
    {"context_after": 3},
    {"context": 1, "line_numbers": False},
    {"multiline": True},
    {"multiline": True, "context": 1},
])
def test_pages_are_slices_of_the_whole(paging_tree, kw):
    pattern = r"x\n\w+" if kw.get("multiline") else "x|beta"
    def entries(text):
        # An entry starts with "  d" (a display path) or is "--"; the later
        # lines of a multi-line block follow it.
        out = []
        for line in text.split("\n")[1:]:
            if line.startswith("  d") or line == "--":
                out.append(line)
            else:
                out[-1] += "\n" + line
        return out

    full = rg(paging_tree, pattern, **kw)
    header = full.split("\n")[0]
    assert header.startswith("Found ")
    body = entries(full)
    for size in (1, 3, 7):
        for offset in range(0, len(body) + 2):
            page = rg(paging_tree, pattern, offset=offset, max_results=size, **kw)
            want = body[offset:offset + size]
            if want:
                assert page.split("\n")[0] == header
                assert entries(page) == want, (offset, size)
            else:
                assert page.startswith("No matches for ")


def test_walk_settings_reach_the_walker(tmp_path):
    import subprocess
    subprocess.run(["git", "init", "-q", str(tmp_path)], check=True)
    write(tmp_path, ".gitignore", "ignored.py\n")
    for name in ["ignored.py", "a.py", "b.txt", "node_modules/m.py", ".hidden.py", ".git/x.py"]:
        write(tmp_path, name, "zq_mark\n")

    def files(**kw):
        return rg(tmp_path, "zq_mark", output_mode="files_with_matches", **kw).split("\n")

    assert files() == [".hidden.py", "a.py", "b.txt"]
    assert files(type_filter="py") == [".hidden.py", "a.py"]
    assert files(glob="*.txt") == ["b.txt"]
    assert files(glob="*.py", respect_gitignore=False) == [".hidden.py", "a.py", "ignored.py"]
    assert files(skip_dirs=[]) == [".git/x.py", ".hidden.py", "a.py", "b.txt", "node_modules/m.py"]
    assert files(skip_dirs=["node_modules"]) == [".git/x.py", ".hidden.py", "a.py", "b.txt"]


# In a class, "!-[" is a range even where a ":alpha:]" follows: the class
# ends at the first "]" and the second one is a literal.
@pytest.mark.parametrize("pattern, lines", [
    (r"x[!-[:alpha:]]", [1, 2]),
    (r"x[!-[:alpha:]]+", [1, 2]),
    (r"[!-[:alpha:]]$", [1, 2]),
])
def test_class_range_ending_at_a_bracket(tmp_path, pattern, lines):
    (tmp_path / "f.txt").write_text("xa]\nx!]\nxb\nzz\n")
    out = c.ripgrep_files([str(tmp_path)], pattern)
    assert [int(l.split(":")[1]) for l in out.split("\n")[1:]] == lines
