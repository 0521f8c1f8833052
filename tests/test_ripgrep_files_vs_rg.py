"""ripgrep_files against the real rg on one fixture tree: for each pattern the
set of (file, line) pairs must be the same."""
import base64
import json
import random
import re
import shutil
import subprocess

import pytest

import _corvane as c
from test_ripgrep_files import BUFFERED

RG = shutil.which("rg")
pytestmark = pytest.mark.skipif(RG is None, reason="ripgrep is not installed")

FILES = {
    "src/app.py": "import os\n\ndef main():\n    print('hello world')\n    return 0\n\n\nif __name__ == '__main__':\n    main()\n",
    "src/lock.c": "static void f(void) {\n\tspin_lock(&a);\n\tmutex_lock(&b);\n\tx = raw_spin_lock_irqsave(l);\n\tspin_unlock(&a);\n}\n// Spin_Lock in a comment\n",
    "src/words.txt": "Äpfel und Birnen\näpfel\nСЛОВО слово\nnaïve café\n日本語のテキスト\nstraße STRASSE\nfoo_bar baz42 ٣٤٥\n",
    "src/crlf.txt": "alpha\r\nbeta\r\n\r\ngamma end\r\n",
    "src/tabs.md": "# Title\n\n- item one\n- item two\n\n  indented\nlast line without newline",
    "lib/empty.txt": "",
    "lib/blank.txt": "\n\n\n",
    "lib/multi.txt": "begin\nfoo\nbar\nend\nfoo\nbaz\nbar\n",
    "lib/long.txt": "".join(f"line {i} {'even' if i % 2 == 0 else 'odd'}\n" for i in range(1, 400)),
}


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    root = tmp_path_factory.mktemp("rgtree")
    for name, text in FILES.items():
        p = root / name
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(text.encode())
    return root


def rg_pairs(root, pattern, flags):
    out = subprocess.run([RG, "--no-heading", "-n", "--hidden", "--no-config", *flags, "-e", pattern, "."],
                         cwd=root, capture_output=True)
    assert out.returncode in (0, 1), out.stderr
    pairs = set()
    for line in out.stdout.decode("utf-8", "replace").splitlines():
        m = re.match(r"^\./(.+?):(\d+):", line)
        assert m, line
        pairs.add((m.group(1), int(m.group(2))))
    return pairs


def our_pairs(root, pattern, **kw):
    out = c.ripgrep_files([str(root)], pattern, **kw)
    pairs = set()
    if out.startswith("No matches"):
        return pairs
    assert out.startswith("Found "), out
    last = None
    for line in out.split("\n")[1:]:
        m = re.match(r"^  (.+?):(\d+):", line)
        if m and m.group(1) in FILES:
            last = (m.group(1), int(m.group(2)))
        else:  # a later line of a multi-line block
            last = (last[0], last[1] + 1)
        pairs.add(last)
    return pairs


PATTERNS = [
    # (pattern, our keyword arguments, rg flags)
    ("spin_lock", {}, []),
    ("zzz_absent", {}, []),
    ("spin_lock|mutex_lock", {}, []),
    ("(spin|mutex)_lock", {}, []),
    (r"\w+_lock\(", {}, []),
    (r"[A-Z]\w+", {}, []),
    (r"\d+", {}, []),
    (r"\s\s+", {}, []),
    (r"^\s*$", {}, []),
    (r"^$", {}, []),
    (r"^- item", {}, []),
    (r"newline$", {}, []),
    (r"end$", {}, []),
    (r"[^a-z\n]{3}", {}, []),
    (r"\W+", {}, []),
    (r"\S+", {}, []),
    ("spin_lock", {"case_insensitive": True}, ["-i"]),
    ("äpfel", {"case_insensitive": True}, ["-i"]),
    ("слово", {"case_insensitive": True}, ["-i"]),
    ("(?i)STRASSE", {}, []),
    (r"\w+", {}, []),
    (r"^\w+$", {}, []),
    (r"caf.", {}, []),
    (r"x*", {}, []),
    (r"line \d*7 odd", {}, []),
    (r"foo\nbar", {"multiline": True}, ["-U", "--multiline-dotall"]),
    (r"begin.*?end", {"multiline": True}, ["-U", "--multiline-dotall"]),
    (r"foo\n\w+", {"multiline": True}, ["-U", "--multiline-dotall"]),
    (r"^b\w+$", {"multiline": True}, ["-U", "--multiline-dotall"]),
    (r"spin_lock", {"multiline": True}, ["-U", "--multiline-dotall"]),
    (r"\bod", {}, []),
    (r"\Aline", {}, []),
    (r"\Aline \d+ even\z", {}, []),
    (r"(?-m)^-.*o$", {}, []),
    (r"\A- item \w+", {}, []),
]


