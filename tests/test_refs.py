"""validate_repo and extract_github_refs."""
import ast
import os
import pathlib
import subprocess
import sys

import pytest

import _corvane as c

D = "own/def"


@pytest.mark.parametrize("name,ok", [
    ("numpy/numpy", True), (" a / b ", True), ("NumPy/numpy", True),
    ("numpy", False), ("numpy/", False), ("/numpy", False), ("a/b/c", False), ("", False),
    ("/", False),
])
def test_validate_repo(name, ok):
    expected = None if ok else "Invalid repo name. Use 'org/repo' format, e.g. 'numpy/numpy'."
    assert c.validate_repo(name) == expected


@pytest.mark.parametrize("text,expected", [
    ("", []),
    ("https://github.com/a/b/issues/5", [("a/b", 5)]),
    ("http://github.com/a/b/pull/6/files", [("a/b", 6)]),
    ("https://github.com/a/b/discussions/7", []),
    ("https://github.com/a/b/issues/8abc", [("a/b", 8)]),
    ("HTTPS://github.com/a/b/issues/9", []),
    ("https://GITHUB.com/a/b/issues/9", []),
    ("https://githubXcom/a/b/issues/9", []),
    ("owner/name#42", [("owner/name", 42)]),
    ("owner/name#42abc", []),
    ("owner/name#42é", []),
    ("owner/name#42.", [("owner/name", 42)]),
    ("#3", [(D, 3)]),
    (" #3 (#4) -#5 _#6 ##7", [(D, 3), (D, 4), (D, 5), (D, 6), (D, 7)]),
    ("a#3 9#4 /#5", []),
    ("é#3", [(D, 3)]),
    ("#3x", []),
    ("#3_", []),
    ("&#38;", [(D, 38)]),
    ("#18446744073709551615", [(D, 18446744073709551615)]),
    ("#18446744073709551616", []),
    ("#000000000000000000000018446744073709551615", [(D, 18446744073709551615)]),
    ("a/b#99999999999999999999 https://github.com/a/b/issues/99999999999999999999", []),
    ("#007", [(D, 7)]),
    ("#0", [(D, 0)]),
    ("#١٢", []),  # Arabic-Indic digits match \d but do not convert
    ("https://github.com/a/b/issues/12٣ a/b#1٣ #1٣", []),  # nor do runs that mix them in
    ("https://github.com/own/def/issues/1 own/def#1 #1", [(D, 1)]),
    ("Zed/x#1 abc/y#1", [("Zed/x", 1), ("abc/y", 1)]),
    ("a/b#10 a/b#2", [("a/b", 2), ("a/b", 10)]),
    ("x/y#1#2", [("x/y", 1)]),
])
def test_extract_github_refs(text, expected):
    assert c.extract_github_refs(text, D) == expected


def test_empty_default_repo_is_used_unchanged():
    assert c.extract_github_refs("see #4", "") == [("", 4)]
    assert c.extract_github_refs("", "not even valid") == []


def test_long_runs_stay_linear():
    # Candidate starts without a boundary must not be retried one by one.
    text = "a" * 200_000 + "/b#1x " + "#" * 100_000
    assert c.extract_github_refs(text, D) == []


@pytest.mark.parametrize("host,expected", [
    (b"ghe.example.com", [("a/b", 1), (D, 4)]),
    (b"", [("c/d", 2), (D, 4)]),
    (b"gh\xff.com", [("c/d", 2), (D, 4)]),  # not UTF-8: the default host
])
def test_web_host_setting(host, expected):
    text = ("https://ghe.example.com/a/b/issues/1 https://github.com/c/d/issues/2 "
            "https://gheXexample.com/e/f/issues/3 #4")
    env = dict(os.environb)
    env[b"CORVANE_GITHUB_HOST"] = host
    code = ("import sys; sys.path.insert(0, sys.argv[1]); import _corvane as c; "
            "print(repr(c.extract_github_refs(sys.argv[2], sys.argv[3])))")
    r = subprocess.run([sys.executable, "-c", code, str(pathlib.Path(c.__file__).parent), text, D],
                       env=env, capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert ast.literal_eval(r.stdout) == expected
