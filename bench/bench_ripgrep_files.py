"""Code search benchmark: ripgrep_files (called from Python) beside rg.

Searches a large real tree (by default Debian's kernel source, see
bench/common.py) for a literal,
a literal that matches nothing, a case-insensitive literal, an alternation,
a class pattern and a context search, in content and files_with_matches
mode. rg gets the same file set (hidden files, the default skip set as
`-g '!NAME/'` globs) and its output is read whole through a pipe, as ours is
returned whole. Prints the best of several warm runs for each side, the
ratio (ours / rg), the peak resident memory of each process, and whether
both found the same number of matching files. Our peak counts the pages of
the files we map (those of 256 KiB and more) while they are searched; rg
reads through a small buffer instead.

Usage: python3 bench/bench_ripgrep_files.py [TREE] [--runs N]
"""
import json
import os
import shutil
import subprocess
import sys
import time

import common
from common import BUILD

# (label, pattern, our keyword arguments, rg flags)
CASES = [
    ("literal", "EXPORT_SYMBOL", {}, []),
    ("no-match literal", "zqxwvy_never_there", {}, []),
    ("case-insensitive", "export_symbol", {"case_insensitive": True}, ["-i"]),
    ("alternation", "spin_lock|mutex_lock", {}, []),
    ("class", r"\w+_lock\(", {}, []),
    ("context 2", "EXPORT_SYMBOL_GPL", {"context": 2}, ["-C", "2"]),
]
MODES = [("content", ["-n", "--no-heading"]), ("files_with_matches", ["-l"])]

# Runs in a fresh interpreter: times one case and reports the peak memory.
CHILD = r"""
import json, sys, time
sys.path.insert(0, sys.argv[1])
import _corvane
tree, pattern, kw, runs = sys.argv[2], sys.argv[3], json.loads(sys.argv[4]), int(sys.argv[5])
best, out = float("inf"), ""
for _ in range(runs):
    t0 = time.perf_counter()
    out = _corvane.ripgrep_files([tree], pattern, **kw)
    best = min(best, time.perf_counter() - t0)
peak = 0
with open("/proc/self/status") as f:
    for line in f:
        if line.startswith("VmHWM:"):
            peak = int(line.split()[1])
files = out.count("\n") + 1 if kw.get("output_mode") == "files_with_matches" and not out.startswith("No ") else None
print(json.dumps({"best": best, "peak_kib": peak, "files": files}))
"""


def run_rg(cmd, cwd):
    """Wall time and peak RSS (KiB) of one rg run, its output read whole."""
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    wall = time.perf_counter() - t0
    return wall, usage.ru_maxrss, out


def main():
    args = common.arguments(__doc__, tree=True, runs=5)
    runs, tree = args.runs, args.tree
    if tree is None:
        return 0
    if not (BUILD / "_corvane.abi3.so").exists() or not shutil.which("rg"):
        print("skipped: the built module or rg is missing (run `make build`)")
        return 0
    skip = common.skip_globs()
    print(f"tree {tree}, best of {runs} warm runs; ratio = ours / rg")
    print(f"{'case':18} {'mode':19} {'ours ms':>8} {'rg ms':>8} {'ratio':>6} "
          f"{'ours MB':>8} {'rg MB':>6}  files")
    worst = 0.0
    for label, pattern, kw, flags in CASES:
        for mode, mode_flags in MODES:
            rg = ["rg", "--hidden", "--no-config", *skip, *flags, *mode_flags, "-e", pattern, "."]
            run_rg(rg, tree)  # warm
            rg_best, rg_peak, rg_out = float("inf"), 0, b""
            for _ in range(runs):
                wall, peak, rg_out = run_rg(rg, tree)
                rg_best = min(rg_best, wall)
                rg_peak = max(rg_peak, peak)
            ours_kw = dict(kw, output_mode=mode)
            res = json.loads(subprocess.run(
                [sys.executable, "-c", CHILD, str(BUILD), str(tree), pattern, json.dumps(ours_kw),
                 str(runs + 1)], capture_output=True, text=True, check=True).stdout)
            ratio = res["best"] / rg_best
            worst = max(worst, ratio)
            files = ""
            if mode == "files_with_matches":
                rg_files = len(rg_out.splitlines())
                files = f"{res['files'] or 0} vs {rg_files}" + ("" if res["files"] in (rg_files, None) and (res["files"] or 0) == rg_files else "  DIFFER")
            print(f"{label:18} {mode:19} {res['best'] * 1000:8.1f} {rg_best * 1000:8.1f} "
                  f"{ratio:6.2f} {res['peak_kib'] / 1024:8.1f} {rg_peak / 1024:6.1f}  {files}")
    print(f"worst ratio {worst:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
