"""git_api and github_issues listing against the local GitHub stand-in with
50 ms added to every answer.

Prints, per operation, the mean time per call beyond the injected latency
(the module's own overhead: request building, TLS-free HTTP/1.1 exchange,
JSON parsing and text rendering) and the connections opened, beside the same
requests made with Python's http.client on one kept-alive connection (the
peer, which only fetches and parses), as a ratio.
Usage: bench/bench_github.py [--calls N] [--delay SECONDS]
"""
import argparse
import http.client
import json
import os
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, os.environ.get("CORVANE_BUILD", str(ROOT / "build")))
sys.path.insert(0, str(ROOT / "tests"))

import _corvane  # noqa: E402
import common  # noqa: E402
from github_standin import StandIn, issue, pull  # noqa: E402


def timed(fn, calls):
    t = time.perf_counter()
    for _ in range(calls):
        fn()
    return (time.perf_counter() - t) / calls


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--calls", type=int, default=40)
    ap.add_argument("--delay", type=float, default=0.050)
    args = ap.parse_args(argv)

    stand_in = StandIn()
    try:
        os.environ["CORVANE_GITHUB_API_URL"] = stand_in.url
        os.environ.pop("GITHUB_TOKEN", None)
        os.environ.pop("GH_TOKEN", None)
        items = [issue(i, f"Issue number {i}", labels=("bug", "ui"), comments=i % 3,
                       pr=i % 4 == 0) for i in range(1, 101)]
        stand_in.on("/repos/o/r/issues", items)
        stand_in.on("/repos/o/r/pulls/1", pull(1, "A change"))
        stand_in.set_delay(args.delay)
        port = int(stand_in.url.rsplit(":", 1)[1])
        peer = http.client.HTTPConnection("127.0.0.1", port)

        def peer_get(target):
            peer.request("GET", target, headers={"Accept": "application/vnd.github+json",
                                                 "User-Agent": "corvane"})
            return json.loads(peer.getresponse().read())

        cases = [
            ("git_api pulls/1",
             lambda: _corvane.git_api("o/r", "pulls/1"),
             lambda: json.dumps(peer_get("/repos/o/r/pulls/1"), indent=2, sort_keys=True)),
            ("github_issues 100 items",
             lambda: _corvane.github_issues(repo="o/r", limit=100),
             lambda: peer_get("/repos/o/r/issues?state=open&sort=created&direction=desc"
                              "&per_page=100")),
        ]
        print(f"{'operation':26} {'ours ms':>8} {'peer ms':>8} {'ratio':>6} {'new conns':>9}"
              f"   (beyond {args.delay * 1000:.0f} ms per answer, {args.calls} calls)")
        for name, ours, theirs in cases:
            ours()
            theirs()  # warm: connections open, pages faulted in
            stand_in.reset()
            t_ours = timed(ours, args.calls) - args.delay
            conns = stand_in.connections
            t_peer = timed(theirs, args.calls) - args.delay
            ratio = t_ours / t_peer if t_peer > 0 else float("nan")
            print(f"{name:26} {t_ours * 1000:8.2f} {t_peer * 1000:8.2f} {ratio:6.2f} {conns:9d}")
            common.record(name, t_ours * 1000, t_peer * 1000, "ms", peer_name="http.client",
                          ratio=ratio, less_work="http.client only fetches and parses the JSON; "
                                                 "ours also renders the text for the agent")
        peer.close()
    finally:
        stand_in.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
