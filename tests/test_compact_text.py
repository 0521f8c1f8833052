"""collapse_code_blocks and compact_text: fences, details sections, the
thresholds, placeholders, cuts and the compaction cache."""
import json

import pytest

import _corvane as c

MARK = "\u2026[truncated]"


def block(n, fence="```python", close="```"):
    """A fenced block with `n` inner lines named l1..ln."""
    lines = [fence] + [f"l{i}" for i in range(1, n + 1)]
    if close is not None:
        lines.append(close)
    return lines


def collapsed(fence, n, close="```", head=None):
    """The expected collapsed form of block(n)."""
    inner = [f"l{i}" for i in range(1, n + 1)]
    out = [head or fence] + inner[:5] + [f"  ... ({n - 10} lines hidden)"] + inner[-5:]
    if close is not None:
        out.append(close)
    return out


def test_block_of_twenty_inner_lines_is_unchanged():
    text = "intro\n" + "\n".join(block(20)) + "\noutro"
    assert c.collapse_code_blocks(text) == (text, None)
    assert c.collapse_code_blocks(text, "{}") == (text, "{}")


def test_block_of_twenty_one_lines_without_cache():
    text = "\n".join(["a"] + block(21) + ["b"])
    out, cache = c.collapse_code_blocks(text)
    assert cache is None
    assert out == "\n".join(["a"] + collapsed("```python", 21) + ["b"])
    assert "  ... (11 lines hidden)" in out


def test_block_with_cache_makes_code_block_element():
    text = "\n".join(block(30))
    out, cache = c.collapse_code_blocks(text, '{"_n": 0}')
    assert out.split("\n") == collapsed("```python", 30, head="```python [id:cb_1, 30 lines]")
    # Compact text, keys sorted, element keys in sorted order too.
    assert cache.startswith('{"_n":1,"cb_1":{"content":"l1\\nl2')
    assert cache.endswith('"language":"python","total_lines":30,"type":"code_block"}}')
    element = json.loads(cache)["cb_1"]
    assert list(element) == ["content", "language", "total_lines", "type"]
    assert element["content"] == "\n".join(f"l{i}" for i in range(1, 31))


@pytest.mark.parametrize(
    "fence, language",
    [
        ("``` python", ""),
        ("````python", ""),
        ("```c++", "c"),
        ("```", ""),
        ("   ```js", "js"),
        ("\u3000```rust", "rust"),  # ideographic space is white space
        ("```Ünïcode_1", "Ünïcode_1"),
    ],
)
def test_language_word(fence, language):
    out, cache = c.collapse_code_blocks("\n".join(block(25, fence=fence)), "{}")
    assert json.loads(cache)["cb_1"]["language"] == language
    # The placeholder keeps the opening line as written, indentation included.
    assert out.split("\n")[0] == f"{fence} [id:cb_1, 25 lines]"


def test_unclosed_fence_runs_to_the_end():
    text = "\n".join(block(25, close=None))
    out, cache = c.collapse_code_blocks(text, "{}")
    element = json.loads(cache)["cb_1"]
    assert element["total_lines"] == 25
    assert element["content"] == "\n".join(f"l{i}" for i in range(1, 26))
    assert out.split("\n") == collapsed("", 25, close=None, head="```python [id:cb_1, 25 lines]")
    # With a final line feed the empty last line is the 26th inner line.
    out, cache = c.collapse_code_blocks(text + "\n", "{}")
    assert json.loads(cache)["cb_1"]["total_lines"] == 26
    assert out.endswith("  ... (16 lines hidden)\nl22\nl23\nl24\nl25\n")


def test_fence_with_a_word_closes_the_block():
    lines = ["```"] + [f"x{i}" for i in range(5)] + ["```python"] + [f"y{i}" for i in range(25)]
    text = "\n".join(lines)
    out, cache = c.collapse_code_blocks(text, "{}")
    # The first block (5 lines) stays; the text after "```python" is not a
    # new block, since that line closed the first one.
    assert out == text
    assert cache == "{}"


def test_inner_lines_are_not_examined():
    inner = ["<details>"] + [f"d{i}" for i in range(6)] + ["</details>"] + [f"z{i}" for i in range(20)]
    text = "\n".join(["```"] + inner + ["```"])
    out, cache = c.collapse_code_blocks(text, "{}")
    assert list(json.loads(cache)) == ["_n", "cb_1"]
    assert "<details>" in out  # among the first five inner lines


def test_details_with_summary():
    lines = ["<details>", "<summary><b>Logs</b></summary>", "one", "two", "three", "</details>"]
    out, cache = c.collapse_code_blocks("before\n" + "\n".join(lines) + "\nafter")
    assert out == "before\n[<b>Logs</b> \u2014 4 lines hidden]\nafter"
    assert cache is None
    out, cache = c.collapse_code_blocks("\n".join(lines), '{"_n": 0}')
    assert out == "[<b>Logs</b> \u2014 4 lines hidden, id:details_1]"
    assert json.loads(cache)["details_1"] == {
        "type": "details",
        "summary": "<b>Logs</b>",
        "total_lines": 4,
        "content": "<summary><b>Logs</b></summary>\none\ntwo\nthree",
    }


