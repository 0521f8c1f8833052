"""ripgrep_files against the real rg on one fixture tree: for each pattern the
set of (file, line) pairs must be the same."""
import re
import shutil
import subprocess

import pytest

import _corvane as c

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


def test_word_boundary_is_ascii_unlike_rg(tree):
    # RE2's \b only knows ASCII word characters: between "na" and "ï" it sees
    # a boundary, where rg (Unicode) sees none.
    ours = our_pairs(tree, r"\bna\B")
    assert ours == set()
    assert our_pairs(tree, r"\bna\b") == {("src/words.txt", 4)}
    assert rg_pairs(tree, r"\bna\b", []) == set()
