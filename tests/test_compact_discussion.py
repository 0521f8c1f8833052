"""compact_discussion: preparatory steps, the nine tiers, thread digests,
element numbering, input outside the document model and one whole
compaction compared byte for byte."""
import json

import pytest

import _corvane as c

MARK = "\u2026[truncated]"
BIG = 10**12  # an item budget that never applies


def run(doc, cache="{}", budget=None, item_budget=None):
    text = doc if isinstance(doc, str) else json.dumps(doc)
    out, back = c.compact_discussion(text, cache, budget, item_budget)
    return json.loads(out), (json.loads(back) if back is not None else None)


def comment(body, author="user", assoc="NONE", created="2024-01-01T00:00:00Z"):
    return {"author": author, "author_association": assoc, "created_at": created, "body": body}


def issue(**extra):
    doc = {
        "type": "issue",
        "number": 7,
        "repo": "o/r",
        "title": "A title",
        "state": "open",
        "author": "alice",
        "author_association": "OWNER",
        "created_at": "2024-01-01T00:00:00Z",
        "updated_at": "2024-01-02T00:00:00Z",
        "url": "https://github.com/o/r/issues/7",
        "labels": ["bug"],
        "body": "Short body.",
        "comment_count": 0,
        "comments": [],
    }
    doc.update(extra)
    return doc


def fence(n, lang="python"):
    return "\n".join([f"```{lang}"] + [f"code line {i}" for i in range(n)] + ["```"])


def patch(lines, width=10):
    return "\n".join(f"+{i:0{width}d}" for i in range(lines))


def estimate(v):
    """The size estimate the ladder compares with its target."""
    if v is None or v is True:
        return 4
    if v is False:
        return 5
    if isinstance(v, (int, float)):
        return len(json.dumps(v))
    if isinstance(v, str):
        return len(v.encode()) + 2
    if isinstance(v, list):
        return 2 + sum(estimate(x) + 1 for x in v) if v else 2
    return 2 + sum(len(k.encode()) + estimate(x) + 4 for k, x in v.items()) if v else 2


def note_tier(doc):
    note = doc.get("_compaction", "")
    if not note.startswith("Budget compaction (tier "):
        return 0
    return int(note[len("Budget compaction (tier ") :].split(")")[0])


# ---------------------------------------------------------------------------
# Surface


def test_results_and_argument_errors():
    out, cache = c.compact_discussion('{"b": [], "a": 1}')
    assert (out, cache) == ('{\n  "a": 1,\n  "b": []\n}', None)
    with pytest.raises(TypeError, match=r"^argument 'budget': "):
        c.compact_discussion("{}", None, 1.0)
    with pytest.raises(OverflowError):
        c.compact_discussion("{}", item_budget=-1)
    with pytest.raises(UnicodeEncodeError):
        c.compact_discussion('{"body": "\ud800"}')


@pytest.mark.parametrize("text", ["", "nope", "{", '{"a": 1} x', "[1,]"])
def test_text_that_is_not_json_raises_value_error(text):
    with pytest.raises(ValueError) as e:
        c.compact_discussion(text, "{}")
    assert e.value.args[0].startswith("Invalid JSON: ")
    assert len(e.value.args) == 1


@pytest.mark.parametrize(
    "text, kind", [("[]", "array"), ("3", "number"), ('"s"', "string"), ("null", "null"), ("true", "boolean")]
)
def test_document_that_is_not_an_object_is_refused(text, kind):
    with pytest.raises(ValueError, match=rf"^Invalid JSON: expected an object at the top level, got {kind}$"):
        c.compact_discussion(text, "{}")


def test_a_nul_byte_after_the_document_is_refused_not_taken_for_its_end():
    # The JSON reader stops at a NUL byte; what follows it must not vanish.
    with pytest.raises(ValueError, match=r"^Invalid JSON: parse error at line 2, column 2: syntax error "
                       r"while parsing value - unexpected NUL byte; expected end of input$"):
        c.compact_discussion('{"a": 1}\n \x00 junk')
    with pytest.raises(ValueError, match=r"^Invalid JSON: .*NUL"):
        c.compact_discussion('{"a": "x\x00"}')
    # A cache text still ends at the NUL byte (test_compact_text.py).
    assert c.compact_discussion('{"a": 1}', '{}\x00') == ('{\n  "a": 1\n}', '{}')


