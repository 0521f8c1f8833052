"""compact_discussion on a generated 5 MB pull-request document (300
comments, 200 files with patches, 100 reviews with inline comments).

Prints the time (best of several runs) and the peak memory of one
compaction with the default budgets, with and without a cache, beside the
peer: the same document read and written back indented with sorted keys by
Python's json module (the least any compaction has to do), as a ratio.
Peak memory is how far the resident size of a child that holds only the
document text rises above its start during the call. Usage: bench/bench_compact.py [SIZE_MB]
"""
import json
import os
import random
import subprocess
import sys
import tempfile

import common

BUILD = str(common.BUILD)

WORDS = ("the parser fails when input is empty see trace below fixed in commit thanks "
         "caf\u00e9 na\u00efve \u65e5\u672c agent cache patch review").split()


def words(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def body(rng, scale):
    parts = [words(rng, rng.randint(10, 60)) for _ in range(rng.randint(1, 6))]
    if rng.random() < 0.5:
        code = [f"    frame {i}: {words(rng, 6)}" for i in range(rng.randint(5, int(120 * scale)))]
        parts.append("```text\n" + "\n".join(code) + "\n```")
    if rng.random() < 0.2:
        parts.append("<details><summary>Logs</summary>\n\n" + "\n".join(
            words(rng, 8) for _ in range(rng.randint(2, 40))) + "\n</details>")
    return "\n\n".join(parts)


def patch(rng, lines):
    out = []
    for i in range(lines):
        if i % 40 == 0:
            out.append(f"@@ -{i},40 +{i},41 @@ def f{i}():")
        out.append(rng.choice("+- ") + words(rng, rng.randint(2, 12)))
    return "\n".join(out)


def document(size_mb, seed=5):
    rng = random.Random(seed)
    scale = size_mb / 2.6
    assoc = ["OWNER", "MEMBER", "COLLABORATOR", "CONTRIBUTOR", "NONE", "NONE", "NONE"]
    comments = [{"author": rng.choice(["ann", "bob", "cy", "dependabot[bot]"]),
                 "author_association": rng.choice(assoc),
                 "created_at": f"2024-{1 + i % 12:02d}-{1 + i % 28:02d}T10:00:00Z",
                 "body": body(rng, scale)} for i in range(300)]
    files = [{"filename": f"src/module_{i}.py", "status": "modified", "additions": 30, "deletions": 10,
              "patch": patch(rng, rng.randint(20, int(300 * scale)))} for i in range(200)]
    reviews = []
    for r in range(100):
        inline = [{"author": "rev", "path": f"src/module_{rng.randrange(200)}.py", "line": rng.randint(1, 900),
                   "diff_hunk": patch(rng, rng.randint(5, 30)), "body": body(rng, scale / 4),
                   "created_at": "2024-03-01T00:00:00Z",
                   "replies": [{"author": "ann", "created_at": "2024-03-02T00:00:00Z", "body": words(rng, 20)}]
                   * rng.randint(0, 3)} for _ in range(rng.randint(0, 4))]
        reviews.append({"author": "rev", "author_association": "MEMBER", "state": "COMMENTED",
                        "submitted_at": "2024-03-01T00:00:00Z", "body": words(rng, 30), "inline_comments": inline})
    return {"type": "pull_request", "number": 4242, "repo": "org/repo", "title": "A large pull request",
            "state": "open", "author": "ann", "author_association": "MEMBER", "created_at": "2024-01-01T00:00:00Z",
            "updated_at": "2024-06-01T00:00:00Z", "url": "https://github.com/org/repo/pull/4242", "labels": ["perf"],
            "body": body(rng, scale) * 3, "comment_count": 300, "comments": comments, "merged": False,
            "base": "main", "head": "ann:big", "additions": 6000, "deletions": 2000, "changed_files": 200,
            "reviews": reviews, "files": files}


# Runs in a child: reads the document text, then reports the high-water
# mark before and after one call, and the best time of several calls.
CHILD = r"""
import json, sys, time
sys.path.insert(0, sys.argv[1])
import _corvane
def status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1])
def hwm():
    return status("VmHWM:")
def reset_hwm():
    # Since Linux 4.0 writing 5 resets the high-water mark to the current RSS.
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass
text = open(sys.argv[2], encoding="utf-8").read()
mode, repeat = sys.argv[3], int(sys.argv[4])
if mode == "peer":
    run = lambda: json.dumps(json.loads(text), indent=2, sort_keys=True, ensure_ascii=False)
else:
    cache = '{"_n":0}' if mode == "cache" else None
    run = lambda: _corvane.compact_discussion(text, cache)
reset_hwm()
before = status("VmRSS:")
out = run()
after = hwm()
best = float("inf")
for _ in range(repeat):
    t = time.perf_counter()
    run()
    best = min(best, time.perf_counter() - t)
info = {}
if mode != "peer":
    doc, cache_out = out
    note = json.loads(doc).get("_compaction", "")
    info = {"out": len(doc.encode()), "elements": len(json.loads(cache_out)) - 1 if cache_out else 0,
            "tier": note.split(")")[0].replace("Budget compaction (", "") if note.startswith("Budget") else "-"}
print(json.dumps({"best": best, "peak_kib": after - before, **info}))
"""


def measure(path, mode, repeat):
    out = subprocess.check_output([sys.executable, "-c", CHILD, BUILD, path, mode, str(repeat)])
    return json.loads(out)


def main():
    size_mb = common.arguments(__doc__, size=5).size
    text = json.dumps(document(size_mb))
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False, encoding="utf-8") as f:
        f.write(text)
        path = f.name
    try:
        mb = len(text.encode()) / 1e6
        print(f"document: {mb:.2f} MB, 300 comments, 200 files with patches, 100 reviews")
        peer = measure(path, "peer", 5)
        print(f"{'run':<28} {'time':>9} {'peak':>9} {'output':>10} {'elements':>8}  tier  vs peer")
        for mode, label in (("cache", "compact_discussion + cache"), ("none", "compact_discussion")):
            r = measure(path, mode, 5)
            print(f"{label:<28} {r['best'] * 1000:>7.1f}ms {r['peak_kib'] / 1024:>7.1f}MB "
                  f"{r['out']:>10} {r['elements']:>8}  {r['tier']:>4}  {peer['best'] / r['best']:>5.2f}x")
            common.record(label, r["best"] * 1000, peer["best"] * 1000, "ms",
                          peer_name="json loads+dumps",
                          less_work="the peer only reads and writes the JSON back, the least "
                                    "any compaction does")
        print(f"{'peer: json loads+dumps':<28} {peer['best'] * 1000:>7.1f}ms {peer['peak_kib'] / 1024:>7.1f}MB")
    finally:
        os.unlink(path)


if __name__ == "__main__":
    main()
