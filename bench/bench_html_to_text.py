"""html_to_text throughput on generated HTML pages of 1, 10 and 100 MB.

Prints MB/s per size (equal figures mean linear time) beside the same
pipeline written with Python's `re` (the peer; its output is identical),
as a ratio. Usage: bench/bench_html_to_text.py [SIZE_MB ...] [--no-peer]
"""
import random
import sys
import time

import common

_corvane = common.corvane()
sys.path.insert(0, str(common.ROOT / "tests"))

WORDS = ("agent tree search file read text code html parse token stream block table "
         "value index cache header footer section module caf\u00e9 na\u00efve \u65e5\u672c").split()


def block(rng):
    w = lambda n: " ".join(rng.choice(WORDS) for _ in range(n))  # noqa: E731
    return (
        f"<section id=\"s{rng.randrange(10**6)}\">\n"
        f"<h2 class=\"title\">{w(4)} &amp; {w(2)}</h2>\n"
        f"<p>{w(30)} <b>{w(3)}</b> <a href=\"/x/{rng.randrange(999)}\">{w(2)}</a> "
        f"&lt;tag&gt; &mdash; &#8212; &#x2014; &nbsp; {w(20)}</p>\n"
        f"<ul>\n<li>{w(6)}</li>\n<li><strong>{w(2)}</strong> {w(5)}</li>\n</ul>\n"
        f"<table><tr><th>{w(1)}</th><th>{w(1)}</th></tr>"
        f"<tr><td>{w(2)}</td><td>{rng.randrange(10**6)}</td></tr></table>\n"
        f"<img src=\"i.png\" alt=\"{w(2)}\"><br/>\n"
        f"<!-- {w(5)} -->\n<script>var x = {rng.randrange(99)};</script>\n"
        f"<div class=\"note\">\n\n\n   {w(12)}   \t </div>\n</section>\n"
    )


def page(size):
    rng = random.Random(size)
    parts = ["<!DOCTYPE html><html><head><title>bench</title>"
             "<style>body { margin: 0 }</style></head><body>\n"]
    n = len(parts[0])
    while n < size:
        b = block(rng)
        parts.append(b)
        n += len(b.encode())
    parts.append("</body></html>\n")
    return "".join(parts)


def timed(f, arg, repeat):
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        out = f(arg)
        best = min(best, time.perf_counter() - t)
    return best, out


def main():
    args = common.arguments(__doc__, sizes=[1, 10, 100], extra=lambda p: p.add_argument(
        "--no-peer", action="store_true", help="time corvane alone"))
    sizes, peer = args.sizes, not args.no_peer
    if peer:
        from test_html import reference
    print(f"{'size':>7}  {'corvane':>12}  {'python re':>12}  ratio")
    for mb in sizes:
        doc = page(mb * 1_000_000)
        real_mb = len(doc.encode()) / 1e6
        repeat = 5 if mb <= 10 else 2
        ours, out = timed(_corvane.html_to_text, doc, repeat)
        line = f"{mb:>5}MB  {real_mb / ours:>8.1f}MB/s"
        if peer and mb <= 10:
            theirs, ref = timed(reference, doc, 1)
            assert ref == out, "outputs differ"
            line += f"  {real_mb / theirs:>8.1f}MB/s  {theirs / ours:>5.1f}x"
            common.record(f"{mb} MB page", ours * 1000, theirs * 1000, "ms",
                          peer_name="python re")
        print(line, flush=True)


if __name__ == "__main__":
    main()