def test_nesting_too_deep_is_refused_and_128_levels_are_fine():
    deep = '{"a":' + "[" * 200 + "]" * 200 + "}"
    with pytest.raises(ValueError, match=r"^Invalid JSON: nesting deeper than 128 levels at byte 132$"):
        c.compact_discussion(deep)
    ok = '{"a":' + "[" * 127 + "]" * 127 + "}"
    assert c.compact_discussion(ok)[0].count("[") == 127
    # Brackets inside strings do not count.
    assert c.compact_discussion(json.dumps({"s": "[" * 1000}))[1] is None


@pytest.mark.parametrize(
    "text",
    ['{"body": "\\udc80"}', '{"body": "\\ud800x"}', '{"a": tr\u00e9}', '{"a": "\u00e9\u0001"}'],
)
def test_hostile_strings_give_a_readable_message(text):
    # Lone surrogate escapes and a character cut by the reader's last-read
    # excerpt: the message is still a valid str, and a cache text of the same
    # kind is simply no cache.
    with pytest.raises(ValueError) as e:
        c.compact_discussion(text, "{}")
    assert e.value.args[0].startswith("Invalid JSON: ")
    e.value.args[0].encode()
    assert c.compact_discussion('{"a": 1}', text) == ('{\n  "a": 1\n}', None)


# ---------------------------------------------------------------------------
# Small documents


def test_small_issue_is_only_reindented_and_the_cache_is_unchanged():
    doc = issue(comments=[comment("hello é"), comment("second\n```\nshort\n```")], comment_count=2)
    cache = '{"_n":4,"cb_4":{"content":"x","type":"code_block"},"zz":1}'
    out, back = c.compact_discussion(json.dumps(doc), cache)
    assert out == json.dumps(doc, indent=2, sort_keys=True, ensure_ascii=False)
    assert back == cache


def test_small_pull_request_caches_every_inline_patch():
    files = [
        {"filename": "a.py", "status": "modified", "additions": 2, "deletions": 1, "patch": "@@ -1 +1 @@\n-a\n+b"},
        {"filename": "b.bin", "status": "added", "additions": 0, "deletions": 0, "patch": None},
        {"filename": "c.py", "status": "added", "additions": 1, "deletions": 0, "patch": ""},
        {"filename": "d.py", "status": "added", "additions": -1, "deletions": "2", "patch": "+x"},
    ]
    doc, cache = run(issue(type="pull_request", files=files, reviews=[]))
    assert "_compaction" not in doc
    assert [f.get("patch_id") for f in doc["files"]] == ["patch_1", None, None, "patch_2"]
    assert doc["files"][0]["patch"] == files[0]["patch"]
    assert cache == {
        "_n": 2,
        "patch_1": {"type": "patch", "filename": "a.py", "additions": 2, "deletions": 1,
                    "total_lines": 3, "content": "@@ -1 +1 @@\n-a\n+b"},
        "patch_2": {"type": "patch", "filename": "d.py", "additions": 0, "deletions": 0,
                    "total_lines": 1, "content": "+x"},
    }
    # Without a cache nothing gains an id.
    doc, back = run(issue(type="pull_request", files=files, reviews=[]), cache=None)
    assert back is None and all("patch_id" not in f for f in doc["files"])


def test_bot_comments_are_filtered():
    comments = [comment("a", author="dependabot[bot]"), comment("b"), comment("c", author="[bot]"),
                comment("d", author="bot"), comment("e", author="x[bot]y")]
    doc, _ = run(issue(comments=comments))
    assert [x["body"] for x in doc["comments"]] == ["b", "d", "e"]
    assert doc["_bot_comments_hidden"] == 2
    assert doc["_compaction"] == "2 bot comments filtered. Use element_id to drill down."


def test_existing_note_stays_when_nothing_is_recorded():
    doc, _ = run(issue(_compaction="earlier note"))
    assert doc["_compaction"] == "earlier note"


def test_body_code_blocks_collapse_first_and_take_the_lowest_numbers():
    body = "Intro\n" + fence(25) + "\n<details>\n1\n2\n3\n4\n</details>"
    files = [{"filename": "f", "additions": 1, "deletions": 0, "patch": "+1"}]
    doc, cache = run(issue(body=body, files=files), cache='{"_n": 41, "keep": {"type": "x"}}')
    assert doc["body"].startswith("Intro\n```python [id:cb_42, 25 lines]\n")
    assert doc["body"].endswith("```\n[collapsed section \u2014 4 lines hidden, id:details_43]")
    assert doc["files"][0]["patch_id"] == "patch_44"
    assert cache["_n"] == 44 and cache["keep"] == {"type": "x"}
    assert "_compaction" not in doc  # collapsing the body is not a measure


