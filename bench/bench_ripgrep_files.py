"""Code search benchmark: ripgrep_files (called from Python) beside rg.

Searches a large real tree (by default Debian's kernel source, see
bench/common.py) for every pattern class of the table below, in content,
count and files_with_matches mode. rg gets the same file set (hidden files,
the default skip set as `-g '!NAME/'` globs) and its output is read whole
through a pipe, as ours is returned whole. Each run of ours is a fresh
interpreter that makes the call twice and keeps the faster; rounds of rg and
ours alternate, and each side keeps its best round. With --baseline DIR a
second build of the module (DIR/_corvane.abi3.so, e.g. a copy of an older
one) takes its turn in every round too, so before and after are measured
under the same load.

The read floor is the time 12 threads take to do nothing but read() every
file of the same set (bench/read_floor.cc); count and files_with_matches
are also given as ratios to it.

Printed per case and mode: best wall times, ratio ours / rg, peak resident
memory of each process (ours includes the interpreter, whose own size is
printed once), the size of the returned text, and whether both found the
same files (files modes) or the same total (count mode). Then one table of
ratios per pattern and mode.

With --prefilter off our side searches with RE2 alone (the baseline gets
the same setting); the engine used is printed.

Usage: python3 bench/bench_ripgrep_files.py [TREE] [--runs N] [--baseline DIR]
                                            [--module DIR] [--only TEXT] [--prefilter on|off]
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import common
from common import BUILD

# (label, pattern, our keyword arguments, rg flags)
CASES = [
    ("EXPORT_SYMBOL_GPL", "EXPORT_SYMBOL_GPL", {}, []),
    ("no-match literal", "zqxwvy_never_there", {}, []),
    ("kmalloc|kzalloc|kcalloc", "kmalloc|kzalloc|kcalloc", {}, []),
    (r"\w+_lock\(", r"\w+_lock\(", {}, []),
    ("(?i)mutex_lock", "(?i)mutex_lock", {}, []),
    ("[a-z]+_[a-z]+_[a-z]+\\(", r"[a-z]+_[a-z]+_[a-z]+\(", {}, []),
    (r"(?i)\w+lock", r"(?i)\w+lock", {}, []),
    (r"struct \w+ \{", r"struct \w+ \{", {}, []),
    (r"\p{Greek}", r"\p{Greek}", {}, []),
    ("-C 2 spin_lock_irqsave", "spin_lock_irqsave", {"context": 2}, ["-C", "2"]),
]
MODES = [("content", ["-n", "--no-heading"]), ("count", ["-c"]), ("files_with_matches", ["-l"])]
SHORT = {"content": "content", "count": "count", "files_with_matches": "files"}
FLOOR = BUILD / "bench" / "read_floor"

# Runs in a fresh interpreter: makes the call twice (the first also warms
# the allocator and the threads), reports the faster, the peak memory, the
# interpreter's own size before the call, and a summary of the result.
CHILD = r"""
import json, sys, time
sys.path.insert(0, sys.argv[1])
import _corvane
def status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1])
    return 0
base = status("VmRSS:")
tree, pattern, kw = sys.argv[2], sys.argv[3], json.loads(sys.argv[4])
best, out = float("inf"), ""
for _ in range(2):
    out = None
    t0 = time.perf_counter()
    out = _corvane.ripgrep_files([tree], pattern, **kw)
    best = min(best, time.perf_counter() - t0)
mode = kw.get("output_mode")
files = total = None
if mode == "content":
    total = int(out.split(" ", 2)[1]) if out.startswith("Found ") else 0
elif mode in ("files_with_matches", "count") and not out.startswith("No "):
    lines = out.split("\n")
    files = len(lines)
    if mode == "count":
        total = sum(int(l.rsplit(":", 1)[1]) for l in lines)
elif mode in ("files_with_matches", "count"):
    files, total = 0, 0
print(json.dumps({"best": best, "peak_kib": status("VmHWM:"), "base_kib": base,
                  "files": files, "total": total, "bytes": len(out.encode())}))
