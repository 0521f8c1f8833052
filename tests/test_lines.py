"""ripgrep_lines and ripgrep_json_fields: windows, merging, field paths and
the two error texts."""
import json
import re

import pytest

import _corvane as c

ABCDE = ["a", "b", "c", "d", "e"]


def win(lines, start, end, content):
    return {"lines": lines, "context_start": start, "context_end": end, "content": content}


@pytest.mark.parametrize("lines, pattern, context, expected", [
    (ABCDE, "b|d", 1, [win([2, 4], 1, 5, "a\nb\nc\nd\ne")]),
    (ABCDE, "b|d", 0, [win([2], 2, 2, "b"), win([4], 4, 4, "d")]),
    (ABCDE, "b|c", 0, [win([2, 3], 2, 3, "b\nc")]),  # touching windows merge
    (ABCDE, "a|e", 1, [win([1], 1, 2, "a\nb"), win([5], 4, 5, "d\ne")]),
    (ABCDE, "a|e", 2, [win([1, 5], 1, 5, "a\nb\nc\nd\ne")]),  # 1..3 touches 3..5
    (ABCDE, "c", 100, [win([3], 1, 5, "a\nb\nc\nd\ne")]),  # clamped
    (ABCDE, "c", 2**64 - 1, [win([3], 1, 5, "a\nb\nc\nd\ne")]),  # no overflow
    (["xx x", "y"], "x", 0, [win([1], 1, 1, "xx x")]),  # one test per line
    (["", "a", ""], "^$", 0, [win([1], 1, 1, ""), win([3], 3, 3, "")]),
    (["a\nb", "c"], "^b", 0, []),  # an element is one line: ^ only at its start
    (["a\nb", "c"], "a.b", 0, []),  # . does not match a line feed
    (["Ä1", "x"], r"^\w\d$", 0, [win([1], 1, 1, "Ä1")]),  # Unicode classes
    (["B"], "b", 0, []),  # case-sensitive
    (ABCDE, "z", 3, []),
    ([], "x", 3, []),
])
def test_ripgrep_lines_windows(lines, pattern, context, expected):
    assert c.ripgrep_lines(lines, pattern, context) == expected


@pytest.mark.parametrize("pattern, matching", [
    # A '-' right after a class escape inside brackets is a member, not a range.
    (r"^[\s-x]$", ["-", " ", "x"]),
    (r"^[\s-\d]$", ["-", " ", "7", "٣"]),
    (r"^[\w-]$", ["-", "x", "y", "7", "٣", "é"]),
    (r"^[\d-x]$", ["-", "x", "7", "٣"]),
    (r"^[^\s-x]$", ["y", "7", "٣", "é"]),
])
def test_ripgrep_lines_class_escape_before_a_dash(pattern, matching):
    lines = ["-", " ", "x", "y", "7", "٣", "é"]
    got = c.ripgrep_lines(lines, pattern, 0)
    assert [lines[n - 1] for g in got for n in g["lines"]] == [s for s in lines if s in matching]


def test_ripgrep_lines_result_keys_and_sequences():
    [group] = c.ripgrep_lines(("a", "b"), "b", 0)
    assert list(group) == ["lines", "context_start", "context_end", "content"]


@pytest.mark.parametrize("lines", [[], ["a", "b"]])
def test_ripgrep_lines_invalid_regex(lines):
    with pytest.raises(ValueError, match=r"^Invalid regex: ") as e:
        c.ripgrep_lines(lines, "(", 0)
    assert len(e.value.args) == 1


@pytest.mark.parametrize("args, exc", [
    (("abc", "x", 0), TypeError),  # a str is not a list of lines
    ((["a", 1], "x", 0), TypeError),
    ((["a"], "x", -1), OverflowError),
    ((["a"], "x", None), TypeError),
    ((["a"], None, 0), TypeError),
    ((["a"], "x"), TypeError),
])
def test_ripgrep_lines_argument_errors(args, exc):
    with pytest.raises(exc):
        c.ripgrep_lines(*args)


DOC = {
    "a": {"b": ["one match", "none", 7]},
    "n": [1, 2.5, True, None, {"match": "key only"}],
    "top": "x\r\nmatch\r\ny",
    "tail": "match\n",
    "dot.key[0]": "match",
}


@pytest.mark.parametrize("doc, pattern, context, expected", [
    (DOC, "match", 0, [
        ("a.b[0]", [1], 1, 1, "one match"),
        ("dot.key[0]", [1], 1, 1, "match"),
        ("tail", [1], 1, 1, "match"),
        ("top", [2], 2, 2, "match"),
    ]),
    (DOC, "match", 1, [
        ("a.b[0]", [1], 1, 1, "one match"),
        ("dot.key[0]", [1], 1, 1, "match"),
        ("tail", [1], 1, 2, "match\n"),  # final empty line
        ("top", [2], 1, 3, "x\nmatch\ny"),  # \r\n became \n
    ]),
    ({"tail": "match\n", "e": ""}, "^$", 0, [("e", [1], 1, 1, ""), ("tail", [2], 2, 2, "")]),
    (["p", "q", ["p"]], "p", 0, [("[0]", [1], 1, 1, "p"), ("[2][0]", [1], 1, 1, "p")]),
    ("top level", "level", 0, [("", [1], 1, 1, "top level")]),
    ({"k": "a\rb"}, "a.b", 0, [("k", [1], 1, 1, "a\rb")]),  # a lone \r stays
    ({"B": "x", "a": "x", "Z": "x"}, "x", 0,  # keys in byte order
     [("B", [1], 1, 1, "x"), ("Z", [1], 1, 1, "x"), ("a", [1], 1, 1, "x")]),
    ({"true": True, "1": 1, "null": None}, "true|1|null", 0, []),  # never searched
])
def test_ripgrep_json_fields(doc, pattern, context, expected):
    got = c.ripgrep_json_fields(json.dumps(doc), pattern, context)
    assert [(m["field"], m["lines"], m["context_start"], m["context_end"], m["content"])
            for m in got] == expected
    for m in got:
        assert list(m) == ["field", "lines", "context_start", "context_end", "content"]


