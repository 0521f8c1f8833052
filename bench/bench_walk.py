"""Walk benchmark: the gitignore-aware walker beside `rg --files --hidden`.

Walks a large real tree (by default Debian's kernel source, see
bench/common.py) with the parallel and the sequential walk, checks that the parallel walk yields the
same file set as ripgrep given the default skip set as `-g '!NAME/'` globs,
and prints wall times (best of several warm runs) with their ratios.

Usage: python3 bench/bench_walk.py [TREE] [--runs N]
"""
import shutil
import subprocess
import sys
import time

import common

WALK = common.BUILD / "bench" / "walk_bench"


def best_wall(cmd, cwd, runs):
    best = float("inf")
    for _ in range(runs):
        t0 = time.perf_counter()
        subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, check=True)
        best = min(best, time.perf_counter() - t0)
    return best


def main():
    args = common.arguments(__doc__, tree=True, runs=10)
    runs, tree = args.runs, args.tree
    if tree is None:
        return 0
    if not WALK.exists() or not shutil.which("rg"):
        print(f"skipped: {WALK} or rg missing (run `make build`)")
        return 0
    rg = ["rg", "--files", "--hidden", *common.skip_globs(), "."]
    ours_list = [str(WALK), ".", "--list"]

    rg_set = set(subprocess.run(rg, cwd=tree, capture_output=True, check=True)
                 .stdout.splitlines())
    ours_set = set(subprocess.run(ours_list, cwd=tree, capture_output=True, check=True)
                   .stdout.splitlines())
    same = rg_set == ours_set
    print(f"tree {tree}: {len(ours_set)} files (rg: {len(rg_set)}), "
          f"same set: {'yes' if same else 'NO'}")
    if not same:
        for p in sorted(rg_set ^ ours_set)[:10]:
            print("  differs:", p.decode(errors="replace"))

    # Warm the cache, then time.
    best_wall(rg, tree, 2)
    best_wall(ours_list, tree, 2)
    t_rg = best_wall(rg, tree, runs)
    t_rg_plain = best_wall(["rg", "--files", "--hidden", "."], tree, runs)
    t_ours = best_wall(ours_list, tree, runs)
    inproc = {}
    for mode in ("parallel", "sequential"):
        extra = ["--sequential"] if mode == "sequential" else []
        out = subprocess.run([str(WALK), ".", "--runs", str(runs)] + extra, cwd=tree,
                             capture_output=True, text=True, check=True).stdout.split()
        inproc[mode] = float(out[3]) / 1000
    print(f"rg --files --hidden (skip globs)   {t_rg * 1000:8.1f} ms")
    print(f"rg --files --hidden (no globs)     {t_rg_plain * 1000:8.1f} ms")
    print(f"walk_bench --list (process)        {t_ours * 1000:8.1f} ms   "
          f"ratio to rg {t_ours / t_rg:.2f}")
    print(f"parallel walk (in process)         {inproc['parallel'] * 1000:8.1f} ms   "
          f"ratio to rg {inproc['parallel'] / t_rg:.2f}")
    print(f"sequential walk (in process)       {inproc['sequential'] * 1000:8.1f} ms   "
          f"ratio to rg {inproc['sequential'] / t_rg:.2f}")
    for case, ours in (("walk_bench --list (process)", t_ours),
                       ("parallel walk (in process)", inproc["parallel"]),
                       ("sequential walk (in process)", inproc["sequential"])):
        common.record(case, ours * 1000, t_rg * 1000, "ms", peer_name="rg --files")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
