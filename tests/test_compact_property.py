"""Generated discussion documents (fixed seeds): whatever the sizes, code
blocks, patches and budgets, the result parses, every id in it names an
element holding the full text it replaced, and the elements of a cache
handed in survive."""
import json
import random
import re

import pytest

import _corvane as c

MARK = "\u2026[truncated]"
WORDS = ["alpha", "béta", "γάμμα", "😀", "x", "lorem", "ipsum", "dolor", "sit", "amet", "", "-"]
ASSOCIATIONS = ["OWNER", "MEMBER", "COLLABORATOR", "CONTRIBUTOR", "NONE", "member", None]
HEAD_RE = re.compile(r"^(.*) \[id:(cb_\d+), (\d+) lines\]$")
DETAILS_RE = re.compile(r"^\[.* \u2014 (\d+) lines hidden, id:(details_\d+)\]$")
COUNTED_RE = re.compile(r"^(patch|cb|details|review|comment)_(\d+)$")


def words(rng, n):
    return [" ".join(rng.choice(WORDS) for _ in range(rng.randint(0, 12))) for _ in range(n)]


def gen_body(rng):
    if rng.random() < 0.1:
        return None
    parts = []
    for _ in range(rng.randint(0, 6)):
        kind = rng.random()
        if kind < 0.45:
            parts += words(rng, rng.randint(1, 30))
        elif kind < 0.8:
            n = rng.choice([rng.randint(0, 20), rng.randint(21, 90)])
            parts += ["```" + rng.choice(["", "python", "c++", " js"])] + words(rng, n) + ["```"]
        else:
            inner = words(rng, rng.randint(0, 9))
            if inner and rng.random() < 0.6:
                inner.insert(rng.randrange(len(inner)), "<summary>" + rng.choice(WORDS) + "</summary>")
            parts += ["<details>"] + inner + ["</details>"]
    if rng.random() < 0.1:
        parts += ["```"] + words(rng, rng.randint(0, 40))  # unclosed to the end
    if rng.random() < 0.1:
        parts += ["x" * rng.randint(1000, 20000)]
    body = "\n".join(parts)
    return body + "\n" if rng.random() < 0.1 else body


def gen_document(rng):
    n = rng.choice([rng.randint(0, 10), rng.randint(45, 65), rng.randint(90, 150)])
    comments = []
    for i in range(n):
        author = rng.choice(["ann", "bob", "ci[bot]", "[bot]", "botty", "dependabot[bot]x"])
        comments.append({"author": author, "author_association": rng.choice(ASSOCIATIONS),
                         "created_at": f"T{i}", "body": gen_body(rng)})
    doc = {"type": "pull_request", "number": rng.randint(1, 10**6), "repo": "o/r", "title": "t",
           "author": "me", "body": gen_body(rng), "comment_count": rng.choice([n, 10**4, None]),
           "comments": comments, "files": [], "reviews": []}
    for i in range(rng.randint(0, 25)):
        p = rng.choice([None, "", "\n".join("+" + "y" * rng.randint(0, 60) for _ in range(rng.randint(1, 200)))])
        doc["files"].append({"filename": f"f{i}", "status": "modified", "additions": rng.randint(0, 50),
                             "deletions": rng.randint(0, 50), "patch": p})
    for r in range(rng.randint(0, 6)):
        inline = [{"author": "ic", "path": f"p{r}", "line": rng.choice([None, 3]), "diff_hunk": "@@\n" * 20,
                   "body": gen_body(rng), "created_at": f"R{r}.{j}",
                   "replies": [{"author": "a", "created_at": "c", "body": "r"}] * rng.randint(0, 2)}
                  for j in range(rng.randint(0, 4))]
        doc["reviews"].append({"author": rng.choice(["rev", None]), "state": "COMMENTED", "body": None,
                               "inline_comments": inline})
    return doc


def gen_cache(rng):
    kind = rng.randrange(6)
    if kind == 0:
        return None
    if kind == 1:
        return rng.choice(["not json", "[]", '"s"', "3"])
    if kind == 2:
        return "null"
    if kind == 3:
        return "{}"
    k = rng.randint(0, 80)
    return json.dumps({"_n": k, f"cb_{k}": {"type": "code_block", "content": "old"},
                       "comment_7": {"type": "comment", "content": "old 7"},
                       "comment_58": {"type": "comment", "content": "old 58"},
                       "misc": [1, {"a": None}], "_private": "x"})


def expand(text, cache, open_end=False):
    """The text with every collapsed block and section put back. A section
    collapsed on the last line may have had no closing line (`open_end`)."""
    if not isinstance(text, str):
        return text
    lines, out, i = text.split("\n"), [], 0
    while i < len(lines):
        m = HEAD_RE.match(lines[i])
        if m and m.group(2) in cache:
            out += [m.group(1)] + cache[m.group(2)]["content"].split("\n")
            i += 12  # the head line, five lines, the hidden-lines line, five lines
            continue
        m = DETAILS_RE.match(lines[i])
        if m and m.group(2) in cache:
            # A section collapsed late may hold blocks collapsed earlier.
            out += ["<details>"] + expand(cache[m.group(2)]["content"], cache).split("\n")
            if not (open_end and i == len(lines) - 1):
                out.append("</details>")
        else:
            out.append(lines[i])
        i += 1
    return "\n".join(out)


def closing_lines_plain(text):
    # A closing line keeps only its tag: a highlight cut right after
    # "</details" loses its ellipsis with the rest of that line.
    return re.sub(r"(?m)^</details.*$", "</details>", text)


