"""ElementCache.retrieve on large elements: a 100 KB `overflow` element (an
indented JSON text, as the fetch spills it), a 1 MB patch and a comment
segment of 2,000 comments (about 1 MB), each read by a line or item range,
by a pattern and whole.

Prints the best time per call beside the peer: the same drill-down written
in Python (the model of tests/test_element_cache.py) over the element
already parsed, as a ratio. Neither side parses the element: the cache
holds it parsed. Usage: bench/bench_element_cache.py [--runs N]
"""
import json
import sys
import time

import common

sys.path.insert(0, str(common.ROOT / "tests"))


def elements():
    """The three elements, by id."""
    doc = {"type": "issue", "number": 5, "title": "Many labels",
           "labels": [f"label-{i:04d}-\u00e9" + "x" * 20 for i in range(2600)]}
    text = json.dumps(doc, indent=2, ensure_ascii=False)
    overflow = {"type": "overflow", "total_chars": len(text.encode()),
                "total_lines": text.count("\n") + 1, "content": text}
    lines = ["@@ -1,40 +1,60 @@"] + [f"+    value_{i} = parse(token_{i}, flags)  # step {i}"
                                     for i in range(22000)]
    patch = {"type": "patch", "filename": "src/parser.c", "additions": 22000, "deletions": 0,
             "total_lines": len(lines), "content": "\n".join(lines)}
    body = "We looked at this again and the allocation in the hot loop still shows up.\n" * 6
    comments = [{"_index": 5 + i, "author": f"user{i % 40}", "created_at": "2024-03-06T09:00:00Z",
                 "author_association": "NONE", "body": body + f"comment {i}"} for i in range(2000)]
    middle = {"type": "comment_segment", "label": "middle", "comment_count": len(comments),
              "content": comments}
    return {"overflow": overflow, "patch_1": patch, "comments_middle": middle}


# (element id, lines, grep, context) of each timed call.
CALLS = [
    ("overflow", "1200-1220", None, 3),
    ("overflow", None, "label-2599", 3),
    ("overflow", None, None, 3),
    ("patch_1", "10000-10040", None, 3),
    ("patch_1", None, "token_17777,", 3),
    ("patch_1", None, "step 1[0-9]{4}$", 0),
    ("comments_middle", "100-120", None, 3),
    ("comments_middle", None, "comment 1999$", 1),
    ("comments_middle", None, None, 3),
]


def best_per_call(fn, runs, calls):
    best = float("inf")
    for _ in range(runs):
        t = time.perf_counter()
        for _ in range(calls):
            fn()
        best = min(best, (time.perf_counter() - t) / calls)
    return best


def label(element_id, lines, grep):
    how = f"lines={lines!r}" if lines else f"grep={grep!r}" if grep else "whole"
    return f"{element_id} {how}"


def main():
    args = common.arguments(__doc__, runs=5)
    c = common.corvane()
    from test_element_cache import model_retrieve

    els = elements()
    cache = c.ElementCache()
    cache.store_elements("o/r", 1, json.dumps(els))
    for element_id, el in els.items():
        print(f"{element_id}: {len(cache.get('o/r', 1, element_id).encode()) / 1000:.0f} KB stored")
    print(f"{'call':<42} {'ours':>9} {'peer':>9} {'ours/peer':>9}")
    for element_id, lines, grep, context in CALLS:
        ours_out = cache.retrieve("o/r", 1, element_id, lines, grep, context)
        peer_out = model_retrieve(els[element_id], element_id, lines, grep, context)
        if ours_out != peer_out:
            raise SystemExit(f"{label(element_id, lines, grep)}: the peer's answer differs")
        calls = 20
        ours = best_per_call(lambda: cache.retrieve("o/r", 1, element_id, lines, grep, context),
                             args.runs, calls)
        peer = best_per_call(lambda: model_retrieve(els[element_id], element_id, lines, grep,
                                                    context), args.runs, calls)
        name = label(element_id, lines, grep)
        print(f"{name:<42} {ours * 1000:>7.3f}ms {peer * 1000:>7.3f}ms {ours / peer:>9.2f}")
        common.record(f"retrieve {name}", ours * 1000, peer * 1000, "ms",
                      peer_name="Python model on the parsed element")


if __name__ == "__main__":
    main()