def test_body_over_the_item_budget_only_because_of_a_code_block():
    body = "x" * 100 + "\n" + fence(200)
    doc, cache = run(issue(body=body), item_budget=len(body) - 1)
    assert "_compaction" not in doc and "_body_truncated" not in doc
    assert "cb_1" in cache


def test_body_over_the_item_budget_is_cut():
    doc, cache = run(issue(body="é" * 10), item_budget=5)
    assert doc["body"] == "éé" + MARK and doc["_body_truncated"] is True
    assert doc["_compaction"] == "body truncated (over per-item limit). Use element_id to drill down."
    assert cache == {}  # the cut part of a body is not kept


def test_large_patch_over_the_item_budget():
    big = "\n".join("+" + "x" * 1999 for _ in range(10))  # 20,000 bytes in 10 lines
    files = [{"filename": "big", "additions": 10, "deletions": 0, "patch": big},
             {"filename": "small", "additions": 1, "deletions": 0, "patch": "+s"}]
    doc, cache = run(issue(files=files))
    entry = doc["files"][0]
    assert "patch" not in entry
    assert entry["patch_preview"] == big + "\n\n... [0 more lines]"
    assert entry["patch_id"] == "patch_1" and cache["patch_1"]["content"] == big
    assert doc["files"][1]["patch_id"] == "patch_2"  # closing step, patch stays inline
    assert doc["files"][1]["patch"] == "+s"
    assert doc["_compaction"] == (
        "1 large patch(es) collapsed (over per-item limit). Use element_id to drill down."
    )


def test_patch_with_an_id_is_not_cached_again():
    files = [{"filename": "a", "patch": "x" * 50, "patch_id": "patch_9"},
             {"filename": "b", "patch": "y", "patch_id": None}]
    doc, cache = run(issue(files=files), item_budget=10)
    assert doc["files"][0]["patch_id"] == "patch_9" and "patch" not in doc["files"][0]
    assert doc["files"][1] == {"filename": "b", "patch": "y", "patch_id": None}
    assert cache == {}


def test_counter_at_its_largest_shortens_comments_without_replacing_stored_ones():
    given = {"_n": 2**64 - 1, "comment_1": {"type": "comment", "content": "stored"}}
    comments = [comment("m" * 30), comment("n" * 30)]
    doc, cache = run(issue(comments=comments), cache=json.dumps(given), item_budget=20)
    assert cache == given
    for shortened in doc["comments"]:
        assert shortened["body"].endswith(MARK) and shortened["_truncated"]
        assert "_element_id" not in shortened


def test_comments_over_the_item_budget_are_cut_whatever_the_association():
    comments = [comment("m" * 30, assoc="OWNER"), comment("n" * 30), comment("short"),
                comment("o" * 600, assoc="MEMBER") | {"_truncated": True}]
    doc, cache = run(issue(comments=comments), item_budget=20)
    first, second, third, fourth = doc["comments"]
    assert first["body"] == "m" * 20 + MARK and first["_truncated"] and first["_element_id"] == "comment_1"
    assert second["_element_id"] == "comment_2" and third["body"] == "short"
    assert fourth["body"] == "o" * 600  # shortened at most once
    assert cache["comment_1"] == {"type": "comment", "author": "user", "total_lines": 1, "content": "m" * 30}
    assert cache["comment_2"]["content"] == "n" * 30
    assert "_compaction" not in doc


# ---------------------------------------------------------------------------
# Thread digest


def thread(n, maintainers=(), created=lambda i: f"2024-01-01T00:00:{i:02d}Z"):
    return [
        comment(f"comment {i}", author=f"u{i}", assoc="MEMBER" if i in maintainers else "CONTRIBUTOR",
                created=created(i))
        for i in range(n)
    ]


def test_fifty_comments_are_no_digest():
    doc, cache = run(issue(comments=thread(50)))
    assert len(doc["comments"]) == 50 and cache == {}


