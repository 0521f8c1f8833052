"""ElementCache: storing and reading elements, and the drill-down texts of
retrieve (ranges, grep on text and on structured elements, comment
summaries, failures), with a seeded property test over compact_and_store."""
import json
import random
import re

import pytest

import _corvane as c
from test_compact_property import gen_document, restores

PATCH = "\n".join(f"line {i}" for i in range(1, 11))  # 10 lines


def cache_with(elements, repo="o/r", number=1):
    cache = c.ElementCache()
    cache.store_elements(repo, number, json.dumps(elements))
    return cache


def comments_middle(n=40):
    return [{"_index": 5 + i, "author": f"u{i}", "created_at": f"T{i}",
             "author_association": "NONE", "body": f"body {i}\nsecond line"} for i in range(n)]


ELEMENTS = {
    "patch_1": {"type": "patch", "filename": "a.c", "content": PATCH, "total_lines": 10,
                "additions": 10, "deletions": 0},
    "comments_middle": {"type": "comment_segment", "label": "middle", "comment_count": 40,
                        "content": comments_middle()},
    "cb_2": {"type": "code_block", "language": "py", "content": "a\r\nb\r\nc", "total_lines": 3},
    "tree": {"type": "custom", "content": {"k": "v1\r\nv2", "list": [1, "x"]}},
    "bare": {"type": "custom"},
}


def retrieve(element_id, lines=None, grep=None, context=3):
    text = cache_with(ELEMENTS).retrieve("o/r", 1, element_id, lines, grep, context)
    try:
        return json.loads(text)
    except ValueError:
        return text


# --- storing -------------------------------------------------------------

def test_new_cache_is_empty():
    cache = c.ElementCache()
    assert cache.available("a/b", 1) == [] and cache.get("a/b", 1, "patch_1") is None


def test_store_filters_bookkeeping_and_replaces():
    cache = cache_with({"_n": 4, "patch_1": {"type": "patch"}, "_x": 1, "": [1]})
    assert cache.available("o/r", 1) == ["", "patch_1"]
    cache.store_elements("o/r", 1, '{"cb_2": {"type": "code_block"}}')
    assert cache.available("o/r", 1) == ["cb_2"]
    cache.store_elements("o/r", 1, '{"_n": 3}')
    assert cache.available("o/r", 1) == []


def test_update_merges_and_replaces_by_id():
    cache = cache_with({"patch_1": {"type": "patch", "content": "a"}})
    cache.update_elements("o/r", 1, '{"cb_2": {"z": 1, "a": 2}}')
    cache.update_elements("o/r", 1, '{"patch_1": {"content": "b"}}')
    assert cache.available("o/r", 1) == ["cb_2", "patch_1"]
    assert cache.get("o/r", 1, "cb_2") == '{"a":2,"z":1}'
    assert cache.get("o/r", 1, "patch_1") == '{"content":"b"}'


@pytest.mark.parametrize("text", ["not json", "[1]", '"s"', "", '{"a": 1} x'])
def test_malformed_element_texts_change_nothing(text):
    cache = cache_with({"patch_1": {}})
    for method in (cache.store_elements, cache.update_elements):
        assert method("o/r", 1, text) is None
        assert method("o/r", 2, text) is None
    assert cache.available("o/r", 1) == ["patch_1"]
    assert cache.fetch_issue("o/r", 2, element_id="x").endswith("No cached elements. "
                                                                   "Call fetch_issue first.")


def test_ids_sort_by_bytes_and_keys_are_exact():
    cache = cache_with({k: {} for k in ("patch_1", "comment_3", "cb_2", "cb_10")})
    assert cache.available("o/r", 1) == ["cb_10", "cb_2", "comment_3", "patch_1"]
    assert cache.available("O/r", 1) == [] and cache.available("o/r", 2) == []
    cache.store_elements("o/r", 2**64 - 1, '{"x": 1}')
    assert cache.get("o/r", 2**64 - 1, "x") == "1"


