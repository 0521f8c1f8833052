"""What the benchmarks share: the built module, the large tree that the walk
and search benchmarks run on, the directories a walk skips by default, and
one reader of the command line, and the record of each benchmark's ratios
that bench/run.py gathers into one summary.

The large tree is the one given on the command line, else $CORVANE_BENCH_TREE,
else the kernel source of Debian's linux-source-6.1 package, unpacked once
into the build directory. Each is prepared by setup_linux_tree.sh (a git
repository, so its .gitignore files apply) before it is used.
"""
import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
BUILD = pathlib.Path(os.environ.get("CORVANE_BUILD", ROOT / "build")).resolve()
KERNEL_SOURCE = pathlib.Path("/usr/src/linux-source-6.1.tar.xz")  # Debian's linux-source-6.1
KERNEL_TREE = BUILD / "bench-tree" / "linux-source-6.1"
RESULTS = BUILD / "bench"  # <name>.json per benchmark, and the summary of them all

# The directories the walks skip by default (the module's default skip set),
# given to peers as `-g '!NAME/'` globs.
SKIP_DIRS = [".git", "node_modules", "__pycache__", ".tox", ".mypy_cache", ".pytest_cache",
             "dist", "build", ".eggs", "venv", ".venv", "target", ".cargo", ".ruff_cache"]


def skip_globs():
    """SKIP_DIRS as ripgrep arguments."""
    return [a for n in SKIP_DIRS for a in ("-g", f"!{n}/")]


def corvane():
    """The module from the build directory."""
    sys.path.insert(0, str(BUILD))
    import _corvane
    return _corvane


def arguments(doc, *, tree=False, runs=None, size=None, sizes=None, extra=None):
    """The command line of one benchmark, read by argparse: an optional TREE
    (prepared, or None with a note printed when there is none), --runs N,
    one SIZE_MB or several. `extra` adds arguments of the benchmark's own."""
    p = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    if tree:
        p.add_argument("tree", nargs="?", type=pathlib.Path,
                       help="tree to run on (default: $CORVANE_BENCH_TREE, else the kernel "
                            f"source unpacked into {KERNEL_TREE.parent})")
    if runs is not None:
        p.add_argument("--runs", type=int, default=runs, help=f"timed runs (default {runs})")
    if size is not None:
        p.add_argument("size", nargs="?", type=float, default=size, metavar="SIZE_MB",
                       help=f"input size in MB (default {size:g})")
    if sizes is not None:
        p.add_argument("sizes", nargs="*", type=int, default=sizes, metavar="SIZE_MB",
                       help=f"input sizes in MB (default {' '.join(map(str, sizes))})")
    if extra:
        extra(p)
    args = p.parse_args()
    if tree:
        args.tree = bench_tree(args.tree)
    return args


def bench_tree(given=None):
    """The prepared large tree, or None (with the reason printed)."""
    if given is None and os.environ.get("CORVANE_BENCH_TREE"):
        given = pathlib.Path(os.environ["CORVANE_BENCH_TREE"])
    if given is not None:
        if not given.is_dir():
            print(f"skipped: no tree at {given}")
            return None
        tree = given
    else:
        tree = KERNEL_TREE
        if not tree.is_dir() and not unpack_kernel_source():
            return None
    subprocess.run([str(HERE / "setup_linux_tree.sh"), str(tree)], check=True,
                   stdout=subprocess.DEVNULL)
    return tree


def unpack_kernel_source():
    if not KERNEL_SOURCE.exists():
        print(f"skipped: {KERNEL_SOURCE} is missing (install linux-source-6.1, or set "
              "CORVANE_BENCH_TREE)")
        return False
    parent = KERNEL_TREE.parent
    partial = parent / "unpacking"
    shutil.rmtree(partial, ignore_errors=True)
    partial.mkdir(parents=True)
    print(f"unpacking {KERNEL_SOURCE} into {parent} (once)", flush=True)
    subprocess.run(["tar", "-xJf", str(KERNEL_SOURCE), "-C", str(partial)], check=True)
    (partial / KERNEL_TREE.name).rename(KERNEL_TREE)
    partial.rmdir()
    return True


_ROWS = []


def status_kib(field):
    """A figure of this process in KiB from /proc/self/status (VmRSS, VmHWM); 0 when absent."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def results_path(script):
    """Where the benchmark in `script` (bench/bench_NAME.py) keeps its rows."""
    return RESULTS / (pathlib.Path(script).stem.removeprefix("bench_") + ".json")


def record(case, ours, peer, unit, *, peer_name, ratio=None, target=None, less_work=None):
    """Adds one row to this benchmark's results file (rewritten whole each
    time, so a benchmark stopped half-way keeps the rows it has). `ours` and
    `peer` are figures in `unit` where less is better (a time, a growth),
    `ratio` is ours / peer unless given, and `target` the ratio the row should
    be at or under (None: 1.0, level with the peer). `less_work` says, when
    the peer does less than we do on this row, what it leaves out (the summary
    gives it for a row over its target)."""
    if ratio is None:
        ratio = ours / peer if peer > 0 else float("nan")
    row = {"case": case, "ours": ours, "peer": peer, "ratio": ratio, "unit": unit,
           "peer_name": peer_name, "target": target}
    if less_work:
        row["note"] = less_work
    _ROWS.append(row)
    RESULTS.mkdir(parents=True, exist_ok=True)
    path = results_path(sys.argv[0])
    partial = path.with_suffix(".json.partial")
    partial.write_text(json.dumps(_ROWS, indent=1) + "\n")
    partial.replace(path)
