"""Time of one call against the length of a hostile pattern.

For each pattern shape, the pattern at 1x, 4x and 16x its base length goes
through ripgrep_lines (one line), ripgrep_files (one small file) and
read_file(grep=...) (the same file); the figures are the seconds of each
call and, at 16x, the growth against 1x (16 is linear). Python's re compiling
and searching the same pattern is the peer, as a ratio at 16x.
Usage: bench/bench_patterns.py [--base N]
"""
import re
import shutil
import tempfile
import time
import warnings

import common

_corvane = common.corvane()

SHAPES = {
    "[ + [:a * N + ]": lambda n: "[" + "[:a" * n + "]",
    "[ + \\W * N + ]": lambda n: "[" + "\\W" * n + "]",
    "[^ + \\W\\S * N + ]": lambda n: "[^" + "\\W\\S" * n + "]",
    "\\x{ * N": lambda n: "\\x{" * n,
    "\\Q + [:a * N": lambda n: "\\Q" + "[:a" * n,
    "(a) * N": lambda n: "(a)" * n,
    "( * N + a + ) * N": lambda n: "(" * min(n, 900) + "a" + ")" * min(n, 900) + "b" * n,
    "ab| * N": lambda n: "ab|" * n,
}


def seconds(f, repeat=3):
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        try:
            f()
        except (ValueError, re.error, RecursionError, OverflowError):
            pass
        best = min(best, time.perf_counter() - t)
    return best


def main():
    base = common.arguments(
        __doc__, extra=lambda p: p.add_argument("--base", type=int, default=2500,
                                                help="base repeat count N (default 2500)")).base
    tmp = tempfile.mkdtemp(prefix="corvane-bench-")
    try:
        with open(f"{tmp}/f.txt", "w") as f:
            f.write("hello a world\n-\n\u00e9\n")
        calls = {
            "ripgrep_lines": lambda p: _corvane.ripgrep_lines(["hello a world"], p, 0),
            "ripgrep_files": lambda p: _corvane.ripgrep_files([tmp], p),
            "read_file": lambda p: _corvane.read_file("f.txt", [tmp], grep=p),
        }
        warnings.simplefilter("ignore")  # re's FutureWarning on '[' inside a class

        def peer(p):
            re.compile(p).search("hello a world")
            re.purge()

        print(f"base N = {base}; seconds at 1x / 4x / 16x, growth 16x/1x; re.compile+search as peer")
        for name, shape in SHAPES.items():
            patterns = [shape(base * m) for m in (1, 4, 16)]
            theirs = seconds(lambda: peer(patterns[2]))
            try:
                re.compile(patterns[2])
                refused = None
            except (re.error, RecursionError, OverflowError) as e:
                refused = f"re refuses the pattern at once ({str(e)[:40]}) and compiles nothing"
            print(f"{name}  ({len(patterns[2]) // 1000} KB at 16x)   re: {theirs:.4f} s")
            for call, f in calls.items():
                t = [seconds(lambda: f(p)) for p in patterns]
                growth = t[2] / t[0] if t[0] > 0 else float("nan")
                ratio = t[2] / theirs if theirs > 0 else float("nan")
                print(f"  {call:14s} {t[0]:8.4f} {t[1]:8.4f} {t[2]:8.4f}   growth {growth:6.1f}"
                      f"   vs re {ratio:7.1f}x", flush=True)
                common.record(f"{name}, {call} at 16x", t[2], theirs, "s",
                              peer_name="re.compile+search", ratio=ratio, less_work=refused)
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