@pytest.mark.parametrize("pattern,kw,flags", PATTERNS, ids=[p[0] + str(p[1]) for p in PATTERNS])
def test_same_lines_as_rg(tree, pattern, kw, flags):
    assert our_pairs(tree, pattern, **kw) == rg_pairs(tree, pattern, flags)


def count_entries(out):
    return {} if out.startswith("No ") else dict(l.rsplit(":", 1) for l in out.split("\n"))


@pytest.mark.parametrize("pattern,kw,flags", PATTERNS, ids=[p[0] + str(p[1]) for p in PATTERNS])
def test_modes_agree_with_content(tree, pattern, kw, flags):
    # Each mode searches its own way (file names stop at a file's first
    # match, counts keep no text); all must find the same files and totals.
    counts = count_entries(c.ripgrep_files([str(tree)], pattern, output_mode="count", **kw))
    files = c.ripgrep_files([str(tree)], pattern, output_mode="files_with_matches", **kw)
    assert ([] if files.startswith("No ") else files.split("\n")) == list(counts)
    content = c.ripgrep_files([str(tree)], pattern, **kw)
    total = int(content.split(" ", 2)[1]) if content.startswith("Found ") else 0
    assert sum(int(v) for v in counts.values()) == total
    assert {p for p, _ in rg_pairs(tree, pattern, flags)} == set(counts)


@pytest.mark.parametrize("data,hits", BUFFERED, ids=range(len(BUFFERED)))
def test_binary_buffers_as_rg(tmp_path, data, hits):
    # rg reads the files of a directory through the same buffers.
    (tmp_path / "f").write_bytes(data)
    # (-c would print no count for a file found to be binary.)
    out = subprocess.run([RG, "-n", "--no-mmap", "--no-config", "hit", "."], cwd=tmp_path,
                         capture_output=True)
    assert len(re.findall(rb"^\./f:\d+:", out.stdout, re.M)) == hits


def test_word_boundary_is_ascii_unlike_rg(tree):
    # RE2's \b only knows ASCII word characters: between "na" and "ï" it sees
    # a boundary, where rg (Unicode) sees none.
    ours = our_pairs(tree, r"\bna\B")
    assert ours == set()
    assert our_pairs(tree, r"\bna\b") == {("src/words.txt", 4)}
    assert rg_pairs(tree, r"\bna\b", []) == set()


# Anchors of the whole text with multiline: the file is one text, so \A,
# \z and "^"/"$" with the multi-line flag off match at its ends only, as in
# rg -U; plain "^" and "$" still match at every line. rg starts its next
# search at the end of a match as at the start of a text, so a pattern that
# can match again right there (\A alone, "(?-m)^") is left out.
ANCHOR_FILES = {"r0.txt": "a\nbaz\n", "r1.txt": "a\nbaz", "r2.txt": "baz\n\nx baz\n", "r3.txt": ""}
ANCHORED = [r"\Abaz", r"\Aa", r"baz\z", r"a\z", r"(?-m)^baz", r"(?-m)^a", r"(?-m)baz$", r"(?-m)a$",
            r"(?-m:^baz)", r"(?-m)(?m)^baz", r"(?-m:x)^baz", r"(?i-m)^BAZ", r"\A(?:a|baz)$",
            r"x|\Abaz", r"\z", r"(?-m)$", r"^baz", r"baz$", r"(?m)^baz$", r"\A\z", r"[\^]baz|\Ab",
            r"\\Abaz|\Ab", r"(?-m)\n\z", r"a\nb(?-m)az$"]


