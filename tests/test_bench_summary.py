"""The summary that `make bench` ends with (bench/run.py), made from small
recorded results instead of a full run."""
import pathlib
import struct
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "bench"))
import run  # noqa: E402


def row(case, ratio, target=None, note=None):
    out = {"case": case, "ours": ratio * 10, "peer": 10.0, "ratio": ratio, "unit": "ms",
           "peer_name": "peer", "target": target}
    if note:
        out["note"] = note
    return out


LESS_WORK = "the peer refuses the pattern at its first escape and compiles nothing"
RESULTS = [
    ("walk", [row("parallel", 0.8), row("sequential", 1.3)]),
    ("patterns", [row(r"\Q + [:a * N, read_file at 16x", 2940.0, note=LESS_WORK)]),
    ("read_file", [row("grep 50 MB", 1.5, target=2.0)]),
]


def test_summary_says_what_targets_are_and_why_rows_are_over():
    text = "\n".join(run.summary_lines(RESULTS))
    assert "4 rows: 2 at or under their target, 2 over" in text
    assert "target is the ratio" in text and "not a failure" in text
    # A row over because its peer does less work says so; one over against a
    # peer that does the same work is named as such.
    over_less, over_same = text.split("over against a peer that does the same work")
    assert LESS_WORK in over_less and "patterns" in over_less
    assert "walk: sequential" in over_same and "patterns" not in over_same


@pytest.mark.parametrize("mode,ours,rg_count_output,verdict", [
    ("content", {"files": None, "total": 3}, b"a.c:2\nb.c:1\n", "same"),
    ("content", {"files": None, "total": 2}, b"a.c:2\nb.c:1\n", "DIFFER (2 vs 3 matching lines)"),
    ("count", {"files": 2, "total": 3}, b"a.c:2\nb.c:1\n", "same"),
])
def test_code_search_bench_checks_content_rows_too(mode, ours, rg_count_output, verdict):
    import bench_ripgrep_files as b
    assert b.check(mode, ours, b.check_summary("count", rg_count_output)) == verdict


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", data[16:24])


def test_chart_has_a_legend_and_fits_a_screen(tmp_path):
    pytest.importorskip("matplotlib")
    many = [(f"bench{i // 12}", [row(f"case number {i} with a long label", 0.4 + (i % 9) / 4)])
            for i in range(106)]
    path = tmp_path / "summary.png"
    labels = run.write_chart(many + RESULTS, path)
    assert {"at or under its target", "over its target", "over: the peer does less work"} <= set(labels)
    width, height = png_size(path)
    assert width <= 1920 and height <= 1080, (width, height)
