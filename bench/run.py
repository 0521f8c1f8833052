"""Runs every benchmark in this folder (each bench_*.py), one after another,
then prints one table of every benchmark's ratios to its peer.

Each benchmark prints its own figures beside a real peer's on the same input,
with its default arguments (bench/common.py says which tree the large-tree
benchmarks use), and keeps its ratio rows in build/bench/<name>.json. The
table of all of them is written also as build/bench/summary.md and as a bar
chart, build/bench/summary.png (with Debian's python3-matplotlib).

A ratio is ours / peer of a figure where less is better (a time, a growth),
so under 1.0 is ahead of the peer; a row with a target of its own is met at
or under that target, the others at or under 1.0.

Usage: python3 bench/run.py [--runs N] [name-fragment ...]
"""
import argparse
import json
import math
import pathlib
import subprocess
import sys

import common

HERE = pathlib.Path(__file__).resolve().parent
SUMMARY_MD = common.RESULTS / "summary.md"
SUMMARY_PNG = common.RESULTS / "summary.png"


def takes_runs(script):
    """Whether the benchmark has a --runs option."""
    out = subprocess.run([sys.executable, str(script), "--help"], capture_output=True, text=True)
    return "--runs" in out.stdout


def number(x):
    if x is None or not math.isfinite(x):
        return "-"
    return f"{x:.1f}" if abs(x) >= 10 else f"{x:.3g}"


def status(row):
    r = row["ratio"]
    if r is None or not math.isfinite(r):
        return "-"
    return "ok" if r <= (row["target"] or 1.0) else "over"


def table_rows(results):
    """(bench, case, ours, peer, unit, ratio, target, status) as text."""
    return [(bench, row["case"], number(row["ours"]), f"{number(row['peer'])} ({row['peer_name']})",
             row["unit"], f"{row['ratio']:.2f}" if row["ratio"] is not None else "-",
             f"{row['target']:.2f}" if row["target"] else "1.00",
             status(row)) for bench, rows in results for row in rows]


HEAD = ("bench", "case", "ours", "peer", "unit", "ratio", "target", "")


def print_table(rows):
    widths = [max(len(r[i]) for r in [HEAD, *rows]) for i in range(len(HEAD))]
    right = {2, 5, 6}
    for r in [HEAD, *rows]:
        print("  ".join(c.rjust(w) if i in right else c.ljust(w)
                        for i, (c, w) in enumerate(zip(r, widths))).rstrip())


def write_markdown(rows):
    esc = lambda c: c.replace("|", "\\|")  # noqa: E731
    lines = ["# Benchmarks: ratio to peer", "",
             "ratio = ours / peer, less is better; a row is ok at or under its target.", "",
             "| " + " | ".join(HEAD[:-1]) + " | status |",
             "|" + "|".join(["---", "---", "---:", "---", "---", "---:", "---:", "---"]) + "|"]
    # Cases are patterns and calls: code spans keep their backslashes and stars.
    lines += ["| " + " | ".join(esc(f"`{c}`" if i == 1 else c) for i, c in enumerate(r)) + " |"
              for r in rows]
    SUMMARY_MD.write_text("\n".join(lines) + "\n")


def write_chart(results):
    """Horizontal bars of each ratio, drawn from the 1.0 line on a log axis:
    left of it is ahead of the peer. Own targets are marked."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("no chart: matplotlib is missing (CORVANE_BENCH_DEPS=1 scripts/install-deps)")
        return False
    rows = [(bench, row) for bench, rs in results for row in rs
            if row["ratio"] is not None and math.isfinite(row["ratio"]) and row["ratio"] > 0]
    if not rows:
        return False
    n = len(rows)
    fig, ax = plt.subplots(figsize=(11, 0.24 * n + 1.4))
    ys = list(range(n))[::-1]
    ratios = [row["ratio"] for _, row in rows]
    colours = ["#2a9d5c" if status(row) == "ok" else "#d1495b" for _, row in rows]
    ax.barh(ys, [abs(r - 1.0) for r in ratios], left=[min(r, 1.0) for r in ratios],
            color=colours, height=0.7)
    targets = [(y, row["target"]) for y, (_, row) in zip(ys, rows) if row["target"] not in (None, 1.0)]
    if targets:
        ax.scatter([t for _, t in targets], [y for y, _ in targets], marker="|", s=120,
                   color="black", zorder=3, label="own target")
        ax.legend(loc="lower right", fontsize=8)
    ax.axvline(1.0, color="black", linewidth=1)
    ax.set_xscale("log")
    low = min(ratios + [t for _, t in targets] + [1.0])
    high = max(ratios + [t for _, t in targets] + [1.0])
    ax.set_xlim(low / 1.6, high * 2.2)
    for y, r in zip(ys, ratios):
        ax.text(max(r, 1.0) * 1.04, y, f"{r:.2f}", va="center", fontsize=7)
    ax.set_yticks(ys)
    ax.set_yticklabels([f"{bench}: {row['case']}" for bench, row in rows], fontsize=7)
    ax.set_ylim(-0.7, n - 0.3)
    # A thin line between benchmarks.
    for i in range(1, n):
        if rows[i][0] != rows[i - 1][0]:
            ax.axhline(ys[i] + 0.5, color="#bbbbbb", linewidth=0.6)
    ax.xaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, _: f"{v:g}"))
    ax.set_xlabel("ours / peer (log scale; left of 1.0 is ahead)")
    ax.set_title("corvane benchmarks: ratio to peer")
    ax.grid(axis="x", which="both", alpha=0.25)
    fig.tight_layout()
    fig.savefig(SUMMARY_PNG, dpi=110)
    plt.close(fig)
    return True


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--runs", type=int, help="timed runs, given to each benchmark that has --runs")
    p.add_argument("names", nargs="*", metavar="name-fragment", help="only these benchmarks")
    args = p.parse_args(argv)
    failed = 0
    ran = []
    for script in sorted(HERE.glob("bench_*.py")):
        if args.names and not any(a in script.name for a in args.names):
            continue
        print(f"### {script.name}", flush=True)
        path = common.results_path(script)
        path.unlink(missing_ok=True)
        cmd = [sys.executable, str(script)]
        if args.runs is not None and takes_runs(script):
            cmd += ["--runs", str(args.runs)]
        failed += subprocess.call(cmd) != 0
        ran.append((script, path))
    results = [(common.results_path(s).stem, json.loads(p.read_text())) for s, p in ran if p.exists()]
    if results:
        rows = table_rows(results)
        print("### summary: ratio = ours / peer, less is better")
        print_table(rows)
        over = sum(r[-1] == "over" for r in rows)
        print(f"{len(rows)} rows, {over} over their target")
        common.RESULTS.mkdir(parents=True, exist_ok=True)
        write_markdown(rows)
        print(f"written: {SUMMARY_MD}" + (f", {SUMMARY_PNG}" if write_chart(results) else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