@pytest.fixture(scope="module")
def anchor_root(tmp_path_factory):
    root = tmp_path_factory.mktemp("rganchor")
    for name, text in ANCHOR_FILES.items():
        (root / name).write_text(text)
    return root


def lines_of(blocks):
    return sorted((b[0], b[1] + k) for b in blocks if b[2] == ":" for k in range(b[3].count("\n") + 1))


@pytest.mark.parametrize("pattern", ANCHORED)
def test_text_anchors_in_multiline_as_rg(anchor_root, pattern):
    theirs = rg_blocks(anchor_root, pattern, ["-U", "--multiline-dotall"])
    for kw in ({}, {"transform": lambda t: t}):
        ours = c.ripgrep_files([str(anchor_root)], pattern, multiline=True, **kw)
        assert lines_of(our_blocks(ours)) == lines_of(theirs), (pattern, kw)
    files = c.ripgrep_files([str(anchor_root)], pattern, multiline=True, output_mode="files_with_matches")
    assert set(files.split("\n")) - {"No matching files."} == {b[0] for b in theirs}


# -- seeded random patterns ----------------------------------------------------
# Patterns built from a small grammar (literals with metacharacters escaped,
# classes, Unicode and hex escapes, groups with flags and alternatives, empty
# alternatives, quantifiers, anchors at the ends) over a tree of short lines.
# Each must give what rg gives, block for block and context line for context
# line, and the same as with the literal prefilter disabled and on the
# transform road. Left out: \b (ASCII in RE2), whole-text anchors and
# anchors inside a pattern (each line is matched alone, where rg searches a
# buffer).

TOKENS = ["a", "b", "c", "A", "B", "x", "y", "é", "É", "ß", "Σ", "σ", "ς", "ǅ", "ǆ", "0", "7",
          " ", "\t", ".", "*", "(", ")", "[", "]", "\\", "|", "{", "}", "-", "_", "^", "$", "+",
          "?", "\r", "ab", "abc", "foo", "bar", "Foo", "FOO", "١", "k", "K", "s", "\u212a", "\u017f",
          "\u212b", "å"]
META = set(".*()[]\\|{}^$+?-")
CLASSES = ["[abc]", "[^a]", "[a-c]", "[A-Z]", "[[:alpha:]]", "[.*]", r"[\]x]", r"[^\n]", r"[\s]",
           "[à-é]", r"[\w.]", r"[\d]", "[^ ]", r"[\t ]", r"[^\S]", r"[\W]", r"[\x41-\x43]",
           "[(]", "[|]", "[{]", "[^[:alpha:]]", r"[\pL]", r"[^\pL]", r"[\p{Greek}]", r"[^\D]",
           "[kK]", "[Ss]", "[aA]", r"[\x4bk]"]
ESCAPES = [r"\w", r"\d", r"\s", r"\W", r"\S", r"\D", r"\x41", r"\x{e9}", r"\x61", r"\t", r"\n",
           r"\pL", r"\p{Lu}", r"\PL", r"\p{Greek}", r"\p{Cc}", r"\pN", r"\x0a"]
FLAGS = ["(?i)", "(?-i)", "(?s)", "(?-s)", "(?U)", "(?is)", "(?:)", "(|)"]
QUANT = ["?", "*", "+", "{0,}", "{2}", "{1,3}", "*?", "+?", "??", "{0}", "{2,}"]


def random_tree(root, rnd):
    def line():
        return "".join(rnd.choice(TOKENS) for _ in range(rnd.randint(0, 6)))
    for i in range(8):
        lines = [line() for _ in range(rnd.randint(0, 9))]
        eol = "\r\n" if i == 3 else "\n"
        text = eol.join(lines) + (eol if i % 4 else "")
        data = text.encode()
        if i == 5:
            data = b"\xff\xfe" + text.encode("utf-16-le")
        elif i == 6:
            data = data + b"\xc3(x\n"
        (root / f"r{i}.txt").write_bytes(data)


