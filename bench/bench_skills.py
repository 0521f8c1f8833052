"""SkillRegistry.from_manifest over a project directory of 1,000 skill files
and two packs of 500 (a quarter of the names shared between layers), beside
the floor of plain Python reading the same 2,000 files.

Usage: bench/bench_skills.py [--runs N]. Prints the median wall time of each,
their ratio, and the process's peak resident memory before and after the
builds (the registry holds every document, so the growth is about the size
of the texts).
"""
import pathlib
import resource
import statistics
import sys
import tempfile
import time

import common

_corvane = common.corvane()

BODY = "## Overview\n\n" + "Use the tool for this and that, then read the result.\n" * 20


def write_layer(directory, count, prefix, shared):
    directory.mkdir(parents=True)
    for i in range(count):
        name = f"shared_{i}" if i < shared else f"{prefix}_{i}"
        (directory / f"{name}.md").write_text(
            f"---\nname: {name}\ndescription: \"Skill {name}. TRIGGER when needed.\"\n"
            f"references_tools:\n  - grep\nauto_inject_hint: true\n---\n\n# `{name}`\n\n{BODY}")


def median_seconds(fn, runs):
    fn()
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def main():
    runs = common.arguments(__doc__, runs=15).runs
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        write_layer(root / "app_mcp.skills", 1000, "project", 250)
        write_layer(root / "pack_a", 500, "a", 250)
        write_layer(root / "pack_b", 500, "b", 250)
        manifest = root / "app_mcp.yaml"
        manifest.write_text("skills: [true, pack_a, pack_b]\n")
        files = [p for d in ("app_mcp.skills", "pack_a", "pack_b") for p in (root / d).iterdir()]

        rss_before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        reg = _corvane.SkillRegistry.from_manifest(manifest)
        assert len(reg) == 1000 + 250 + 250 + 5 and reg.parse_warnings() == [], len(reg)
        ours = median_seconds(lambda: _corvane.SkillRegistry.from_manifest(manifest), runs)
        rss_after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        floor = median_seconds(lambda: [p.read_text() for p in files], runs)

    print(f"skills registry, 2,000 files ({len(reg)} resolved): {ours * 1e3:.1f} ms")
    print(f"python read_text of the same files:             {floor * 1e3:.1f} ms")
    print(f"ratio registry / plain read: {ours / floor:.2f}")
    common.record("from_manifest, 2,000 files", ours * 1e3, floor * 1e3, "ms",
                  peer_name="python read_text",
                  less_work="the floor only reads the files; ours also parses and resolves them")
    print(f"peak RSS: {rss_before / 1024:.1f} MiB before, {rss_after / 1024:.1f} MiB after "
          f"{runs + 2} builds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