def test_digest_of_fifty_one_comments():
    doc, cache = run(issue(comments=thread(51), comment_count=51))
    bodies = [x["body"] for x in doc["comments"]]
    assert bodies[:5] == [f"comment {i}" for i in range(5)]
    assert bodies[6:] == [f"comment {i}" for i in range(46, 51)]
    assert bodies[5] == (
        "--- 41 comments omitted (0 from maintainers). Date range: 2024-01-01T00:00:05Z to "
        "2024-01-01T00:00:45Z. Use element_id='comments_middle' with grep='pattern' to search. ---"
    )
    assert doc["comments"][5] == {"author": "[system]", "body": bodies[5]}
    assert doc["_compaction"] == (
        "thread digest (51 total comments, 10 shown inline, 0 maintainer highlights). "
        "Use element_id to drill down."
    )
    assert sorted(cache) == sorted([f"comment_{p}" for p in range(5, 46)] + ["comments_middle"])


def test_digest_of_sixty_comments_with_twenty_maintainers():
    maintainers = set(range(10, 30))
    comments = thread(60, maintainers)
    comments[12]["body"] = "é" * 200  # 400 bytes
    doc, cache = run(issue(comments=comments, comment_count=300), cache='{"_n": 3}')
    shown = doc["comments"]
    assert "(20 from maintainers)" in shown[5]["body"]
    highlights = shown[6:21]
    assert [h["_index"] for h in highlights] == list(range(10, 25))
    assert [h["_element_id"] for h in highlights] == [f"comment_{p}" for p in range(10, 25)]
    assert highlights[2]["body"] == "é" * 150 + "\u2026"
    assert shown[21] == {"author": "[system]",
                         "body": "--- end maintainer highlights, recent comments follow ---"}
    assert [x["body"] for x in shown[22:]] == [f"comment {i}" for i in range(55, 60)]
    assert doc["_compaction"].startswith(
        "thread digest (300 total comments, 10 shown inline, 15 maintainer highlights)."
    )
    # Elements comment_5..comment_54 hold the whole comments; `_n` is untouched.
    assert cache["_n"] == 3
    assert sorted(k for k in cache if k.startswith("comment_")) == sorted(
        f"comment_{p}" for p in range(5, 55)
    )
    assert cache["comment_12"] == {"type": "comment", "content": comments[12] | {"_index": 12}}
    middle = cache["comments_middle"]
    assert middle["type"] == "comment_segment" and middle["label"] == "middle"
    assert middle["comment_count"] == 50
    assert middle["content"] == [comments[p] | {"_index": p} for p in range(5, 55)]


def test_digest_without_maintainers_or_cache():
    comments = thread(55, maintainers={2, 52})  # maintainers only in head and tail
    comments[49]["created_at"] = None
    comments[5].pop("created_at")
    doc, back = run(issue(comments=comments), cache=None)
    assert back is None
    assert len(doc["comments"]) == 11
    assert "Date range: ? to ?." in doc["comments"][5]["body"]
    assert doc["comments"][6]["body"] == "comment 50"
    # Without a cache highlights still carry their ids.
    comments = thread(55, maintainers={20})
    doc, _ = run(issue(comments=comments), cache=None)
    assert doc["comments"][6]["_element_id"] == "comment_20" and doc["comments"][6]["_index"] == 20


def test_digest_counts_comments_after_the_bot_filter():
    comments = thread(52)
    comments[0]["author"] = "ci[bot]"
    comments[1]["author"] = "ci[bot]"
    doc, _ = run(issue(comments=comments, comment_count="many"))
    assert len(doc["comments"]) == 50
    assert doc["_compaction"] == "2 bot comments filtered. Use element_id to drill down."
    comments = thread(53)
    comments[0]["author"] = "ci[bot]"
    doc, _ = run(issue(comments=comments, comment_count=-1))
    assert doc["_compaction"].startswith(
        "1 bot comments filtered; thread digest (52 total comments, 10 shown inline"
    )


def test_shortened_comment_never_takes_a_digest_id():
    # With `_n` = 4 the next number would be 5, the id of the first middle
    # comment; the shortened comment passes over the digest's ids.
    comments = thread(60)
    comments[0]["body"] = "long " * 100
    doc, cache = run(issue(comments=comments), cache='{"_n": 4}', item_budget=100)
    assert doc["comments"][0]["_element_id"] == "comment_55"
    assert cache["comment_55"]["content"] == "long " * 100
    assert cache["comment_5"]["content"]["_index"] == 5
    # The digest's notice is over the item budget too and is shortened next.
    assert doc["comments"][5]["_element_id"] == "comment_56"
    assert cache["_n"] == 56