@pytest.mark.parametrize("call, exc", [
    (lambda: c.ElementCache(1), TypeError),
    (lambda: c.ElementCache(x=1), TypeError),
    (lambda: c.ElementCache().fetch_issue("a/b", 1, "patch_1"), TypeError),
    (lambda: c.ElementCache().retrieve("a/b", 1, "p", context=None), TypeError),
    (lambda: c.ElementCache().fetch_issue("a/b", 1, refresh=None), TypeError),
    (lambda: c.ElementCache().fetch_issue("a/b", 1, refresh=1), TypeError),
    (lambda: c.ElementCache().get("a/b", -1, "p"), OverflowError),
    (lambda: c.ElementCache().compact_and_store("a/b", 1, {"type": "issue"}), TypeError),
])
def test_argument_errors(call, exc):
    with pytest.raises(exc):
        call()


def test_constructor_message_and_class_shape():
    with pytest.raises(TypeError, match=r"^ElementCache.__new__\(\) takes 0 positional"):
        c.ElementCache(1)
    assert c.ElementCache.__module__ == "builtins"
    assert c.ElementCache.compact_and_store.__doc__ == \
        "Compact a discussion dict and store cache entries."
    assert c.ElementCache.get.__doc__ is None
    with pytest.raises(TypeError):
        type("Sub", (c.ElementCache,), {})
    assert c.ElementCache().retrieve("a/b", 1, "patch_1", None, None, 0).startswith("Element")


def test_compact_and_store_replaces_and_keeps_on_error():
    doc = {"type": "pull_request", "number": 7, "repo": "a/b", "comments": [], "reviews": [],
           "files": [{"filename": "f", "patch": "+x\n" * 100, "additions": 100, "deletions": 0}]}
    cache = c.ElementCache()
    text = cache.compact_and_store("a/b", 7, json.dumps(doc))
    (entry,) = json.loads(text)["files"]
    assert cache.available("a/b", 7) == [entry["patch_id"]] == ["patch_1"]
    cache.update_elements("a/b", 7, '{"extra": 1}')
    cache.compact_and_store("a/b", 7, json.dumps(doc))
    assert cache.available("a/b", 7) == ["patch_1"]
    with pytest.raises(ValueError, match="^Invalid JSON: "):
        cache.compact_and_store("a/b", 7, "{")
    assert cache.available("a/b", 7) == ["patch_1"]
    cache.compact_and_store("a/b", 7, json.dumps({"type": "issue"}))
    assert cache.available("a/b", 7) == []


# --- drill-down ----------------------------------------------------------

def test_not_found_texts():
    assert retrieve("nope").startswith("Element 'nope' not found for o/r#1.\nAvailable: ")
    assert retrieve("nope").endswith("Available: bare, cb_2, comments_middle, patch_1, tree")
    assert cache_with({"a": 1, "b": 2}).retrieve("o/r", 1, "c") == \
        "Element 'c' not found for o/r#1.\nAvailable: a, b"
    assert c.ElementCache().fetch_issue("not a repo", 3, element_id="x") == \
        "Element 'x' not found for not a repo#3.\nNo cached elements. Call fetch_issue first."


PATCH_META = {"type": "patch", "filename": "a.c", "total_lines": 10, "additions": 10,
              "deletions": 0}


@pytest.mark.parametrize("lines, content, shown", [
    ("3-5", "line 3\nline 4\nline 5", "3-5"),
    ("4-4", "line 4", "4-4"),
    ("0-2", "line 1\nline 2", "0-2"),
    ("8-100", "line 8\nline 9\nline 10", "8-10"),
    ("6-5", "", "6-5"),
    ("5-3", "", "5-3"),             # reversed: nothing
    ("50-60", "", "50-10"),         # past the end: nothing
    ("1-18446744073709551615", PATCH, "1-10"),  # the largest unsigned 64-bit end
    ("0007-0008", "line 7\nline 8", "7-8"),
])
def test_line_ranges_of_a_text(lines, content, shown):
    assert retrieve("patch_1", lines) == PATCH_META | {"content": content, "lines_shown": shown}


@pytest.mark.parametrize("lines", [
    "3-5 ", "3:5", "-5", "3-", "", "a-b", "1-2-3", "3-5\n",
    # Numbers past the largest unsigned 64-bit value.
    "99999999999999999999-1", "1-99999999999999999999", "18446744073709551616-2",
    # Digits other than ASCII 0 to 9.
    "\uff11-\uff12", "\u0663-\u0665", "1-\u0665", "\u0663-2",
])
def test_invalid_line_ranges(lines):
    refused = f"Invalid lines format: '{lines}'. Use 'start-end', e.g. '40-60'."
    assert retrieve("patch_1", lines) == refused
    # fetch_issue reads an element id through the same drill-down.
    assert cache_with(ELEMENTS).fetch_issue("o/r", 1, element_id="patch_1", lines=lines) == \
        refused