def random_pattern(rnd, depth=0):
    parts = []
    for _ in range(rnd.randint(1, 4)):
        k = rnd.random()
        if k < 0.4:
            t = rnd.choice(TOKENS)
            a = r"\r" if t == "\r" else "".join("\\" + ch if ch in META else ch for ch in t)
        elif k < 0.52:
            a = rnd.choice(CLASSES)
        elif k < 0.64:
            a = rnd.choice(ESCAPES)
        elif k < 0.7:
            a = "."
        elif k < 0.84 and depth < 2:
            opener = rnd.choice(["(", "(?:", "(?i:", "(?-i:", "(?s:", "(?U:", "(?i-s:"])
            alts = [random_pattern(rnd, depth + 1) for _ in range(rnd.randint(1, 3))]
            if rnd.random() < 0.2:
                alts.append("")
            a = opener + "|".join(alts) + ")"
        else:
            parts.append(rnd.choice(FLAGS))
            continue
        if rnd.random() < 0.3:
            a += rnd.choice(QUANT)
        parts.append(a)
    return "".join(parts)


def rg_blocks(root, pattern, flags):
    out = subprocess.run([RG, "--json", "--hidden", "--no-config", *flags, "-e", pattern, "."],
                         cwd=root, capture_output=True)
    if out.returncode not in (0, 1):
        return None
    found = []
    for raw in out.stdout.split(b"\n"):
        if not raw:
            continue
        event = json.loads(raw)
        if event["type"] not in ("match", "context"):
            continue
        d = event["data"]
        lines = d["lines"]
        text = lines["text"].encode() if "text" in lines else base64.b64decode(lines["bytes"])
        found.append((d["path"]["text"][2:], d["line_number"],
                      ":" if event["type"] == "match" else "-",
                      text.rstrip(b"\r\n").decode("utf-8", "replace")))
    return sorted(found)


def assert_counts_and_files_as_rg(root, pattern):
    """Count mode gives rg's counts per file, and files mode lists those files."""
    rg_counts = subprocess.run([RG, "-c", "--hidden", "--no-config", "-e", pattern, "."],
                               cwd=root, capture_output=True).stdout.decode().split()
    counts = count_entries(c.ripgrep_files([str(root)], pattern, output_mode="count"))
    assert counts == dict(l[2:].rsplit(":", 1) for l in rg_counts)
    files = c.ripgrep_files([str(root)], pattern, output_mode="files_with_matches")
    assert files.split("\n") == list(counts)


def our_blocks(out):
    found = []
    if not out.startswith("Found "):
        return found
    for line in out.split("\n")[1:]:
        m = re.match(r"^  ([rs]\d\.txt):(\d+)([:-]) (.*)$", line, re.S)
        if m:
            found.append([m.group(1), int(m.group(2)), m.group(3), m.group(4)])
        elif line != "--":
            found[-1][3] += "\n" + line  # a later line of a multi-line block
    return sorted(tuple(f) for f in found)


@pytest.fixture(scope="module")
def random_root(tmp_path_factory):
    root = tmp_path_factory.mktemp("rgrandom")
    random_tree(root, random.Random(1))
    return root


@pytest.mark.parametrize("seed", range(150))
def test_random_pattern_as_rg(random_root, seed):
    rnd = random.Random(seed)
    pattern = random_pattern(rnd)
    multiline = rnd.random() < 0.3
    if multiline and re.search(r"(?<!\\)[$^]", pattern):
        multiline = False  # rg takes any anchor as a reason for multi-line mode
    kw = {"case_insensitive": rnd.random() < 0.3, "multiline": multiline,
          "context": rnd.choice([0, 0, 1, 2])}
    flags = (["-i"] if kw["case_insensitive"] else []) + (["-U", "--multiline-dotall"] if multiline else [])
    flags += ["-C", str(kw["context"])]
    ours = c.ripgrep_files([str(random_root)], pattern, **kw)
    theirs = rg_blocks(random_root, pattern, flags)
    if theirs is None:  # rg refuses a line feed in line mode; we find nothing
        assert ours.startswith("No matches"), (pattern, ours)
        return
    assert our_blocks(ours) == theirs, pattern
    files = c.ripgrep_files([str(random_root)], pattern, output_mode="files_with_matches", **kw)
    assert set(files.split("\n")) - {"No matching files."} == {b[0] for b in theirs if b[2] == ":"}
    unfiltered = c.ripgrep_files([str(random_root)], f"(?:{pattern})|[\u1c5a]", **kw)
    assert our_blocks(unfiltered) == our_blocks(ours), pattern
    transformed = c.ripgrep_files([str(random_root)], pattern, transform=lambda t: t, **kw)
    assert our_blocks(transformed) == [b for b in our_blocks(ours) if b[0] not in ("r5.txt", "r6.txt")]


