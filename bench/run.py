"""Runs every benchmark in this folder (each bench_*.py), one after another,
then prints one table of every benchmark's ratios to its peer.

Each benchmark prints its own figures beside a real peer's on the same input,
with its default arguments (bench/common.py says which tree the large-tree
benchmarks use), and keeps its ratio rows in build/bench/<name>.json. The
table of all of them is written also as build/bench/summary.md and as a bar
chart, build/bench/summary.png (with Debian's python3-matplotlib).

A ratio is ours / peer of a figure where less is better (a time, a growth),
so under 1.0 is ahead of the peer; a row with a target of its own is met at
or under that target, the others at or under 1.0. The summary counts the
rows over their target and lists them apart: those whose peer does less work
than we do (each benchmark says what its peer leaves out), and the others.
Rows over their target do not fail the run; a benchmark that cannot run does.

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


def ratio_text(r):
    if r is None or not math.isfinite(r):
        return "-"
    return f"{r:.2f}" if r < 100 else f"{r:.0f}"


def table_rows(results):
    """(bench, case, ours, peer, unit, ratio, target, status) as text."""
    return [(bench, row["case"], number(row["ours"]), f"{number(row['peer'])} ({row['peer_name']})",
             row["unit"], ratio_text(row["ratio"]),
             f"{row['target']:.2f}" if row["target"] else "1.00",
             status(row)) for bench, rows in results for row in rows]


HEAD = ("bench", "case", "ours", "peer", "unit", "ratio", "target", "status")
RIGHT = {2, 5, 6}


def filled_columns(rows):
    """The indexes of the columns that hold something in at least one row."""
    return [i for i in range(len(HEAD)) if any(r[i] not in ("", "-") for r in rows)]


def table_lines(rows):
    keep = filled_columns(rows)
    widths = {i: max(len(r[i]) for r in [HEAD, *rows]) for i in keep}
    return ["  ".join(r[i].rjust(widths[i]) if i in RIGHT else r[i].ljust(widths[i])
                      for i in keep).rstrip() for r in [HEAD, *rows]]


EXPLANATION = [
    "ratio = ours / peer of a figure where less is better (a time, a memory peak, a growth),",
    "so under 1.00 is ahead of the peer. A row's target is the ratio it should stay at or",
    "under: 1.00 (level with the peer) unless the benchmark sets its own, where the peer does",
    "only part of our work (a read floor, a plain JSON round trip) or a fixed margin is",
    "accepted. Being over a target is not a failure: it marks a figure to look at, often",
    "because the peer does less work (listed below); `make bench` fails only when a benchmark",
    "cannot run.",
]


def summary_lines(results):
    """The table of every row, the counts, what a target is, and the rows
    over their target: first those whose peer does less work (with what it
    leaves out), then those against a peer that does the same work."""
    rows = table_rows(results)
    flat = [(bench, row) for bench, rs in results for row in rs]
    over = [(bench, row) for bench, row in flat if status(row) == "over"]
    less = [(b, r) for b, r in over if r.get("note")]
    same = [(b, r) for b, r in over if not r.get("note")]
    ok = sum(status(row) == "ok" for _, row in flat)
    out = ["### summary: ratio = ours / peer, less is better", *table_lines(rows), ""]
    out.append(f"{len(rows)} row{'' if len(rows) == 1 else 's'}: {ok} at or under their target, "
               f"{len(over)} over"
               + (f", {len(rows) - ok - len(over)} without a ratio" if len(rows) - ok - len(over) else "")
               + ".")
    out += EXPLANATION

    def listed(title, items):
        if not items:
            return []
        lines = ["", f"{title} ({len(items)}):"]
        for bench, row in items:
            target = row["target"] or 1.0
            line = f"  {bench}: {row['case']}: {ratio_text(row['ratio'])} (target {target:.2f})"
            lines.append(line + (f" - {row['note']}" if row.get("note") else ""))
        return lines

    out += listed("Rows over because the peer does less work", less)
    out += listed("Rows over against a peer that does the same work", same)
    return out


def write_markdown(results):
    rows = table_rows(results)
    keep = filled_columns(rows)
    esc = lambda c: c.replace("|", "\\|")  # noqa: E731
    align = ["---", "---", "---:", "---", "---", "---:", "---:", "---"]
    lines = ["# Benchmarks: ratio to peer", "", *EXPLANATION, "",
             "| " + " | ".join(HEAD[i] for i in keep) + " |",
             "|" + "|".join(align[i] for i in keep) + "|"]
    # Cases are patterns and calls: code spans keep their backslashes and stars.
    lines += ["| " + " | ".join(esc(f"`{r[i]}`" if i == 1 else r[i]) for i in keep) + " |"
              for r in rows]
    notes = [(bench, row) for bench, rs in results for row in rs if row.get("note")]
    if notes:
        lines += ["", "Where the peer does less work:", ""]
        lines += [f"- {bench}: `{row['case']}`: {row['note']}" for bench, row in notes]
    SUMMARY_MD.write_text("\n".join(lines) + "\n")


# Colours of the chart's bars and what they mean.
OK_COLOUR, OVER_COLOUR, LESS_COLOUR = "#2a9d5c", "#d1495b", "#e9a23b"
ROWS_PER_COLUMN = 38


def write_chart(results, path=None):
    """Horizontal bars of each ratio, drawn from the 1.0 line on a log axis:
    left of it is ahead of the peer. Own targets are marked. Rows go into
    side-by-side panels so that the picture fits a 1920 x 1080 screen.
    Returns the legend's labels, or None when there is no chart."""
    path = path or SUMMARY_PNG
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        from matplotlib.lines import Line2D
        from matplotlib.patches import Patch
    except ImportError:
        print("no chart: matplotlib is missing (CORVANE_BENCH_DEPS=1 scripts/install-deps)")
        return None
    rows = [(bench, row) for bench, rs in results for row in rs
            if row["ratio"] is not None and math.isfinite(row["ratio"]) and row["ratio"] > 0]
    if not rows:
        return None
    panels = math.ceil(len(rows) / ROWS_PER_COLUMN)
    per = math.ceil(len(rows) / panels)
    dpi = 96
    # At most 1900 x 1060 pixels, whatever the number of rows.
    fig, axes = plt.subplots(1, panels, figsize=(min(6.6 * panels, 19.8), min(0.24 * per + 1.6, 11.0)),
                             dpi=dpi, squeeze=False)
    ratios = [row["ratio"] for _, row in rows]
    own = [row["target"] for _, row in rows if row["target"] not in (None, 1.0)]
    low = min(ratios + own + [1.0]) / 1.6
    high = max(ratios + own + [1.0]) * 2.2

    def colour(row):
        if status(row) == "ok":
            return OK_COLOUR
        return LESS_COLOUR if row.get("note") else OVER_COLOUR

    for k, ax in enumerate(axes[0]):
        part = rows[k * per:(k + 1) * per]
        n = len(part)
        ys = list(range(per))[::-1][:n]
        rs = [row["ratio"] for _, row in part]
        ax.barh(ys, [abs(r - 1.0) for r in rs], left=[min(r, 1.0) for r in rs],
                color=[colour(row) for _, row in part], height=0.7)
        targets = [(y, row["target"]) for y, (_, row) in zip(ys, part)
                   if row["target"] not in (None, 1.0)]
        if targets:
            ax.scatter([t for _, t in targets], [y for y, _ in targets], marker="|", s=120,
                       color="black", zorder=3)
        ax.axvline(1.0, color="black", linewidth=1)
        ax.set_xscale("log")
        ax.set_xlim(low, high)
        for y, r in zip(ys, rs):
            ax.text(max(r, 1.0) * 1.04, y, ratio_text(r), va="center", fontsize=6.5)
        ax.set_yticks(ys)
        ax.set_yticklabels([f"{bench}: {row['case']}"[:48] for bench, row in part], fontsize=6.5)
        ax.set_ylim(-0.7, per - 0.3)
        # A thin line between benchmarks.
        for i in range(1, n):
            if part[i][0] != part[i - 1][0]:
                ax.axhline(ys[i] + 0.5, color="#bbbbbb", linewidth=0.6)
        ax.xaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, _: f"{v:g}"))
        ax.tick_params(axis="x", labelsize=7)
        ax.grid(axis="x", which="both", alpha=0.25)
    legend = [Patch(color=OK_COLOUR, label="at or under its target"),
              Patch(color=OVER_COLOUR, label="over its target"),
              Patch(color=LESS_COLOUR, label="over: the peer does less work"),
              Line2D([], [], color="black", marker="|", linestyle="", markersize=10,
                     label="own target (else 1.0)")]
    fig.legend(handles=legend, loc="upper center", ncol=4, fontsize=8, frameon=False,
               bbox_to_anchor=(0.5, 0.985))
    fig.suptitle("corvane benchmarks: ours / peer (log scale; left of 1.0 is ahead)",
                 fontsize=10, y=0.999)
    fig.tight_layout(rect=(0, 0, 1, 0.95))
    fig.savefig(path, dpi=dpi)
    plt.close(fig)
    return [h.get_label() for h in legend]


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--runs", type=int, help="timed runs, given to each benchmark that has --runs")
    p.add_argument("names", nargs="*", metavar="name-fragment", help="only these benchmarks")
    args = p.parse_args(argv)
    failed = []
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
        if subprocess.call(cmd) != 0:
            failed.append(script.name)
        ran.append((script, path))
    results = [(common.results_path(s).stem, json.loads(p.read_text())) for s, p in ran if p.exists()]
    if results:
        print("\n".join(summary_lines(results)))
        common.RESULTS.mkdir(parents=True, exist_ok=True)
        write_markdown(results)
        print(f"written: {SUMMARY_MD}" + (f", {SUMMARY_PNG}" if write_chart(results) else ""))
    if failed:
        print(f"{len(failed)} benchmark(s) could not run: {', '.join(failed)}; `make bench` fails")
    else:
        print("every benchmark ran; rows over their target do not fail `make bench`")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