def test_line_range_of_items_and_of_structured_content():
    out = retrieve("comments_middle", "1-20")
    assert out == {"type": "comment_segment", "label": "middle", "comment_count": 40,
                   "content": comments_middle()[:20], "items_shown": "1-20", "total_items": 40}
    assert retrieve("comments_middle", "39-45")["items_shown"] == "39-40"
    assert retrieve("comments_middle", "30-2")["content"] == []
    tree = retrieve("tree", "2-3")
    assert tree == {"type": "custom", "content": '  "k": "v1\\r\\nv2",\n  "list": [',
                    "lines_shown": "2-3"}


def test_comment_summaries():
    out = retrieve("comments_middle")
    assert out["element_id"] == "comments_middle" and out["type"] == "comment_segment"
    assert out["total_comments"] == 40
    assert out["hint"] == "Use lines='1-20' to paginate, or grep='pattern' to search."
    assert out["comments"][2] == {"_index": 7, "author": "u2", "created_at": "T2",
                                  "author_association": "NONE", "snippet": "body 2second line"}
    odd = cache_with({"m": {"type": "comment_segment", "content": [
        {"body": "\u00e9" * 200}, {"body": "a\tb\x7f\u0085c\u00a0d"}, {"body": 3}, "x"]}})
    summaries = json.loads(odd.retrieve("o/r", 1, "m"))["comments"]
    assert summaries[0] == {"_index": None, "author": None, "created_at": None,
                            "author_association": None, "snippet": "\u00e9" * 80}
    assert [s["snippet"] for s in summaries[1:]] == ["abc\u00a0d", "", ""]


def test_whole_elements():
    assert retrieve("patch_1") == ELEMENTS["patch_1"]
    assert retrieve("bare") == {"type": "custom"}
    text = cache_with(ELEMENTS).retrieve("o/r", 1, "cb_2")
    assert text == json.dumps(ELEMENTS["cb_2"], indent=2, sort_keys=True)


TWENTY = "\n".join("hit" if i in (10, 14) else f"l{i}" for i in range(1, 21))


@pytest.mark.parametrize("context, windows", [
    (3, [([10, 14], 7, 17)]),
    (1, [([10], 9, 11), ([14], 13, 15)]),
    (0, [([10], 10, 10), ([14], 14, 14)]),
    (2**64 - 1, [([10, 14], 1, 20)]),
])
def test_grep_windows(context, windows):
    cache = cache_with({"t": {"type": "text", "content": TWENTY, "total_lines": 20}})
    out = json.loads(cache.retrieve("o/r", 1, "t", grep="^hit$", context=context))
    lines = TWENTY.split("\n")
    assert out == {"type": "text", "total_lines": 20, "grep": "^hit$", "matches": [
        {"lines": ls, "context_start": s, "context_end": e,
         "content": "\n".join(lines[s - 1:e])} for ls, s, e in windows]}


@pytest.mark.parametrize("hits, groups", [((4, 5), [[4, 5]]), ((4, 6), [[4], [6]])])
def test_grep_adjacent_lines_merge(hits, groups):
    text = "\n".join("x" if i in hits else "-" for i in range(1, 10))
    out = json.loads(cache_with({"t": {"content": text}}).retrieve("o/r", 1, "t", grep="x",
                                                                   context=0))
    assert [m["lines"] for m in out["matches"]] == groups


def test_grep_on_structured_elements():
    out = retrieve("comments_middle", grep="body 2$", context=0)
    assert out == {"element_id": "comments_middle", "type": "comment_segment",
                   "grep": "body 2$", "matches": [
                       {"field": "[2].body", "lines": [1], "context_start": 1, "context_end": 1,
                        "content": "body 2", "author": "u2", "created_at": "T2",
                        "author_association": "NONE", "comment_index": 7,
                        "element_id": "comment_7"}]}
    tree = retrieve("tree", grep="v", context=1)
    assert tree["type"] == "custom"
    assert tree["matches"] == [{"field": "k", "lines": [1, 2], "context_start": 1,
                                "context_end": 2, "content": "v1\nv2"}]  # \r\n made \n
    untyped = cache_with({"u": {"content": [{"author": "a", "body": "x", "_index": -2}]}})
    (m,) = json.loads(untyped.retrieve("o/r", 1, "u", grep="x"))["matches"]
    assert (m["field"], m["element_id"], m["comment_index"]) == ("[0].body", "comment_0", -2)