@pytest.mark.parametrize("text, line, column", [
    ("", 1, 1),
    ("{", 1, 2),
    ('{"a": 1} x', 1, None),
    ('\n\n  [1 2]', 3, None),
    ("[1e400]", 1, None),  # a number out of range names its place too
    ('"\\ud800"', 1, None),
    ("{'a': 1}", 1, None),
    ('["a"]\0', 1, 6),  # a NUL byte is not white space, even after the value
    ('["a"] \n\0 x', 2, 1),
    ('"a"\0\0', 1, 4),
    ('\ufeff["a"]', 1, 1),  # a byte order mark is no JSON white space
])
def test_ripgrep_json_fields_invalid_json(text, line, column):
    with pytest.raises(ValueError) as e:
        c.ripgrep_json_fields(text, "x", 0)
    message = e.value.args[0]
    m = re.match(r"Invalid JSON: .*\bline (\d+), column (\d+)", message)
    assert m, message
    assert int(m.group(1)) == line
    if column is not None:
        assert int(m.group(2)) == column


@pytest.mark.parametrize("call", [
    lambda p: c.ripgrep_lines(["a"], p, 0),
    lambda p: c.ripgrep_json_fields("[]", p, 0),
])
@pytest.mark.parametrize("pattern, fragment", [
    (r"(\d", r"(\d"),
    (r"(\W+x", r"(\W+x"),
    (r"([\w]", r"([\w]"),
])
def test_regex_error_names_the_pattern_as_given(call, pattern, fragment):
    with pytest.raises(ValueError) as e:
        call(pattern)
    message = e.value.args[0]
    assert message.startswith("Invalid regex: ") and fragment in message, message
    assert r"\p{" not in message


def test_ripgrep_json_fields_checks_the_pattern_first():
    with pytest.raises(ValueError, match=r"^Invalid regex: "):
        c.ripgrep_json_fields("{", "(", 0)


def test_ripgrep_json_fields_cache_keeps_working_across_patterns():
    doc = json.dumps(["ab", "cd"])
    assert [m["field"] for m in c.ripgrep_json_fields(doc, "a", 0)] == ["[0]"]
    with pytest.raises(ValueError):
        c.ripgrep_json_fields(doc, "[", 0)
    assert [m["field"] for m in c.ripgrep_json_fields(doc, "a", 0)] == ["[0]"]
    assert [m["field"] for m in c.ripgrep_json_fields(doc, "d", 0)] == ["[1]"]


@pytest.mark.parametrize("doc, field", [
    ("[" * 128 + '"hit"' + "]" * 128, "[0]" * 128),
    ('{"k":' * 128 + '"hit"' + "}" * 128, ".".join(["k"] * 128)),
], ids=["arrays", "objects"])
def test_ripgrep_json_fields_deepest_nesting(doc, field):
    [m] = c.ripgrep_json_fields(doc, "hit", 0)
    assert (m["field"], m["content"]) == (field, "hit")


# Every window carries its value's whole path, so nesting is refused where
# the compaction refuses it, before the document is read.
@pytest.mark.parametrize("doc", [
    "[" * 129 + '"hit"' + "]" * 129,
    '{"k":' * 64 + "[" * 65 + '"hit"' + "]" * 65 + "}" * 64,
    "[" * 16_000 + '"hit",' * 16_000 + '"hit"' + "]" * 16_000,
    "[" * 200_000 + "x",  # refused before the syntax error is reached
], ids=["arrays", "objects-then-arrays", "16000-levels", "unfinished"])
def test_ripgrep_json_fields_too_deep(doc):
    at = doc.index("[" * 129) + 128 if doc.startswith("[") else len('{"k":') * 64 + 64
    with pytest.raises(ValueError) as e:
        c.ripgrep_json_fields(doc, "hit", 0)
    assert e.value.args == (f"Invalid JSON: nesting deeper than 128 levels at byte {at}",)


# A long key shared by many values: 70 windows of 1 MiB paths each is more
# than the bound (twice the document, at least 64 MiB).
def test_ripgrep_json_fields_result_size_is_bounded():
    doc = json.dumps({"k" * 2**20: ["hit"] * 70})
    with pytest.raises(ValueError) as e:
        c.ripgrep_json_fields(doc, "hit", 0)
    assert e.value.args == ("Result too large: the matching windows hold more than "
                            f"{64 * 2**20} bytes of field paths and content",)
    # The same document with fewer values stays within it.
    doc = json.dumps({"k" * 2**20: ["hit"] * 60})
    assert len(c.ripgrep_json_fields(doc, "hit", 0)) == 60
