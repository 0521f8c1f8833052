"""The single-item fetch of a pull request against the local GitHub stand-in
with 200 ms added to every answer, and the memory of an element cache that
holds 500 fetched items.

The pull request has 12 comment pages, 4 timeline pages, 2 review pages,
2 review-comment pages and 3 file pages: 23 requests. Printed beside the
wall time of one fetch: the sum of its requests' latencies (one request
after another) and its longest chain of requests that must wait for one
another (the issue, then the comment worker's five head pages through `next`
and its five tail pages in turn: 11 answers), as ratios.
Usage: bench/bench_fetch.py [--delay SECONDS] [--rounds N] [--items N] [--memory-page N]
"""
import argparse
import os
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, os.environ.get("CORVANE_BUILD", str(ROOT / "build")))
sys.path.insert(0, str(ROOT / "tests"))

import _corvane  # noqa: E402
import common  # noqa: E402
from github_standin import (Pages, StandIn, changed_file, comment, cross_referenced,  # noqa: E402
                            issue, pull, review, review_comment, timeline_event)

CHAIN = 1 + 5 + 5


def serve_pull(stand_in, number, per_page=30):
    base = f"/repos/o/r/issues/{number}"
    body = ("We looked at this again and the allocation in the hot loop still shows up. "
            "See #12 and o/other#3.\n") * 6
    stand_in.on(base, issue(number, "Speed up the parser", comments=12 * per_page, pr=True,
                            html_url=f"https://github.com/o/r/pull/{number}"))
    stand_in.on(base + "/comments", Pages(
        per_page=per_page, items=[comment(i, body) for i in range(12 * per_page)]))
    stand_in.on(base + "/timeline", Pages(per_page=per_page, items=[
        cross_referenced(100 + i) if i % 3 == 0 else timeline_event("labeled")
        for i in range(4 * per_page)]))
    pulls = f"/repos/o/r/pulls/{number}"
    stand_in.on(pulls, pull(number) | {"merged": False, "additions": 900, "deletions": 300})
    stand_in.on(pulls + "/reviews", Pages(per_page=per_page, items=[
        review(i, "COMMENTED" if i % 2 else "APPROVED", "Looks fine." * (i % 3))
        for i in range(2 * per_page)]))
    stand_in.on(pulls + "/comments", Pages(per_page=per_page, items=[
        review_comment(1000 + i, "Please rename this.\n" * 4, review_id=i % (2 * per_page),
                       reply_to=(1000 + i - 1) if i % 4 == 3 else None)
        for i in range(2 * per_page)]))
    patch = "\n".join(["@@ -1,40 +1,60 @@"] + [f"+    value_{i} = parse(token_{i})" for i in range(60)])
    stand_in.on(pulls + "/files", Pages(per_page=per_page, items=[
        changed_file(f"src/module_{i}.py", patch, additions=60, deletions=20)
        for i in range(3 * per_page)]))


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--delay", type=float, default=0.200)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--items", type=int, default=500)
    ap.add_argument("--memory-page", type=int, default=5,
                    help="page size of the items the cache holds (12 comment pages of it)")
    args = ap.parse_args(argv)

    stand_in = StandIn()
    try:
        os.environ["CORVANE_GITHUB_API_URL"] = stand_in.url
        os.environ["GITHUB_TOKEN"] = "bench-token"
        serve_pull(stand_in, 1)
        _corvane.github_issues(repo="o/r", number=1)  # warm: connections, statics
        stand_in.set_delay(args.delay)
        walls = []
        for _ in range(args.rounds):
            stand_in.reset()
            t = time.perf_counter()
            text = _corvane.github_issues(repo="o/r", number=1)
            walls.append(time.perf_counter() - t)
            requests = len(stand_in.requests)
        wall = min(walls)
        total = requests * args.delay
        chain = CHAIN * args.delay
        print(f"fetch of one pull request: {requests} requests, {args.delay * 1000:.0f} ms added "
              f"to each answer, {len(text.encode())} bytes returned (best of {args.rounds})")
        print(f"{'':24} {'seconds':>8} {'wall/it':>8}")
        print(f"{'wall time':24} {wall:8.3f}")
        print(f"{'sum of latencies':24} {total:8.3f} {wall / total:8.2f}")
        print(f"{'longest chain (' + str(CHAIN) + ')':24} {chain:8.3f} {wall / chain:8.2f}"
              "   (target: within 1.30)")
        common.record("pull request, wall / sum of latencies", wall, total, "s",
                      peer_name="requests one after another")
        common.record("pull request, wall / longest chain", wall, chain, "s",
                      peer_name=f"longest chain ({CHAIN} answers)", target=1.30)

        # Memory: one cache holding `items` fetched pull requests.
        stand_in.set_delay(0)
        for n in range(2, args.items + 2):
            serve_pull(stand_in, n, per_page=args.memory_page)
        cache = _corvane.ElementCache()
        rss_before = common.status_kib("VmRSS")
        t = time.perf_counter()
        elements = 0
        for n in range(2, args.items + 2):
            cache.fetch_issue("o/r", n)
            elements += len(cache.available("o/r", n))
        took = time.perf_counter() - t
        print(f"cache of {args.items} fetched items ({elements} elements, fetched in {took:.1f} s): "
              f"resident {(common.status_kib('VmRSS') - rss_before) / 1024:.1f} MiB more, "
              f"peak resident {common.status_kib('VmHWM') / 1024:.1f} MiB")
    finally:
        stand_in.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