@pytest.fixture(scope="module")
def large_root(tmp_path_factory):
    # Files large enough to be read in pieces: matches, context and lines
    # longer than a piece around every piece boundary (multiples of 128 KiB),
    # a UTF-8 byte-order mark, a UTF-16 one, and a NUL byte past the first
    # 64 KiB (which input of this size never looks for).
    root = tmp_path_factory.mktemp("rglarge")
    rnd = random.Random(7)
    lines, size = [], 0
    while size < 1_300_000:
        k = rnd.random()
        if k < 0.004:
            line = "y" * rnd.randint(200_000, 400_000)
        elif k < 0.05:
            line = f"a hit {len(lines)} here"
        elif k < 0.08:
            line = ""
        else:
            line = "".join(rnd.choice("abcdefgh ") for _ in range(rnd.randint(1, 90)))
        lines.append(line)
        size += len(line) + 1
    text = "\n".join(lines)
    (root / "r0.txt").write_text(text + "\n")
    (root / "r1.txt").write_text("hit at the end\n" + text)  # no final line feed
    (root / "r2.txt").write_bytes(b"\xef\xbb\xbfhit first\n" + text.encode())
    (root / "r3.txt").write_bytes(b"\xff\xfe" + (text + "\nhit\n").encode("utf-16-le"))
    nul = text.encode()
    (root / "r4.txt").write_bytes(nul[:100_000] + b"\0" + nul[100_000:])
    # Sizes a few bytes either side of whole pieces, each with a hit on its
    # first and last byte and no final line feed; CRLF lines; a hit on the
    # line that a piece boundary cuts.
    data = text.encode()
    for i, size in enumerate(k * 131072 + d for k in (1, 2) for d in (-2, -1, 0, 1, 2)):
        (root / f"s{i}.txt").write_bytes(b"hit" + data[3:size - 3] + b"hit")
    (root / "r5.txt").write_bytes(data.replace(b"\n", b"\r\n"))
    (root / "r6.txt").write_bytes(b"x" * 131070 + b"\na hit across\n" + data)
    return root


@pytest.mark.parametrize("pattern", ["hit", r"h\w+t \d+", r"^$", r"\Aa hit", r"^a.*re$", "y{3}"])
@pytest.mark.parametrize("context", [0, 1, 3])
def test_large_files_as_rg(large_root, pattern, context):
    flags = ["-C", str(context), "--mmap"]
    ours = c.ripgrep_files([str(large_root)], pattern, context=context)
    theirs = [b for b in rg_blocks(large_root, pattern, flags) if b[0] != "r4.txt"]
    assert [b for b in our_blocks(ours) if b[0] != "r4.txt"] == theirs
    counts = count_entries(c.ripgrep_files([str(large_root)], pattern, output_mode="count"))
    files = c.ripgrep_files([str(large_root)], pattern, output_mode="files_with_matches")
    assert ([] if files.startswith("No ") else files.split("\n")) == list(counts)
    assert counts.get("r4.txt") == counts.get("r0.txt")
    assert {b[0] for b in our_blocks(ours) if b[2] == ":"} == set(counts)


# Patterns without a literal whose lines are found by scanning for a run of
# byte classes every match holds; the fixture holds fits that match and
# fits that do not, next to case partners outside ASCII (the Kelvin sign,
# the long s), other non-ASCII letters and invalid UTF-8, in a small file
# read whole and a large one read in pieces.
FACTOR_PATTERNS = [r"[a-z]+_[a-z]+_[a-z]+\(", r"(?i)\w+lock", "(?i)mutex_lock", r"x\wy", r"\w+\(\)",
                   r"(?i)ks+x", r"[^a-z]qz", r"qz\S", ".qz", "qz\u00e9", r"\p{Greek}+qz", r"[lo]\d{1,}[.!]"]