def test_highlight_shortened_at_tier_nine_points_at_its_new_element():
    comments = thread(60, maintainers={20})
    comments[20]["body"] = "h" * 1000
    doc, cache = run(issue(comments=comments), budget=0)
    highlight = doc["comments"][6]
    assert highlight["_index"] == 20 and highlight["_truncated"] is True
    new_id = highlight["_element_id"]
    assert new_id != "comment_20" and cache[new_id]["type"] == "comment"
    assert cache[new_id]["content"] == "h" * 300 + "\u2026"
    assert cache["comment_20"]["content"]["body"] == "h" * 1000  # the middle comment stays whole


# ---------------------------------------------------------------------------
# The ladder


def test_estimate_decides_whether_the_ladder_runs():
    doc = issue(extra={"n": [1, 22, -3, 1.5, True, False, None, {}, []], "é": "ü😀", "": {"a": "xyz"}})
    size = estimate(doc)
    budget = next(b for b in range(size, 2 * size) if int(b * 0.9) >= size)
    fits, _ = run(doc, budget=budget)
    over, _ = run(doc, budget=budget - 1)
    assert "_compaction" not in fits
    assert note_tier(over) == 9
    assert estimate({}) == 2 and estimate({"ab": "xyz"}) == 13 and estimate([1, 22]) == 7


def test_budget_zero_runs_all_nine_tiers():
    comments = [comment("x", author="b[bot]"), comment("y")]
    doc, _ = run(issue(comments=comments), budget=0)
    assert doc["_compaction"] == (
        "Budget compaction (tier 9). 1 bot comments filtered; code blocks collapsed; "
        "non-maintainer comments truncated; large patches (>80 lines) collapsed; "
        "maintainer comments truncated; medium patches (>30 lines) collapsed; PR body truncated; "
        "review comments compacted; all patches removed (use patch_id to drill down); "
        "aggressive compaction applied. Use element_id to drill down."
    )


def test_stops_after_tier_two():
    comments = [comment("a" * 2000) for _ in range(10)] + [comment("k" * 700, assoc="OWNER")]
    comments.append(comment("z", author="x[bot]"))
    doc, cache = run(issue(comments=comments), budget=10000)
    assert doc["_compaction"] == (
        "Budget compaction (tier 2). 1 bot comments filtered; code blocks collapsed; "
        "non-maintainer comments truncated. Use element_id to drill down."
    )
    assert all(x["body"] == "a" * 500 + MARK for x in doc["comments"][:10])
    assert doc["comments"][10]["body"] == "k" * 700
    assert [x["_element_id"] for x in doc["comments"][:10]] == [f"comment_{i}" for i in range(1, 11)]
    assert cache["comment_3"] == {"type": "comment", "author": "user", "total_lines": 1, "content": "a" * 2000}


def test_tier_one_collapses_comment_code_blocks():
    comments = [comment("see\n" + fence(300)) for _ in range(3)]
    doc, cache = run(issue(comments=comments), budget=10000)
    assert note_tier(doc) == 1
    assert [x["body"].split("\n")[1] for x in doc["comments"]] == [
        f"```python [id:cb_{i}, 300 lines]" for i in (1, 2, 3)
    ]
    assert cache["cb_2"]["total_lines"] == 300


def test_tier_three_collapses_patches_over_eighty_lines():
    files = [{"filename": "a", "additions": 81, "deletions": 0, "patch": patch(81, 100)},
             {"filename": "b", "additions": 80, "deletions": 0, "patch": patch(80, 1)}]
    doc, cache = run(issue(files=files), budget=5000)
    assert note_tier(doc) == 3
    a, b = doc["files"]
    lines = files[0]["patch"].split("\n")
    assert a["patch_preview"] == "\n".join(lines[:20]) + "\n\n... [61 more lines]"
    assert "patch" not in a and a["patch_id"] == "patch_1"
    assert cache["patch_1"]["content"] == files[0]["patch"] and cache["patch_1"]["total_lines"] == 81
    assert b["patch"] == files[1]["patch"] and b["patch_id"] == "patch_2"


def test_tier_four_truncates_maintainer_comments():
    comments = [comment("m" * 8000, assoc="COLLABORATOR"), comment("n" * 400, assoc="member")]
    doc, cache = run(issue(comments=comments), budget=7000, item_budget=BIG)
    assert note_tier(doc) == 4
    assert doc["comments"][0]["body"] == "m" * 5000 + MARK
    assert doc["comments"][1]["body"] == "n" * 400  # lower case is no maintainer; under 500
    assert doc["comments"][0]["_element_id"] == "comment_1"