@pytest.mark.parametrize(
    "lines, summary",
    [
        (["<details>", "a", "b", "c", "d", "</details>"], "collapsed section"),
        (["<details>", "<summary></summary>", "a", "b", "c", "</details>"], "collapsed section"),
        (["<details>", " <summary> </summary>", "a", "<summary>Later</summary>", "b", "</details>"], "Later"),
        (["<DETAILS open>", "<Summary class='x'>Caps</SUMMARY>", "a", "b", "c", "</Details >"], "Caps"),
        # Only the summary tags go; a closing tag after them is no closing line.
        (["<details>", "a", "b", "c", "<summary>Last</summary></details>"], "Last</details>"),
    ],
)
def test_details_summary_rules(lines, summary):
    out, _ = c.collapse_code_blocks("\n".join(lines))
    assert out == f"[{summary} \u2014 4 lines hidden]"


def test_short_details_section_stays_and_is_examined_line_by_line():
    short = ["<details>", "<summary>s</summary>", "a", "b", "</details>"]
    assert c.collapse_code_blocks("\n".join(short), "{}") == ("\n".join(short), "{}")
    # Its lines are examined one by one: a code block inside still collapses.
    text = "\n".join(["<details>"] + block(21) + ["</details>"])
    out, cache = c.collapse_code_blocks(text, "{}")
    # The section holds 23 inner lines, so the section itself collapses.
    assert out == "[collapsed section \u2014 23 lines hidden, id:details_1]"


def test_details_opened_and_closed_on_one_line_ends_at_the_next_closing_line():
    # The opening line's own summary is not read; the search starts after it.
    lines = ["<details><summary>One</summary>x</details>", "a", "b", "c", "d", "</details>", "tail"]
    out, _ = c.collapse_code_blocks("\n".join(lines))
    assert out == "[collapsed section \u2014 4 lines hidden]\ntail"


def test_unclosed_details_runs_to_the_end():
    out, cache = c.collapse_code_blocks("x\n<details>\na\nb\nc\nd", "{}")
    assert out == "x\n[collapsed section \u2014 4 lines hidden, id:details_1]"
    assert json.loads(cache)["details_1"]["content"] == "a\nb\nc\nd"


def test_many_unclosed_details_lines_are_handled_in_one_pass():
    # Each opening line of a short section is copied; none has a closing line.
    text = "\n".join(["<details>", "a", "b"] * 20000)
    out, _ = c.collapse_code_blocks(text[: -len("\na\nb")])
    assert out.startswith("[collapsed section")


def test_numbering_follows_the_text_and_continues_the_cache():
    text = "\n".join(block(21) + ["<details>", "1", "2", "3", "4", "</details>"] + block(22))
    out, cache = c.collapse_code_blocks(text, '{"_n": 41, "patch_3": {"type": "patch"}}')
    cache = json.loads(cache)
    assert cache["_n"] == 44
    assert [cache[k]["type"] for k in ("cb_42", "details_43", "cb_44")] == [
        "code_block",
        "details",
        "code_block",
    ]
    assert cache["patch_3"] == {"type": "patch"}
    assert "[id:cb_42, 21 lines]" in out and "id:details_43]" in out and "[id:cb_44, 22 lines]" in out


# A counter at the largest number cannot go on without coming back to ids
# that may be stored: no element is made, as without a cache, and nothing
# stored is replaced.
def test_counter_at_its_largest_makes_no_element_and_replaces_nothing():
    top = 2**64 - 1
    given = {"_n": top, "cb_0": {"type": "old"}, "cb_1": {"type": "old"},
             "details_1": {"type": "old"}}
    text = "\n".join(block(21) + ["<details>", "1", "2", "3", "4", "</details>"] + block(22))
    out, cache = c.collapse_code_blocks(text, json.dumps(given))
    assert json.loads(cache) == given
    assert "id:" not in out
    assert out == c.collapse_code_blocks(text)[0]


@pytest.mark.parametrize("n", ['"seven"', "-3", "2.5", "null", "[1]", "true"])
def test_counter_that_is_not_a_non_negative_integer_counts_as_zero(n):
    _, cache = c.collapse_code_blocks("\n".join(block(21)), '{"_n": %s}' % n)
    cache = json.loads(cache)
    assert cache["_n"] == 1 and "cb_1" in cache


def test_cache_without_new_elements_comes_back_compact_and_sorted():
    cache = '{ "zz": [1, 2], "_n": 5,  "a": {"y": 1, "x": "é"} }'
    assert c.collapse_code_blocks("plain", cache) == (
        "plain",
        '{"_n":5,"a":{"x":"é","y":1},"zz":[1,2]}',
    )


