"""Hostile input per parser family at 1x, 4x and 16x its base size: the time
of each size and its ratio to the 1x time. Linear growth shows as ratios near
4 and 16; a quadratic scan as ratios near 16 and 256. Best of --runs runs."""
import json
import time

from common import arguments, corvane, record

c = corvane()


def inputs(n):
    """(family, call) pairs for base size n (in repetitions)."""
    return [
        ("pattern rewrite [[:a", lambda: c.ripgrep_lines(["x"], "[" + "[:a" * n + "]", 0)),
        ("pattern classes \\W\\S", lambda: c.ripgrep_lines(["é"], "[^\\W\\S]" * n, 0)),
        ("html nesting", lambda: c.html_to_text("<div><p>" * n + "x" + "</p></div>" * n)),
        ("html entities", lambda: c.html_to_text("&#x" * n + "&amp;" * n)),
        ("code fences", lambda: c.collapse_code_blocks("```\n" * n)),
        ("compact_text", lambda: c.compact_text("word " * (20 * n), 10 * n)),
        ("github refs", lambda: c.extract_github_refs("#1 o/r#2 GH-3 " * n, "o/r")),
        ("json fields deep", lambda: c.ripgrep_json_fields(
            "[" * 100 + json.dumps(["x" * 10] * n) + "]" * 100, "x", 1)),
        ("json fields wide keys", lambda: c.ripgrep_json_fields(
            json.dumps({"k" * 50 + str(i): "v" for i in range(n)}), "v", 0)),
        ("compact_discussion", lambda: c.compact_discussion(json.dumps(
            {"title": "t", "body": "```\ncode\n```\n" * n,
             "comments": [{"body": "c " * 50} for _ in range(n // 10)]}), None, 2000)),
    ]


def best(call, runs):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        try:
            call()
        except ValueError:
            pass
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    args = arguments(__doc__, runs=3, extra=lambda p: p.add_argument(
        "--base", type=int, default=2000, help="base size in repetitions (default 2000)"))
    rows = {}
    for scale in (1, 4, 16):
        for name, call in inputs(args.base * scale):
            rows.setdefault(name, []).append(best(call, args.runs))
    print(f"{'family':<24}{'1x ms':>10}{'4x ms':>10}{'16x ms':>10}{'4x/1x':>8}{'16x/1x':>8}")
    for name, (t1, t4, t16) in rows.items():
        r4, r16 = (t4 / t1, t16 / t1) if t1 > 0 else (float("nan"), float("nan"))
        print(f"{name:<24}{t1 * 1e3:>10.2f}{t4 * 1e3:>10.2f}{t16 * 1e3:>10.2f}{r4:>8.1f}{r16:>8.1f}")
        # No peer: the growth from 1x to 16x against linear growth.
        record(f"{name}, 16x/1x", r16, 16.0, "growth", peer_name="linear")


if __name__ == "__main__":
    main()