def test_tier_five_collapses_patches_over_thirty_lines():
    files = [{"filename": "a", "patch": patch(40, 100)}, {"filename": "b", "patch": patch(30, 10)}]
    doc, _ = run(issue(files=files), budget=5000)
    assert note_tier(doc) == 5
    assert doc["files"][0]["patch_preview"].endswith("\n\n... [25 more lines]")
    assert doc["files"][0]["patch_preview"].count("\n") == 16
    assert "patch" in doc["files"][1]


def test_tier_six_truncates_the_body():
    doc, _ = run(issue(body="b" * 8000), budget=7000, item_budget=BIG)
    assert note_tier(doc) == 6
    assert doc["body"] == "b" * 5000 + MARK and doc["_body_truncated"] is True
    assert doc["_compaction"].endswith("medium patches (>30 lines) collapsed; PR body truncated. Use element_id to drill down.")


def review(author, *bodies, **extra):
    return {
        "author": author, "author_association": "MEMBER", "state": "COMMENTED",
        "submitted_at": "2024-01-03T00:00:00Z", "body": None,
        "inline_comments": [
            {"author": "ic", "path": "src/a.py", "line": 10 + i, "diff_hunk": "@@ -1 +1 @@\n" + "d" * 3000,
             "body": b, "created_at": "2024-01-03T00:00:00Z",
             "replies": [{"author": "r", "created_at": "t", "body": "ok"}] * i}
            for i, b in enumerate(bodies)
        ],
    } | extra


def test_tier_seven_previews_review_comments():
    reviews = [review("rev", "one\ntwo\nthree\nfour", "y" * 400, "a\nb"), {"author": 5, "inline_comments": []},
               review(None, "q")]
    doc, cache = run(issue(reviews=reviews), budget=5000)
    assert note_tier(doc) == 7
    previews = doc["reviews"][0]["inline_comments"]
    assert previews == [
        {"_element_id": "review_1", "line": 10, "path": "src/a.py", "preview": "one\ntwo\nthree...", "replies": 0},
        {"_element_id": "review_2", "line": 11, "path": "src/a.py", "preview": "y" * 300 + "...", "replies": 1},
        {"_element_id": "review_3", "line": 12, "path": "src/a.py", "preview": "a\nb", "replies": 2},
    ]
    assert doc["reviews"][1] == {"author": 5, "inline_comments": []}
    assert cache["review_2"] == {
        "type": "review_comment", "author": "rev", "path": "src/a.py", "line": 11, "total_lines": 1,
        "content": "y" * 400, "replies": [{"author": "r", "created_at": "t", "body": "ok"}],
    }
    assert cache["review_4"]["author"] == ""


def test_review_preview_counts_characters_not_bytes():
    reviews = [review("rev", "é" * 400)]
    doc, _ = run(issue(reviews=reviews), budget=4000)
    assert note_tier(doc) == 7
    assert doc["reviews"][0]["inline_comments"][0]["preview"] == "é" * 300 + "..."


def test_tier_eight_removes_all_patches():
    files = [{"filename": "a", "patch": "\n".join("+" + "w" * 999 for _ in range(10)), "patch_preview": "old"},
             {"filename": "b", "patch": None}, {"filename": "c", "patch": "", "patch_id": 3}]
    doc, cache = run(issue(files=files), budget=5000)
    assert note_tier(doc) == 8
    assert doc["files"] == [{"filename": "a", "patch_id": "patch_1"}, {"filename": "b"},
                            {"filename": "c", "patch_id": 3}]
    assert cache["patch_1"]["total_lines"] == 10


def test_tier_nine_is_aggressive():
    comments = [comment("n" * 300), comment("m" * 300, assoc="OWNER"), comment("x" * 600)]
    reviews = [review("rev", "first line " * 20 + "\nsecond")]
    doc, cache = run(issue(body="b" * 3000, comments=comments, reviews=reviews), budget=0)
    assert note_tier(doc) == 9
    assert doc["body"] == "b" * 2000 + MARK
    n, m, x = doc["comments"]
    assert n["body"] == "n" * 200 + MARK and m["body"] == "m" * 200 + MARK
    assert x["body"] == "x" * 500 + MARK  # cut at tier 2, not again
    preview = doc["reviews"][0]["inline_comments"][0]
    # Shortened again from the full body its element keeps; no new element.
    assert preview["preview"] == ("first line " * 20)[:150] + "..."
    assert preview["_element_id"] == "review_2"
    assert cache["review_2"]["content"] == "first line " * 20 + "\nsecond"
    assert not any(k.startswith("review_") and k != "review_2" for k in cache)


