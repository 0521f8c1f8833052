"""list_dir of a large tree at depth 3 beside `tree -L 3` on the same tree.

Usage: python3 bench/bench_list_dir.py [TREE]   (default: Debian's kernel source,
see bench/common.py). Prints the median wall time of each and their ratio. list_dir reads one level more than it shows (for the
summaries of the last level) and applies the ignore files; `tree` is also run
with --gitignore for a like-for-like reading of .gitignore files.
"""
import shutil
import statistics
import subprocess
import sys
import time

import common

_corvane = common.corvane()

RUNS = 15


def median_seconds(fn, runs=RUNS):
    fn()  # warm the page cache and lazily built statics
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def main():
    tree_dir = common.arguments(__doc__, tree=True).tree
    if tree_dir is None:
        return 0
    if not shutil.which("tree"):
        print("skipped: `tree` is not installed")
        return 0

    out = _corvane.list_dir(str(tree_dir), depth=3)
    ours = median_seconds(lambda: _corvane.list_dir(str(tree_dir), depth=3))

    def run_tree(*extra):
        subprocess.run(["tree", "-L", "3", "-a", *extra, str(tree_dir)], check=True,
                       stdout=subprocess.DEVNULL)

    peer = median_seconds(run_tree)
    peer_gi = median_seconds(lambda: run_tree("--gitignore"))
    lines = out.count("\n") + 1
    print(f"tree: {tree_dir} (depth 3, {lines} lines from list_dir)")
    print(f"list_dir(depth=3)        {ours * 1e3:8.1f} ms")
    print(f"tree -L 3 -a             {peer * 1e3:8.1f} ms   ratio list_dir/tree {ours / peer:.2f}")
    print(f"tree -L 3 -a --gitignore {peer_gi * 1e3:8.1f} ms   ratio list_dir/tree "
          f"{ours / peer_gi:.2f}")
    less = ("tree reads one level less (ours reads the level below for its summaries) and "
            "prints bytes, never a Python str")
    common.record("list_dir(depth=3)", ours * 1e3, peer * 1e3, "ms", peer_name="tree -L 3 -a",
                  less_work=less)
    common.record("list_dir(depth=3), .gitignore", ours * 1e3, peer_gi * 1e3, "ms",
                  peer_name="tree -L 3 -a --gitignore", less_work=less)
    return 0


if __name__ == "__main__":
    sys.exit(main())
