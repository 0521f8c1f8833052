"""read_file throughput on a generated 50 MB text file.

Times an in-file search (grep with the default two lines of context) and a
plain read of a line range, and prints MB/s beside ripgrep searching the same
file for the same pattern with the same context (`rg -n -C2`), as a ratio.
Usage: bench/bench_read_file.py [SIZE_MB]
"""
import os
import random
import shutil
import subprocess
import tempfile
import time

import common

_corvane = common.corvane()

WORDS = ("read file search line match context window agent text code value index "
         "tree block stream buffer caf\u00e9 \u65e5\u672c").split()
PATTERN = r"needle_\d+ found"


def generate(path, size):
    rng = random.Random(50)
    with open(path, "w") as f:
        written = n = 0
        while written < size:
            n += 1
            if n % 997 == 0:
                line = f"{n}: needle_{n} found here\n"
            else:
                line = f"{n}: " + " ".join(rng.choice(WORDS) for _ in range(rng.randrange(4, 16))) + "\n"
            f.write(line)
            written += len(line.encode())


def best(f, repeat=5):
    out, t_best = None, float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        out = f()
        t_best = min(t_best, time.perf_counter() - t)
    return t_best, out


def main():
    size_mb = common.arguments(__doc__, size=50).size
    tmp = tempfile.mkdtemp(prefix="corvane-bench-")
    try:
        path = os.path.join(tmp, "big.txt")
        generate(path, int(size_mb * 1_000_000))
        mb = os.path.getsize(path) / 1e6
        dirs = [tmp]
        ours, text = best(lambda: _corvane.read_file("big.txt", dirs, grep=PATTERN))
        header = text.split("\n", 1)[0]
        print(f"file: {mb:.1f} MB; {header}")
        line = f"read_file grep      {mb / ours:8.1f} MB/s  {ours * 1000:8.1f} ms"
        rg = shutil.which("rg")
        if rg:
            theirs, out = best(lambda: subprocess.run(
                [rg, "-n", "-C2", PATTERN, path], capture_output=True, text=True).stdout)
            assert out.count("needle_") == text.count("needle_"), "different matches"
            line += f"   rg -n -C2 {mb / theirs:8.1f} MB/s  {theirs * 1000:8.1f} ms" \
                    f"   ratio {ours / theirs:.2f}x"
            common.record(f"grep {mb:.0f} MB", ours * 1000, theirs * 1000, "ms",
                          peer_name="rg -n -C2", target=2.0,
                          less_work="rg writes its lines as bytes to a pipe; ours builds the "
                                    "numbered text as a Python str")
        print(line)
        ours, _ = best(lambda: _corvane.read_file("big.txt", dirs, start_line=1000, end_line=1100))
        print(f"read_file lines     {mb / ours:8.1f} MB/s  {ours * 1000:8.1f} ms")
        ours, _ = best(lambda: _corvane.read_file("big.txt", dirs, max_chars=100_000))
        print(f"read_file whole     {mb / ours:8.1f} MB/s  {ours * 1000:8.1f} ms  (numbered, cut)")
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