def test_tier_nine_without_cache_shortens_the_preview_text():
    reviews = [review("rev", "a\nb\nc\nd", "z" * 400)]
    doc, _ = run(issue(reviews=reviews), cache=None, budget=0)
    assert [p["preview"] for p in doc["reviews"][0]["inline_comments"]] == ["a...", "z" * 150 + "..."]
    assert all("_element_id" not in p for p in doc["reviews"][0]["inline_comments"])


# ---------------------------------------------------------------------------
# Numbering and stability


def test_numbering_continues_a_cache_with_n_41():
    earlier = {"_n": 41, "cb_40": {"type": "code_block", "content": "old"}, "comment_41": {"type": "comment"}}
    doc = issue(body=fence(21), files=[{"filename": "f", "patch": "+p"}])
    out, cache = run(doc, cache=json.dumps(earlier))
    assert "[id:cb_42, 21 lines]" in out["body"] and out["files"][0]["patch_id"] == "patch_43"
    assert cache["_n"] == 43
    assert cache["cb_40"] == earlier["cb_40"] and cache["comment_41"] == earlier["comment_41"]


def test_same_input_gives_the_same_output():
    comments = thread(70, maintainers={8, 9, 40})
    doc = issue(body=fence(40), comments=comments, files=[{"filename": "f", "patch": patch(100)}],
                reviews=[review("r", "x\ny\nz\nw")])
    first = c.compact_discussion(json.dumps(doc), '{"_n": 0}', 3000)
    second = c.compact_discussion(json.dumps(doc, indent=1), '{ "_n" : 0 }', 3000)
    assert first == second


def test_cache_of_another_kind_is_no_cache():
    doc = issue(body=fence(21), files=[{"filename": "f", "patch": "+p"}], comments=thread(60))
    for cache in ("[]", '"cache"', "12", "false", "not json"):
        out, back = run(doc, cache=cache)
        assert back is None
        assert "patch_id" not in out["files"][0] and "[id:" not in out["body"]


def test_null_cache_collects_every_element():
    doc = issue(body=fence(21), comments=thread(60, maintainers={30}))
    out, cache = run(doc, cache="null")
    assert "cb_1" in cache and "comments_middle" in cache
    assert out["comments"][6]["_element_id"] in cache
    assert c.compact_discussion('{"a": 1}', "null")[1] == "null"


# ---------------------------------------------------------------------------
# Input outside the document model


ODD_ITEMS = [1, "text", None, [1, 2], True, {"body": 5}, {"author": ["x"], "body": "ok"}]


def test_non_object_elements_are_carried_through():
    comments = ODD_ITEMS * 10  # 70 elements: a digest over odd items
    files = ODD_ITEMS + [{"filename": 3, "additions": 2.0, "patch": patch(120)}]
    reviews = ODD_ITEMS + [{"author": "r", "inline_comments": ODD_ITEMS + [{"body": None, "replies": "x"}]}]
    doc = issue(comments=comments, files=files, reviews=reviews, body=17, comment_count=1.5)
    for cache in ("{}", None, "null"):
        out, back = run(doc, cache=cache, budget=0)
        assert note_tier(out) == 9
        assert out["files"][:7] == ODD_ITEMS and out["reviews"][:7] == ODD_ITEMS
        previews = out["reviews"][7]["inline_comments"]
        assert previews[:5] == ODD_ITEMS[:5]
        assert [p["preview"] for p in previews[5:]] == ["", "ok", ""]
        assert out["body"] == 17
        assert out["comments"][:5] == comments[:5] and out["comments"][-5:] == comments[-5:]
        assert "thread digest (70 total comments" in out["_compaction"]
        if back is not None:
            assert back["comments_middle"]["content"][:3] == [
                ODD_ITEMS[5] | {"_index": 5}, ODD_ITEMS[6] | {"_index": 6}, ODD_ITEMS[0]
            ]
            assert back["comment_7"] == {"type": "comment", "content": ODD_ITEMS[0]}
            last = out["files"][-1]
            assert back[last["patch_id"]]["filename"] == "" and back[last["patch_id"]]["additions"] == 0


