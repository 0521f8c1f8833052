"""A tour of _corvane on this repository and its bundled samples.

Calls every function the module has and prints what an agent would read.
Run with `make demo`.
"""
import json
import os
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, os.environ.get("CORVANE_BUILD", str(ROOT / "build")))
SAMPLES = ROOT / "examples" / "samples"

import _corvane  # noqa: E402


def section(title):
    print()
    print("=" * 72)
    print(title)
    print("=" * 72)


def show(label, value):
    print(f"--- {label}")
    print(value if isinstance(value, str) else repr(value))


def tour_refs():
    section("Repository references")
    show("validate_repo('numpy/numpy')", _corvane.validate_repo("numpy/numpy"))
    show("validate_repo('numpy')", _corvane.validate_repo("numpy"))
    text = (SAMPLES / "release-notes.md").read_text()
    show("extract_github_refs(release-notes.md, 'corvane/corvane')",
         _corvane.extract_github_refs(text, "corvane/corvane"))


def tour_lines():
    section("Line search and JSON-field search")
    header = (ROOT / "core" / "src" / "json_grep.h").read_text().splitlines()
    show("ripgrep_lines(json_grep.h, 'CACHED_RE|thread', 1)",
         _corvane.ripgrep_lines(header, "CACHED_RE|thread", 1))
    doc = json.dumps({"samples": {p.name: p.read_text() for p in sorted(SAMPLES.iterdir())}})
    show("ripgrep_json_fields({samples: ...}, '#\\d+', 0)",
         _corvane.ripgrep_json_fields(doc, r"#\d+", 0)[:3])


def tour_html():
    section("HTML to text")
    page = ("<html><head><title>t</title></head><body><h1>corvane</h1>"
            "<p>Source tools for <b>agents</b> &mdash; search, read, list.</p>"
            "<ul><li>code search</li><li>file reading</li></ul>"
            "<table><tr><td>html</td><td>&#x2713;</td></tr></table>"
            "<img src='logo.png' alt='Logo'></body></html>")
    show("html_to_text(<small page>)", _corvane.html_to_text(page))


STEPS = [tour_refs, tour_lines, tour_html]


def main():
    print(f"_corvane exports: {', '.join(_corvane.__all__)}")
    for step in STEPS:
        step()


if __name__ == "__main__":
    main()