def restores(text, original, cache):
    candidates = (expand(text, cache), expand(text, cache, open_end=True))
    return original in candidates or closing_lines_plain(original) in candidates


def check_text(result, original, cache, cut):
    """`result` gives back `original`: whole, or as a prefix when it was cut."""
    if not cut:
        assert restores(result, original, cache)
        return
    # Collapsing a cut text again may take its last lines, mark included,
    # into a section of their own.
    text = result if result.endswith(MARK) else expand(result, cache, open_end=True)
    assert text.endswith(MARK)
    kept = text[: -len(MARK)].split("\n")[:-1]  # the last line may be cut anywhere
    assert original.startswith(expand("\n".join(kept), cache))


def cut300(body):
    raw = body.encode()
    return body if len(raw) <= 300 else raw[:300].decode(errors="ignore") + "\u2026"


def strings(v):
    if isinstance(v, str):
        yield v
    elif isinstance(v, list):
        for x in v:
            yield from strings(x)
    elif isinstance(v, dict):
        for x in v.values():
            yield from strings(x)


def check(doc, cache_text, budget, item_budget):
    out_text, back_text = c.compact_discussion(json.dumps(doc), cache_text, budget, item_budget)
    out = json.loads(out_text)
    thread = [x for x in doc["comments"] if not x["author"].endswith("[bot]")]
    digest = len(thread) > 50
    middle = range(5, len(thread) - 5) if digest else range(0)
    digest_ids = {f"comment_{p}" for p in middle} | ({"comments_middle"} if digest else set())

    usable = cache_text is not None and cache_text in ("null", "{}") or (
        cache_text is not None and cache_text.startswith('{"_n"'))
    if not usable:
        assert back_text is None
        assert not any("[id:" in s or ", id:details_" in s for s in strings(out))
        assert all("patch_id" not in f for f in out["files"])
        return
    cache = json.loads(back_text) or {}

    # Every id in the result names an element.
    for s in strings(out):
        for m in re.finditer(r"\[id:(cb_\d+), \d+ lines\]|, id:(details_\d+)\]", s):
            assert (m.group(1) or m.group(2)) in cache
    if digest:
        assert "comments_middle" in cache
        assert cache["comments_middle"]["content"] == [thread[p] | {"_index": p} for p in middle]
        for p in middle:
            assert cache[f"comment_{p}"] == {"type": "comment", "content": thread[p] | {"_index": p}}

    by_time = {x["created_at"]: x for x in thread}
    for comment in out["comments"]:
        if comment.get("author") == "[system]":
            if "_element_id" in comment:
                assert cache[comment["_element_id"]]["type"] == "comment"
            continue
        original = by_time[comment["created_at"]]
        full = original["body"]
        if "_index" in comment and isinstance(full, str):
            full = cut300(full)
        if comment.get("_truncated"):
            element = cache[comment["_element_id"]]
            assert element["type"] == "comment" and element["author"] == original["author"]
            assert restores(element["content"], full, cache)
            assert element["total_lines"] == element["content"].count("\n") + 1
            check_text(comment["body"], full, cache, cut=True)
        else:
            check_text(comment["body"], full, cache, cut=False)
            if "_index" in comment:
                assert comment["_element_id"] == f"comment_{comment['_index']}"

    check_text(out["body"], doc["body"], cache, cut=out.get("_body_truncated", False))

    for f, original in zip(out["files"], doc["files"]):
        assert f["filename"] == original["filename"]
        patch = original["patch"]
        if "patch" in f:
            assert f["patch"] == patch
        if isinstance(patch, str) and patch:
            element = cache[f["patch_id"]]
            assert element == {"type": "patch", "filename": f["filename"], "additions": original["additions"],
                               "deletions": original["deletions"], "total_lines": patch.count("\n") + 1,
                               "content": patch}
        else:
            assert "patch_id" not in f
        if "patch_preview" in f:
            head, more = f["patch_preview"].rsplit("\n\n... [", 1)
            assert patch.startswith(head) and more.endswith(" more lines]")

    for review, original in zip(out["reviews"], doc["reviews"]):
        for preview, ic in zip(review["inline_comments"], original["inline_comments"]):
            if "preview" not in preview:
                assert preview == ic
                continue
            element = cache[preview["_element_id"]]
            assert element["type"] == "review_comment"
            assert element["content"] == (ic["body"] or "")
            assert element["replies"] == ic["replies"] and element["author"] == (original["author"] or "")
            assert preview["replies"] == len(ic["replies"])

    # The elements of a cache handed in survive, and new numbers are unique.
    before = json.loads(cache_text) or {}
    for key, value in before.items():
        if key != "_n" and key not in digest_ids:
            assert cache[key] == value
    old_n = before.get("_n", 0)
    numbers = [int(COUNTED_RE.match(k).group(2)) for k in cache
               if COUNTED_RE.match(k) and k not in before and k not in digest_ids]
    assert len(numbers) == len(set(numbers))
    assert all(old_n < n <= cache.get("_n", 0) for n in numbers)


@pytest.mark.parametrize("seed", range(300))
def test_generated_documents(seed):
    rng = random.Random(seed)
    doc = gen_document(rng)
    budget = rng.choice([0, 500, 3000, 10000, 30000, None, 10**9])
    item_budget = rng.choice([None, 0, 100, 1000, 5000, 10**9])
    check(doc, gen_cache(rng), budget, item_budget)