def test_grep_keeps_carriage_returns_in_text():
    out = retrieve("cb_2", grep="b", context=1)
    assert out["matches"] == [{"lines": [2], "context_start": 1, "context_end": 3,
                               "content": "a\r\nb\r\nc"}]


def test_nested_comments_take_the_outer_comments_fields():
    content = [{"author": "outer", "body": "o", "_index": 3, "replies": [
        {"author": "inner", "body": "needle", "created_at": "ic", "_index": 9}]}]
    out = json.loads(cache_with({"m": {"type": "x", "content": content}}).retrieve(
        "o/r", 1, "m", grep="needle"))
    (m,) = out["matches"]
    assert m["field"] == "[0].replies[0].body"
    assert (m["author"], m["created_at"], m["element_id"]) == ("outer", "ic", "comment_3")


def test_grep_and_range_together_ignores_the_range():
    assert retrieve("patch_1", "1-2", "line 7", 0)["matches"][0]["lines"] == [7]


def test_grep_on_an_element_without_content():
    assert retrieve("bare", grep="x")["matches"] == []
    assert retrieve("bare", grep="^$")["matches"] == [
        {"lines": [1], "context_start": 1, "context_end": 1, "content": ""}]


def test_invalid_pattern_then_a_valid_one():
    cache = cache_with(ELEMENTS)
    assert cache.retrieve("o/r", 1, "patch_1", grep="[a").startswith("Invalid grep pattern: ")
    assert cache.retrieve("o/r", 1, "patch_1", grep="(") == "Invalid grep pattern: missing ): ("
    assert json.loads(cache.retrieve("o/r", 1, "patch_1", grep="line 1$"))["matches"]
    # Unicode classes, and a pattern's own flags.
    uni = cache_with({"t": {"content": "\u0663\nX"}})
    assert json.loads(uni.retrieve("o/r", 1, "t", grep=r"^\d$", context=0))["matches"][0][
        "lines"] == [1]
    assert json.loads(uni.retrieve("o/r", 1, "t", grep="(?i)x", context=0))["matches"][0][
        "lines"] == [2]


# --- every id in a compacted text names the full text it replaced --------

ID_KEYS = ("_element_id", "patch_id")


def ids_in(value, path=()):
    if isinstance(value, dict):
        for k, v in value.items():
            if k in ID_KEYS and isinstance(v, str):
                yield k, v, value
            yield from ids_in(v, path + (k,))
    elif isinstance(value, list):
        for v in value:
            yield from ids_in(v, path)


def held(kept, original, stored):
    """A comment kept in an element holds the original comment's text."""
    body = original["body"]
    return kept["author"] == original["author"] and (
        kept["body"] == body or body is not None and restores(kept["body"], body, stored))


