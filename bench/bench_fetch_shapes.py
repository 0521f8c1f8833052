"""Time and peak memory of the single-item fetch at 1x, 4x, 16x and 64x of
answers of one shape, served by the local GitHub stand-in, with the ratio of
each to the 1x run (linear growth: about 4, 16 and 64 for time and for the
memory above the 1x run's).

Shapes that repeat ids, which GitHub never does (n reviews with one id and
n comments of that review; n top-level review comments with one id and n
replies to it; n replies to one comment), and realistic ones (a pull request
with reviews, threaded review comments, files with patches and a thread of
comments; an issue with a long thread and timeline; a Discussion with
replies). Each run is a fresh process, so its peak resident memory (VmHWM)
above the process before the fetch is that one fetch's. Not a test: it
fails only when a run cannot be made.
Usage: bench/bench_fetch_shapes.py [--base N] [--shapes NAME...]
"""
import argparse
import json
import os
import pathlib
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, os.environ.get("CORVANE_BUILD", str(ROOT / "build")))
sys.path.insert(0, str(ROOT / "tests"))

import common  # noqa: E402

SCALES = (1, 4, 16, 64)
PER_PAGE = 100


def body(i):
    return f"Comment {i}: the allocation in the hot loop still shows up, see #12 and o/other#3."


def serve(stand_in, shape, n):
    """Serves item 1 of o/r in `shape` with `n` as its size; returns the
    number of list items served."""
    from github_standin import (Pages, changed_file, comment, cross_referenced, discussion,
                                issue, pull, review, review_comment, timeline_event)
    pr = shape not in ("issue_thread", "discussion")
    if shape == "discussion":
        d = discussion(1, comments=n) | {"body": body(0), "url": "https://github.com/o/r/discussions/1"}
        d["comments"]["nodes"] = [
            {"author": {"login": "ann"}, "authorAssociation": "MEMBER", "createdAt": "2024-01-01",
             "body": body(i), "isAnswer": i == 0,
             "replies": {"nodes": [{"author": {"login": "bob"}, "authorAssociation": "NONE",
                                    "createdAt": "2024-01-02", "body": body(j)}
                                   for j in range(3)]}}
            for i in range(n)]
        stand_in.graphql({"repository": {"discussion": d}})
        return n * 4
    stand_in.on("/repos/o/r/issues/1", issue(1, pr=pr, comments=n, body=body(0)))
    if not pr:
        stand_in.on("/repos/o/r/issues/1/comments",
                    Pages(per_page=PER_PAGE, items=[comment(i, body(i)) for i in range(4 * n)]))
        stand_in.on("/repos/o/r/issues/1/timeline", Pages(per_page=PER_PAGE, items=[
            cross_referenced(100 + i) if i % 2 else timeline_event("labeled") for i in range(n)]))
        return 5 * n
    stand_in.on("/repos/o/r/pulls/1", pull(1) | {"merged": False, "additions": 9, "deletions": 3})
    reviews, comments, files, thread = [], [], [], []
    if shape == "reviews_one_id":
        reviews = [review(5, "COMMENTED", body(i)) for i in range(n)]
        comments = [review_comment(1000 + i, body(i), review_id=5) for i in range(n)]
    elif shape == "comments_one_id":
        reviews = [review(5, "COMMENTED", "")]
        comments = ([review_comment(11, body(i), review_id=5) for i in range(n)] +
                    [review_comment(2000 + i, body(i), reply_to=11) for i in range(n)])
    elif shape == "replies_to_one":
        reviews = [review(5, "COMMENTED", "")]
        comments = [review_comment(11, body(0), review_id=5)] + [
            review_comment(2000 + i, body(i), reply_to=11) for i in range(n)]
    elif shape == "pull_request":
        patch = "\n".join(["@@ -1,40 +1,60 @@"] + [f"+    value_{i} = parse(token_{i})"
                                                   for i in range(60)])
        reviews = [review(i, "APPROVED" if i % 3 == 0 else "COMMENTED", body(i) if i % 2 else "")
                   for i in range(n)]
        comments = [review_comment(1000 + i, body(i), review_id=i % n,
                                   reply_to=(1000 + i - 1) if i % 4 == 3 else None)
                    for i in range(2 * n)]
        files = [changed_file(f"src/module_{i}.py", patch, additions=60, deletions=20)
                 for i in range(n)]
        thread = [comment(i, body(i)) for i in range(2 * n)]
    stand_in.on("/repos/o/r/pulls/1/reviews", Pages(per_page=PER_PAGE, items=reviews))
    stand_in.on("/repos/o/r/pulls/1/comments", Pages(per_page=PER_PAGE, items=comments))
    stand_in.on("/repos/o/r/pulls/1/files", Pages(per_page=PER_PAGE, items=files))
    stand_in.on("/repos/o/r/issues/1/comments", Pages(per_page=PER_PAGE, items=thread))
    return len(reviews) + len(comments) + len(files) + len(thread)


def child(shape, n):
    """One fetch in this process: prints seconds, bytes returned, peak KiB
    above the process before it, and the items served."""
    import _corvane
    from github_standin import StandIn, issue
    stand_in = StandIn()
    try:
        os.environ["CORVANE_GITHUB_API_URL"] = stand_in.url
        os.environ["GITHUB_TOKEN"] = "bench-token"
        stand_in.on("/repos/o/r/issues/2", issue(2))
        _corvane.github_issues(repo="o/r", number=2)  # warm: libcurl, statics
        items = serve(stand_in, shape, n)
        before = common.status_kib("VmRSS")
        t = time.perf_counter()
        text = _corvane.github_issues(repo="o/r", number=1)
        took = time.perf_counter() - t
        peak = common.status_kib("VmHWM") - before
        print(json.dumps({"seconds": took, "bytes": len(text.encode()), "peak_kib": peak,
                          "items": items}))
    finally:
        stand_in.close()


SHAPES = ["reviews_one_id", "comments_one_id", "replies_to_one", "pull_request", "issue_thread",
          "discussion"]


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--base", type=int, default=50, help="n at 1x (default 50)")
    ap.add_argument("--shapes", nargs="*", default=SHAPES, choices=SHAPES)
    ap.add_argument("--child", nargs=2, help=argparse.SUPPRESS)
    args = ap.parse_args(argv)
    if args.child:
        child(args.child[0], int(args.child[1]))
        return 0
    print(f"{'shape':16} {'scale':>5} {'items':>7} {'seconds':>8} {'x time':>7} "
          f"{'peak MiB':>9} {'x peak':>7} {'bytes out':>10}")
    for shape in args.shapes:
        first = None
        for k in SCALES:
            r = subprocess.run([sys.executable, __file__, "--child", shape, str(args.base * k)],
                               capture_output=True, text=True, check=False)
            if r.returncode != 0:
                sys.stderr.write(r.stderr)
                raise SystemExit(f"{shape} at {k}x could not run")
            m = json.loads(r.stdout.strip().splitlines()[-1])
            first = first or m
            t_ratio = m["seconds"] / first["seconds"]
            # A 1x peak below 1 MiB is mostly noise of the allocator: no ratio.
            p_ratio = (f"{m['peak_kib'] / first['peak_kib']:7.1f}" if first["peak_kib"] >= 1024
                       else f"{'-':>7}")
            print(f"{shape:16} {k:>4}x {m['items']:>7} {m['seconds']:8.3f} {t_ratio:7.1f} "
                  f"{m['peak_kib'] / 1024:9.1f} {p_ratio} {m['bytes']:>10}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