@pytest.mark.parametrize("cache", ["not json", "[]", "[1,2]", '"text"', "7", "false", "{", "[" * 200 + "]" * 200])
def test_unusable_cache_is_no_cache(cache):
    text = "\n".join(block(21))
    out, back = c.collapse_code_blocks(text, cache)
    assert back is None
    assert "[id:" not in out and "  ... (11 lines hidden)" in out
    s, truncated, back = c.compact_text(text, 10, cache)
    assert (s, truncated, back) == ("```python\n" + MARK, True, None)


# A cache text ends at its first NUL byte, as the JSON reader has always read
# it: what stands before it is the cache, and it is kept.
@pytest.mark.parametrize("cache, back", [
    ('{"_n": 3}\0', '{"_n":3}'),
    ('{"_n": 3} \0{"x": 1}', '{"_n":3}'),
    ('{"_n": "a\0"}', None),  # the string never closes
    ("\0", None),
])
def test_cache_text_ends_at_a_nul_byte(cache, back):
    assert c.collapse_code_blocks("plain", cache) == ("plain", back)
    assert c.compact_text("plain", 100, cache) == ("plain", False, back)
    assert c.compact_discussion('{"a": 1}', cache) == ('{\n  "a": 1\n}', back)


def test_null_cache_becomes_an_object_only_when_written():
    assert c.collapse_code_blocks("plain", "null") == ("plain", "null")
    _, cache = c.collapse_code_blocks("\n".join(block(21)), "null")
    assert json.loads(cache)["_n"] == 1


def test_text_without_blocks_comes_back_byte_for_byte():
    text = "a\r\n\n  ``\n<detail>\n~~~\nb\n"
    assert c.collapse_code_blocks(text) == (text, None)
    assert c.collapse_code_blocks("") == ("", None)
    assert c.collapse_code_blocks("", '{"_n": 3}') == ("", '{"_n":3}')


@pytest.mark.parametrize(
    "text",
    [
        "```",
        "```\n",
        "a\n```\nb\nc",  # a short unclosed block runs to the end unchanged
        "\n".join(block(19, close=None)) + "\n",  # the empty last line is the 20th
        "x\n<details>",
        "<details>\n1\n2\n3",  # three lines, no closing line
        "<details>\n</details>\n<details>\n1\n</details>",
        "\n\n\n",
    ],
)
def test_structures_at_the_ends_come_back_unchanged(text):
    assert c.collapse_code_blocks(text, "{}") == (text, "{}")


def test_carriage_returns_stay_in_the_lines():
    text = "\r\n".join(block(21)) + "\r\n"
    out, cache = c.collapse_code_blocks(text, "{}")
    assert out.split("\n")[0] == "```python\r [id:cb_1, 21 lines]"
    assert json.loads(cache)["cb_1"]["content"].startswith("l1\r\nl2\r")


# ---------------------------------------------------------------------------
# compact_text


@pytest.mark.parametrize(
    "text, limit, expected",
    [
        ("a" * 100, 100, ("a" * 100, False)),
        ("a" * 100, 99, ("a" * 99 + MARK, True)),
        ("abcé", 4, ("abc" + MARK, True)),  # inside the two-byte é
        ("abcé", 5, ("abcé", False)),
        ("😀x", 3, (MARK, True)),
        ("xyz", 0, (MARK, True)),
        ("", 0, ("", False)),
    ],
)
def test_compact_text_cuts_on_character_boundaries(text, limit, expected):
    assert c.compact_text(text, limit) == expected + (None,)


def test_compact_text_collapses_first_and_reports_only_cuts():
    text = "\n".join(block(30))
    out, truncated, cache = c.compact_text(text, 10_000, "{}")
    assert truncated is False and out != text
    assert json.loads(cache)["cb_1"]["total_lines"] == 30
    out, truncated, cache = c.compact_text(text, 20, '{"_n": 1}')
    assert truncated is True
    assert out == "```python [id:cb_2, " + MARK
    assert json.loads(cache)["_n"] == 2


def test_compact_text_keeps_final_line_feed():
    text = "\n".join(block(21)) + "\n"
    out, truncated, _ = c.compact_text(text, 10_000)
    assert out.endswith("```\n") and not truncated


def test_empty_text_leaves_the_cache_alone():
    assert c.compact_text("", 0, '{"_n": "x"}') == ("", False, '{"_n":"x"}')


def test_argument_kinds():
    with pytest.raises(TypeError, match=r"^argument 'limit': "):
        c.compact_text("x", 1.5)
    with pytest.raises(OverflowError):
        c.compact_text("x", -1)
    with pytest.raises(TypeError, match=r"^argument 'cache_json': "):
        c.collapse_code_blocks("x", 3)
    with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'limit'"):
        c.compact_text("x")
    assert c.compact_text(text="abc", limit=True) == ("a" + MARK, True, None)