@pytest.mark.parametrize("seed", range(6))
def test_every_id_is_retrievable(seed):
    rng = random.Random(seed)
    for _ in range(50):
        doc = gen_document(rng)
        for r in doc["reviews"]:
            for ic in r["inline_comments"]:
                ic["body"] = ic["body"] or "x" * rng.randint(0, 3000)
        cache = c.ElementCache()
        number = rng.randint(0, 2**64 - 1)
        out = json.loads(cache.compact_and_store("o/r", number, json.dumps(doc)))
        stored = {i: json.loads(cache.get("o/r", number, i)) for i in cache.available("o/r", number)}
        by_file = {f["filename"]: f for f in doc["files"]}
        by_time = {x["created_at"]: x for x in doc["comments"]}
        inline = {}
        for r in doc["reviews"]:
            for ic in r["inline_comments"]:
                inline.setdefault(ic["path"], []).append(ic["body"])
        for key, element_id, holder in ids_in(out):
            element = stored[element_id]
            assert json.loads(cache.retrieve("o/r", number, element_id)) == element or \
                element["type"] == "comment_segment"
            if key == "patch_id":
                assert element == {"type": "patch", "filename": holder["filename"],
                                   "content": by_file[holder["filename"]]["patch"],
                                   "additions": holder["additions"],
                                   "deletions": holder["deletions"],
                                   "total_lines": element["content"].count("\n") + 1}
            elif element["type"] == "comment" and "_index" in holder:
                assert element["content"]["_index"] == holder["_index"]
                assert held(element["content"], by_time[holder["created_at"]], stored)
            elif element["type"] == "comment":
                assert restores(element["content"], by_time[holder["created_at"]]["body"],
                                stored)
            elif element["type"] == "review_comment":
                assert element["path"] == holder["path"]
                assert any(restores(element["content"], body, stored)
                           for body in inline[holder["path"]])
            # A range over the whole element gives its full text back.
            if isinstance(element.get("content"), str):
                whole = json.loads(cache.retrieve("o/r", number, element_id,
                                                  f"1-{element['total_lines']}"))
                assert whole["content"] == element["content"]
        # The middle of a digested thread, which its notice names, holds its comments whole.
        if "comments_middle" in stored:
            assert "element_id='comments_middle'" in json.dumps(out, ensure_ascii=False)
            assert all(held(item, by_time[item["created_at"]], stored)
                       for item in stored["comments_middle"]["content"])


# --- retrieve compared with a model of its rules --------------------------

def dumped(v):
    return json.dumps(v, indent=2, sort_keys=True, ensure_ascii=False)


def model_grep_lines(lines, pattern, context):
    groups = []
    for i, line in enumerate(lines):
        if not re.search(pattern, line):
            continue
        start, end = max(i - context, 0), min(len(lines), i + 1 + context)
        if groups and start <= groups[-1][2]:
            groups[-1][0].append(i + 1)
            groups[-1][2] = max(groups[-1][2], end)
        else:
            groups.append([[i + 1], start, end])
    return [{"lines": ls, "context_start": s + 1, "context_end": e,
             "content": "\n".join(lines[s:e])} for ls, s, e in groups]


def model_grep_json(value, pattern, context, path):
    if isinstance(value, str):
        found = model_grep_lines(value.replace("\r\n", "\n").split("\n"), pattern, context)
        return [m | {"field": path} for m in found]
    out = []
    if isinstance(value, list):
        for i, item in enumerate(value):
            found = model_grep_json(item, pattern, context, f"{path}[{i}]")
            if isinstance(item, dict) and "author" in item and "body" in item:
                for m in found:
                    m.update({k: item[k] for k in ("author", "created_at", "author_association")
                              if k in item})
                    if "_index" in item:
                        index = item["_index"]
                        ok = type(index) is int and 0 <= index < 2**64
                        m["comment_index"] = index
                        m["element_id"] = f"comment_{index if ok else 0}"
            out += found
    elif isinstance(value, dict):
        for k in sorted(value, key=lambda k: k.encode()):
            out += model_grep_json(value[k], pattern, context, f"{path}.{k}" if path else k)
    return out


def model_snippet(item):
    b = item.get("body") if isinstance(item, dict) else None
    if not isinstance(b, str):
        return ""
    kept = [ch for ch in b if not (ord(ch) <= 0x1F or 0x7F <= ord(ch) <= 0x9F)]
    return "".join(kept[:80])


