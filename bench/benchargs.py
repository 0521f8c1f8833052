"""Command line shared by the benchmarks that run on a large tree:
[--runs N] [TREE]."""
import pathlib

DEFAULT_TREE = "/work/bench-data/linux"


def runs_and_tree(argv, default_runs):
    """(runs, tree path) from argv; the tree defaults to DEFAULT_TREE."""
    runs = default_runs
    args = list(argv)
    if "--runs" in args:
        i = args.index("--runs")
        runs = int(args[i + 1])
        del args[i:i + 2]
    return runs, pathlib.Path(args[0] if args else DEFAULT_TREE)