@pytest.mark.parametrize(
    "extra",
    [
        {"comments": "not a list"},
        {"comments": {"0": comment("x" * 99999)}},
        {"files": {"a": {"patch": "x"}}},
        {"reviews": [{"inline_comments": {"a": 1}}]},
        {"body": None},
        {"body": ["x" * 99999]},
    ],
)
def test_members_of_another_type_are_skipped(extra):
    doc = issue(**extra)
    out, cache = run(doc, budget=0)
    for key, value in extra.items():
        assert out[key] == value
    assert cache == {}


# ---------------------------------------------------------------------------
# One whole compaction, byte for byte


EXACT_DOC = {
    "type": "pull_request",
    "number": 12,
    "repo": "o/r",
    "title": "Fix parser",
    "author": "alice",
    "body": "Fixes it.\n```sh\n" + "\n".join(f"step {i}" for i in range(1, 23)) + "\n```",
    "comments": [
        {"author": "ci[bot]", "body": "green"},
        {"author": "bob", "author_association": "NONE", "body": "b" * 520},
        {"author": "carol", "author_association": "MEMBER", "body": "LGTM"},
    ],
    "files": [
        {"filename": "p.c", "additions": 81, "deletions": 0,
         "patch": "\n".join(f"+{i}" for i in range(1, 82))},
        {"filename": "q.c", "additions": 1, "deletions": 1, "patch": "-a\n+b"},
    ],
    "reviews": [],
}

EXACT_OUT = """{
  "_bot_comments_hidden": 1,
  "_compaction": "Budget compaction (tier 3). 1 bot comments filtered; code blocks collapsed; non-maintainer comments truncated; large patches (>80 lines) collapsed. Use element_id to drill down.",
  "author": "alice",
  "body": "Fixes it.\\n```sh [id:cb_1, 22 lines]\\nstep 1\\nstep 2\\nstep 3\\nstep 4\\nstep 5\\n  ... (12 lines hidden)\\nstep 18\\nstep 19\\nstep 20\\nstep 21\\nstep 22\\n```",
  "comments": [
    {
      "_element_id": "comment_2",
      "_truncated": true,
      "author": "bob",
      "author_association": "NONE",
      "body": "%s…[truncated]"
    },
    {
      "author": "carol",
      "author_association": "MEMBER",
      "body": "LGTM"
    }
  ],
  "files": [
    {
      "additions": 81,
      "deletions": 0,
      "filename": "p.c",
      "patch_id": "patch_3",
      "patch_preview": "+1\\n+2\\n+3\\n+4\\n+5\\n+6\\n+7\\n+8\\n+9\\n+10\\n+11\\n+12\\n+13\\n+14\\n+15\\n+16\\n+17\\n+18\\n+19\\n+20\\n\\n... [61 more lines]"
    },
    {
      "additions": 1,
      "deletions": 1,
      "filename": "q.c",
      "patch": "-a\\n+b",
      "patch_id": "patch_4"
    }
  ],
  "number": 12,
  "repo": "o/r",
  "reviews": [],
  "title": "Fix parser",
  "type": "pull_request"
}""" % ("b" * 500)

EXACT_CACHE = (
    '{"_n":4,'
    '"cb_1":{"content":"%s","language":"sh","total_lines":22,"type":"code_block"},'
    '"comment_2":{"author":"bob","content":"%s","total_lines":1,"type":"comment"},'
    '"patch_3":{"additions":81,"content":"%s","deletions":0,"filename":"p.c","total_lines":81,"type":"patch"},'
    '"patch_4":{"additions":1,"content":"-a\\n+b","deletions":1,"filename":"q.c","total_lines":2,"type":"patch"}}'
) % ("\\n".join(f"step {i}" for i in range(1, 23)), "b" * 520, "\\n".join(f"+{i}" for i in range(1, 82)))


def test_one_whole_compaction_byte_for_byte():
    out, cache = c.compact_discussion(json.dumps(EXACT_DOC), '{"_n":0}', 1400)
    assert out == EXACT_OUT
    assert cache == EXACT_CACHE
    # The ladder stopped at tier 3 because only then the estimate (without
    # the note and the closing step's patch_id) came within 90% of 1400.
    after3 = json.loads(EXACT_OUT)
    del after3["_compaction"], after3["files"][1]["patch_id"]
    after2 = json.loads(json.dumps(after3))
    after2["files"][0] = EXACT_DOC["files"][0]
    assert estimate(after3) <= 1260 < estimate(after2)