"""


def run_rg(cmd, cwd):
    """Wall time of one rg run, its output read whole, and the output."""
    t0 = time.perf_counter()
    out = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return time.perf_counter() - t0, out


def rg_peak_kib(cmd, cwd):
    """Peak RSS (KiB) of one rg run. Measured through /usr/bin/time: a
    process started straight from this interpreter would be charged the
    interpreter's own peak, which exec carries over."""
    if not os.path.exists("/usr/bin/time"):
        return 0
    with tempfile.NamedTemporaryFile(mode="r", prefix="corvane-rss-") as f:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", f.name, *cmd], cwd=cwd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return int(f.read().split()[-1])


def run_ours(module_dir, tree, pattern, kw):
    return json.loads(subprocess.run(
        [sys.executable, "-c", CHILD, str(module_dir), str(tree), pattern, json.dumps(kw)],
        capture_output=True, text=True, check=True).stdout)


def engine(module_dir, prefilter):
    """Which engine our side searches with: RE2 alone, or with the prefilter
    when the module links Hyperscan and it is not switched off."""
    linked = b"libhs" in subprocess.run(["ldd", str(pathlib.Path(module_dir) / "_corvane.abi3.so")],
                                        capture_output=True).stdout
    return "RE2 with the Hyperscan prefilter" if linked and prefilter == "on" else "RE2 alone"


def read_floor(tree, skip, runs):
    """Best wall time (s) of 12 threads reading every file rg would search."""
    if not FLOOR.exists():
        return None
    files = subprocess.run(["rg", "--files", "--hidden", "--no-config", *skip, "."], cwd=tree,
                           capture_output=True, check=True).stdout
    with tempfile.NamedTemporaryFile(prefix="corvane-floor-") as f:
        f.write(files)
        f.flush()
        out = subprocess.run([str(FLOOR), f.name, "--threads", "12", "--runs", str(runs + 1)],
                             cwd=tree, capture_output=True, text=True, check=True).stdout.split()
    return float(out[5]) / 1000


def check_summary(mode, out):
    """(files, total) of rg's output in the count and files modes; content
    rows are checked against rg's count output (see check)."""
    lines = out.splitlines()
    if mode == "count":
        return len(lines), sum(int(l.rsplit(b":", 1)[1]) for l in lines)
    return len(lines), None


def check(mode, res, summary):
    """"same" when ours found what rg found: the same number of files (and
    total) in the files modes, the same total of matching lines in content
    mode, where `summary` is that of rg's count output."""
    files, total = summary
    if mode == "content":
        same = res["total"] == total
        return "same" if same else f"DIFFER ({res['total']} vs {total} matching lines)"
    same = res["files"] == files and (mode != "count" or res["total"] == total)
    return "same" if same else f"DIFFER ({res['files']}/{res['total']} vs {files}/{total})"


