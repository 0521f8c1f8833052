"""Generated hostile input (fixed seeds) for each parser family: no input
makes a function raise anything but its documented exceptions. How the time
grows with the input's size is measured in bench/bench_hostile.py."""
import json
import random

import pytest

import _corvane as c

PIECES = ["<", ">", "</", "<!--", "-->", "&", "&#", "&#x", ";", "<pre>", "<code>", "```", "~~~",
          "\n", "\r\n", "\r", "\t", " ", "\0", "\x7f", "é", "\u2028", "\ufeff", "😀", "\ud7ff",
          "[", "]", "[:", ":]", "[^", "(", ")", "(?", "(?i", "(?-s", "\\", "\\p{", "\\x{", "{",
          "}", "{1,", "*", "+", "?", "|", "^", "$", ".", "\"", "'", "#", "/", "@", "o/r", "#12",
          "GH-3", "https://github.com/o/r/issues/9", "a", "Z", "9", "-", "_", ":", ",", "\\d",
          "\\W", "\\S", "\\b", "<details>", "<summary>", "</details>", "id=\"x\"", "<script>"]


def hostile(rng):
    kind = rng.random()
    if kind < 0.15:  # deep nesting of one opener
        opener = rng.choice(["[", "(", "{", "<div>", "<details>", "```\n", "(?:", "[["])
        return opener * rng.randint(100, 3000)
    if kind < 0.25:  # one piece repeated
        return rng.choice(PIECES) * rng.randint(100, 5000)
    return "".join(rng.choice(PIECES) for _ in range(rng.randint(0, 400)))


def hostile_json(rng):
    kind = rng.random()
    if kind < 0.3:
        depth = rng.randint(1, 400)
        return "[" * depth + json.dumps(hostile(rng)) + "]" * depth
    if kind < 0.5:
        return hostile(rng)
    doc = {"number": rng.randint(-5, 2**70), "title": hostile(rng), "body": hostile(rng),
           "comments": [{"body": hostile(rng), "user": {"login": hostile(rng)}}
                        for _ in range(rng.randint(0, 5))],
           rng.choice(["patch", "files", "reviews", "labels"]): hostile(rng)}
    return json.dumps(doc)


def cache(rng):
    return rng.choice([None, "", "{}", '{"_n": 18446744073709551615}', hostile(rng),
                       '{"cb_0": ' + json.dumps(hostile(rng)) + "}"])


FAMILIES = {
    "html_to_text": (lambda r: c.html_to_text(hostile(r)), ()),
    "collapse_code_blocks": (lambda r: c.collapse_code_blocks(hostile(r), cache(r)), (ValueError,)),
    "compact_text": (lambda r: c.compact_text(hostile(r), r.randint(0, 500), cache(r)),
                     (ValueError,)),
    "compact_discussion": (lambda r: c.compact_discussion(hostile_json(r), cache(r),
                                                          r.choice([None, 0, 50, 10**6])),
                           (ValueError,)),
    "extract_github_refs": (lambda r: c.extract_github_refs(hostile(r), r.choice(["o/r", ""])),
                            ()),
    "validate_repo": (lambda r: c.validate_repo(hostile(r)), ()),
    "ripgrep_lines pattern": (lambda r: c.ripgrep_lines(["é x", hostile(r)], hostile(r),
                                                        r.randint(0, 3)), (ValueError,)),
    "ripgrep_json_fields": (lambda r: c.ripgrep_json_fields(hostile_json(r), hostile(r), 2),
                            (ValueError,)),
}


@pytest.mark.parametrize("family", list(FAMILIES))
def test_only_documented_exceptions(family):
    call, allowed = FAMILIES[family]
    rng = random.Random(family)
    for _ in range(300):
        try:
            call(rng)
        except allowed:
            pass


def test_file_functions_only_documented_exceptions(tmp_path):
    rng = random.Random("files")
    f = tmp_path / "f.html"
    for _ in range(100):
        f.write_text(hostile(rng))
        text = c.read_file("f.html", [str(tmp_path)], grep=hostile(rng),
                           section=rng.choice([None, "x", hostile(rng)]),
                           transform=rng.choice([None, "html"]))
        assert isinstance(text, str)
        try:
            c.list_dir(str(tmp_path), glob=hostile(rng), depth=2)
        except ValueError:
            pass
        try:
            c.ripgrep_files([str(tmp_path)], hostile(rng), glob=hostile(rng))
        except ValueError:
            pass
