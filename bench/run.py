"""Runs every benchmark in this folder (each bench_*.py), one after another.

Each benchmark prints its own figures beside a real peer's on the same input,
with its default arguments (bench/common.py says which tree the large-tree
benchmarks use). Usage: python3 bench/run.py [name-fragment ...]
"""
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent


def main(argv):
    failed = 0
    for script in sorted(HERE.glob("bench_*.py")):
        if argv and not any(a in script.name for a in argv):
            continue
        print(f"### {script.name}", flush=True)
        failed += subprocess.call([sys.executable, str(script)]) != 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