def main():
    def extra(p):
        p.add_argument("--baseline", help="directory holding another _corvane.abi3.so to time "
                                          "in the same rounds")
        p.add_argument("--module", help="directory holding the _corvane.abi3.so to time as ours "
                                        "(default: the build directory)")
        p.add_argument("--only", help="only the cases whose label contains this text")
        p.add_argument("--prefilter", choices=["on", "off"], default="on",
                       help="whether our side may use the Hyperscan prefilter (CORVANE_PREFILTER)")
    args = common.arguments(__doc__, tree=True, runs=5, extra=extra)
    runs, tree = args.runs, args.tree
    if tree is None:
        return 0
    if not (BUILD / "_corvane.abi3.so").exists() or not shutil.which("rg"):
        print("skipped: the built module or rg is missing (run `make build`)")
        return 0
    skip = common.skip_globs()
    os.environ["CORVANE_PREFILTER"] = args.prefilter
    sides = [("ours", args.module or BUILD)]
    if args.baseline:
        sides.append(("base", args.baseline))
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print(f"tree {tree}, best of {runs} alternating rounds; ratio = ours / rg; "
          f"load average {load}, {os.cpu_count()} cpus")
    print(f"engine: {engine(sides[0][1], args.prefilter)}")
    floor = read_floor(tree, skip, runs)
    if floor is not None:
        print(f"read floor (12 threads reading every file): {floor * 1000:.1f} ms")
    head = f"{'case':24} {'mode':8} {'rg ms':>7} {'ours ms':>8} {'ratio':>6}"
    if args.baseline:
        head += f" {'base ms':>8} {'b.ratio':>7}"
    head += f" {'rg MB':>6} {'ours MB':>8}"
    if args.baseline:
        head += f" {'base MB':>8}"
    print(head + f" {'out MB':>7}  same")
    table = {}
    interp = 0
    for label, pattern, kw, flags in CASES:
        if args.only and args.only not in label:
            continue
        for mode, mode_flags in MODES:
            rg = ["rg", "--hidden", "--no-config", *skip, *flags, *mode_flags, "-e", pattern, "."]
            ours_kw = dict(kw, output_mode=mode)
            rg_out = run_rg(rg, tree)[1]  # warm
            if mode == "content":  # the total of matching lines, context aside
                count = ["rg", "--hidden", "--no-config", *skip, *flags, "-c", "-e", pattern, "."]
                rg_out = run_rg(count, tree)[1]
            summary = check_summary("count" if mode == "content" else mode, rg_out)
            del rg_out
            rg_peak = rg_peak_kib(rg, tree)
            rg_best = float("inf")
            best = {name: (float("inf"), 0, None) for name, _ in sides}
            for _ in range(runs):
                rg_best = min(rg_best, run_rg(rg, tree)[0])
                for name, module_dir in sides:
                    res = run_ours(module_dir, tree, pattern, ours_kw)
                    t, p, _ = best[name]
                    best[name] = (min(t, res["best"]), max(p, res["peak_kib"]), res)
                    if name == "ours":
                        interp = res["base_kib"]
            t, p, res = best["ours"]
            row = table.setdefault(label, {})
            row[mode] = (t / rg_best, t / floor if floor else None,
                         best["base"][0] / rg_best if args.baseline else None)
            line = f"{label:24} {SHORT[mode]:8} {rg_best * 1000:7.1f} {t * 1000:8.1f} {t / rg_best:6.2f}"
            if args.baseline:
                bt = best["base"][0]
                line += f" {bt * 1000:8.1f} {bt / rg_best:7.2f}"
            line += f" {rg_peak / 1024:6.1f} {p / 1024:8.1f}"
            if args.baseline:
                line += f" {best['base'][1] / 1024:8.1f}"
            line += f" {res['bytes'] / 1e6:7.1f}  {check(mode, res, summary)}"
            print(line, flush=True)
            common.record(f"{label} ({SHORT[mode]})", t * 1000, rg_best * 1000, "ms",
                          peer_name="rg", target=1.0,
                          less_work="rg writes its lines as bytes to a pipe; ours also builds them "
                                    "into one Python str" if mode == "content" else None)
            if mode == "files_with_matches" and rg_peak:
                common.record(f"{label} (files) peak memory", p / 1024, rg_peak / 1024, "MB",
                              peer_name="rg", target=2.0)
            if floor and mode != "content":
                common.record(f"{label} ({SHORT[mode]}) / read floor", t * 1000, floor * 1000,
                              "ms", peer_name="read floor", target=1.2,
                              less_work="the floor only reads the files: no walk, no search")
    print(f"(our peak includes the interpreter with the module imported: {interp / 1024:.1f} MB)")
    print()
    print("ratio to rg" + (" (baseline in brackets)" if args.baseline else "") +
          "; count and files also as ratio to the read floor")
    print(f"{'case':24} {'content':>14} {'count':>14} {'files':>14} {'count/floor':>12} "
          f"{'files/floor':>12}")
    worst = 0.0
    for label, row in table.items():
        cells = []
        for mode, _ in MODES:
            r, _, b = row[mode]
            worst = max(worst, r)
            cells.append(f"{r:.2f}" + (f" [{b:.2f}]" if b is not None else ""))
        fl = [f"{row[m][1]:.2f}" if row[m][1] is not None else "-" for m in ("count", "files_with_matches")]
        print(f"{label:24} {cells[0]:>14} {cells[1]:>14} {cells[2]:>14} {fl[0]:>12} {fl[1]:>12}")
    print(f"worst ratio to rg {worst:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