def model_retrieve(element, element_id, lines, grep, context):
    obj = element if isinstance(element, dict) else {}
    has_content = "content" in obj
    content = obj.get("content")
    structured = has_content and not isinstance(content, str)
    text = "" if not has_content else content if not structured else dumped(content)
    all_lines = text.split("\n")
    rest = {k: v for k, v in obj.items() if k != "content"}
    if grep is not None:
        if structured:
            t = obj.get("type")
            return dumped({"element_id": element_id, "type": t if isinstance(t, str) else "unknown",
                           "grep": grep, "matches": model_grep_json(content, grep, context, "")})
        return dumped(rest | {"grep": grep,
                              "matches": model_grep_lines(all_lines, grep, context)})
    if lines is not None:
        m = re.fullmatch(r"([0-9]+)-([0-9]+)", lines)
        if not m or int(m[1]) >= 2**64 or int(m[2]) >= 2**64:
            return f"Invalid lines format: '{lines}'. Use 'start-end', e.g. '40-60'."
        start, end = int(m[1]), int(m[2])
        items = structured and isinstance(content, list)
        cut = min(end, len(content) if items else len(all_lines))
        first = max(start - 1, 0)
        if items:
            return dumped(rest | {"content": content[first:cut], "items_shown": f"{start}-{cut}",
                                  "total_items": len(content)})
        return dumped(rest | {"content": "\n".join(all_lines[first:cut]),
                              "lines_shown": f"{start}-{cut}"})
    if obj.get("type") == "comment_segment" and isinstance(content, list):
        return dumped({"element_id": element_id, "type": "comment_segment",
                       "total_comments": len(content),
                       "hint": "Use lines='1-20' to paginate, or grep='pattern' to search.",
                       "comments": [{"_index": it.get("_index") if isinstance(it, dict) else None,
                                     **{k: it.get(k) if isinstance(it, dict) else None
                                        for k in ("author", "created_at", "author_association")},
                                     "snippet": model_snippet(it)} for it in content]})
    return dumped(element)


LINE_POOL = ["alpha", "beta b", "", "x\r", "\u00e9t\u00e9 \u0663", "ab\tc", "needle", "q", " "]
PATTERNS = ["a", "^b", "c$", "[xq]+", "needle|\u00e9", "^$", r"\d", "(?i)ALPHA", "t\u00e9", r"\r"]


def gen_lines_text(rng):
    n = rng.choice([0, 1, 3, rng.randint(0, 60)])
    sep = rng.choice(["\n", "\n", "\r\n"])
    return sep.join(rng.choice(LINE_POOL) for _ in range(n)) + rng.choice(["", "\n"])


def gen_comment_item(rng, i):
    item = {"author": rng.choice(["ann", None, 3]), "body": rng.choice([
        gen_lines_text(rng), None, 4, "\x07bell\u0085" + "\u00e9" * rng.randint(0, 120)]),
        "created_at": f"T{i}", "author_association": "NONE", "_index": rng.choice([i, -1, "7", i])}
    for k in list(item):
        if rng.random() < 0.15:
            del item[k]
    return item if rng.random() < 0.95 else rng.choice(["s", 3, None])


def gen_element(rng):
    kind = rng.random()
    if kind < 0.05:
        return rng.choice([3, "s", [1, "needle"], None])
    el = {"type": rng.choice(["patch", "code_block", "comment_segment", "custom", 3]),
          "total_lines": rng.randint(0, 9), "filename": "f.c"}
    roll = rng.random()
    if roll < 0.4:
        el["content"] = gen_lines_text(rng)
    elif roll < 0.7:
        el["content"] = [gen_comment_item(rng, i) for i in range(rng.randint(0, 30))]
    elif roll < 0.85:
        el["content"] = {"k": gen_lines_text(rng), "z": [gen_comment_item(rng, 0)],
                         "n": {"deep": gen_lines_text(rng), "num": 3, "t": True}}
    elif roll < 0.95:
        el["content"] = rng.choice([7, None, True, []])
    return el


def gen_range(rng):
    a, b = rng.randint(0, 70), rng.randint(0, 70)
    return rng.choice([f"{a}-{b}", f"{a}-{a}", f"{min(a, b)}-{max(a, b)}", f"0-{b}", f"{a}-0",
                       f"{a}-99999999999999999999", f"99999999999999999999-{b}",
                       f"{a}-{2**64 - 1}", f"{2**64}-{b}", "\u0661-\u0662", f"{a}-", f"{a}:{b}",
                       f" {a}-{b}", f"{a}-{b}\n", f"{a}--{b}"])


@pytest.mark.parametrize("seed", range(4))
def test_retrieve_matches_the_model(seed):
    rng = random.Random(seed)
    for case in range(150):
        element = gen_element(rng)
        cache = cache_with({"e": element})
        lines = gen_range(rng) if rng.random() < 0.5 else None
        grep = rng.choice(PATTERNS) if rng.random() < 0.5 else None
        context = rng.choice([0, 1, 3, 2**64 - 1])
        got = cache.retrieve("o/r", 1, "e", lines, grep, context)
        want = model_retrieve(element, "e", lines, grep, min(context, 10**6))
        assert got == want, (seed, case, element, lines, grep, context)