@pytest.fixture(scope="module")
def factor_root(tmp_path_factory):
    root = tmp_path_factory.mktemp("rgfactor")
    rnd = random.Random(3)
    alphabet = list("ab_()xyqzkKsSlLoOcC1.! \t") + ["\u212a", "\u017f", "\u00e9", "\u03bb", "mutex_",
                                                     "lock", "loc", "_lo"]
    lines = ["".join(rnd.choice(alphabet) for _ in range(rnd.randint(0, 24))) for _ in range(40000)]
    text = "\n".join(lines)
    (root / "r0.txt").write_text(text[:30000])  # read whole; no final line feed
    (root / "r1.txt").write_text(text + "\n")  # large enough to be read in pieces
    frames = [(b"x", b"y"), (b"q", b"z"), (b"qz", b""), (b"", b"qz"), (b"loc", b""), (b"a_b_", b"("),
              (b"mutex_loc", b""), (b"k", b"sx"), (b"c1", b"o")]
    bad = [bytes([b]) for b in range(0x80, 0x100, 7)] + [b"\xe2\x84", b"\xc5", b"\xe2\x84\xaa"]
    (root / "r2.txt").write_bytes(b"\n".join(x + b + y for x, y in frames for b in bad) + b"\n")
    return root


@pytest.mark.parametrize("pattern", FACTOR_PATTERNS)
def test_factor_scan_as_rg(factor_root, pattern):
    def places(blocks):
        return sorted((b[0], b[1], b[2]) for b in blocks)

    theirs = rg_blocks(factor_root, pattern, [])
    assert places(our_blocks(c.ripgrep_files([str(factor_root)], pattern))) == places(theirs)
    assert len(theirs) > 5  # the comparison means something
    assert_counts_and_files_as_rg(factor_root, pattern)


# Classes of one letter in both cases, alone and beside other alternatives,
# over text that holds the characters that fold to ASCII letters (the Kelvin
# sign, the long s) and other case oddities: the letters of the class match,
# and nothing that only folds to them. The same with the prefilter engine
# on and off, in a small file and in one read in pieces.
FOLD_PATTERNS = [r"[sS]|[!-/]", r"[kK]|x", r"x|[kK]", r"[Ss]|[kK]", r"(?:[sS]|t)u", r"[kK]+|\d",
                 r"[S-Ss]|!", r"[\x4bk]|y", r"[^\x00-RT-rt-\x{10FFFF}]|!", r"[åÅ]|x", r"[σΣ]|!",
                 r"(?i)[kK]|x", r"(?i:[sS])|!", r"(?i)s|!", r"[kK]x|[kK]y", r"a[sS]|b[sS]"]


@pytest.fixture(scope="module")
def fold_root(tmp_path_factory):
    root = tmp_path_factory.mktemp("rgfold")
    rnd = random.Random(5)
    alphabet = list("sSkKxyatub!/-0 ") + ["\u017f", "\u212a", "\u212b", "\u00e5", "\u00c5", "\u03c3",
                                         "\u03a3", "\u03c2", "\u1e9e", "\u00df", "\u0131", "\u0130"]
    lines = ["".join(rnd.choice(alphabet) for _ in range(rnd.randint(0, 4))) for _ in range(40000)]
    (root / "r0.txt").write_text("\n".join(lines[:3000]) + "\n")  # read whole
    (root / "r1.txt").write_text("\n".join(lines) + "\n")  # large enough to be read in pieces
    return root


@pytest.mark.parametrize("pattern", FOLD_PATTERNS)
def test_letter_pair_classes_as_rg(fold_root, pattern):
    theirs = rg_blocks(fold_root, pattern, [])
    assert len(theirs) > 5  # the comparison means something
    assert our_blocks(c.ripgrep_files([str(fold_root)], pattern)) == theirs
    assert_counts_and_files_as_rg(fold_root, pattern)
