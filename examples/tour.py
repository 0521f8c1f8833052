"""A tour of _corvane on this repository and its bundled samples.

Calls every function the module has and prints what an agent would read.
Run with `make demo`.
"""
import json
import os
import pathlib
import pprint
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
    print(value if isinstance(value, str) else pprint.pformat(value, width=100, sort_dicts=False))


def tour_refs():
    section("Repository references")
    show("validate_repo('numpy/numpy')", _corvane.validate_repo("numpy/numpy"))
    show("validate_repo('numpy')", _corvane.validate_repo("numpy"))
    text = (SAMPLES / "release-notes.md").read_text()
    show("extract_github_refs(release-notes.md, 'corvane/corvane')",
         _corvane.extract_github_refs(text, "corvane/corvane"))


def tour_search():
    section("Code search")
    src = str(ROOT / "core" / "src")
    show("ripgrep_files([core/src], 'build_matcher', context=1, max_results=8)",
         _corvane.ripgrep_files([src], "build_matcher", context=1, max_results=8))
    show("ripgrep_files([core/src], r'std::\\w+_ptr<', output_mode='count')",
         _corvane.ripgrep_files([src], r"std::\w+_ptr<", output_mode="count"))
    show("ripgrep_files([core/src, python/src], 'ripgrep_files', output_mode='files_with_matches', "
         "relative_to=ROOT)",
         _corvane.ripgrep_files([src, str(ROOT / "python" / "src")], "ripgrep_files",
                                output_mode="files_with_matches", relative_to=str(ROOT)))
    show("ripgrep_files([core/src], r'^namespace \\w+', glob='*.h', match_limit=3)",
         _corvane.ripgrep_files([src], r"^namespace \w+", glob="*.h", match_limit=3))
    show("ripgrep_files([core/src/grep], 'CONST', transform=str.upper, max_results=3)",
         _corvane.ripgrep_files([src + "/grep"], "CONST", transform=str.upper, max_results=3))
    show("ripgrep_files([core/src], '(', ...)", _corvane.ripgrep_files([src], "("))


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


def tour_condense():
    section("Text condensing")
    header = (ROOT / "core" / "src" / "compact.h").read_text()
    readme = "# compact.h\n\n```cpp\n" + header + "```\n"
    text, cache = _corvane.collapse_code_blocks(readme, '{"_n": 0}')
    show("collapse_code_blocks(compact.h as a fenced block, cache)", text)
    show("  cache ids", sorted(json.loads(cache)))
    show("compact_text(compact.h, 300)", _corvane.compact_text(header, 300)[:2])
    # A pull request made of this repository's own sources: every file an
    # added file with its whole text as patch, one comment per file.
    sources = sorted(p for p in (ROOT / "core" / "src").rglob("*") if p.suffix in (".h", ".cc"))
    doc = {
        "type": "pull_request", "number": 1, "repo": "corvane/corvane", "title": "corvane sources",
        "author": "corvane", "body": (SAMPLES / "release-notes.md").read_text(),
        "comments": [{"author": "reviewer", "author_association": "MEMBER" if i % 4 == 0 else "NONE",
                      "created_at": f"2024-01-{1 + i % 28:02d}T00:00:00Z",
                      "body": f"Read {p.name}:\n\n```cpp\n{p.read_text()}```"}
                     for i, p in enumerate(sources)],
        "files": [{"filename": str(p.relative_to(ROOT)), "status": "added",
                   "additions": p.read_text().count("\n"), "deletions": 0,
                   "patch": "".join("+" + line + "\n" for line in p.read_text().splitlines())}
                  for p in sources],
        "reviews": [],
    }
    out, cache = _corvane.compact_discussion(json.dumps(doc), '{"_n": 0}', 20000)
    compacted = json.loads(out)
    show(f"compact_discussion(<{len(json.dumps(doc))} bytes>, budget=20000) note",
         compacted["_compaction"])
    show("  compacted size and element count", (len(out), len(json.loads(cache)) - 1))
    show("  first comment", compacted["comments"][0])


def tour_read_file():
    section("File reading")
    allowed = [str(ROOT)]
    show("read_file('core/src/files.h', end_line=12)",
         _corvane.read_file("core/src/files.h", allowed, end_line=12))
    show("read_file('core/src/files.h', grep='std::string read_file', grep_context=1)",
         _corvane.read_file("core/src/files.h", allowed, grep="std::string read_file",
                            grep_context=1))
    show("read_file('core/src/html.cc', max_chars=200)",
         _corvane.read_file("core/src/html.cc", allowed, max_chars=200))
    show("read_file('../../etc/passwd')", _corvane.read_file("../../etc/passwd", allowed))


def tour_list_dir():
    section("Directory tree")
    notes = {"core": "C++ core", "python": "binding", "tests": "pytest and GoogleTest"}
    show("list_dir(repo, depth=1, annotate=notes.get)",
         _corvane.list_dir(str(ROOT), depth=1, annotate=notes.get))
    show("list_dir('core/src', depth=2, include_size=True, relative_to=repo)",
         _corvane.list_dir(str(ROOT / "core" / "src"), depth=2, include_size=True,
                           relative_to=str(ROOT)))
    show("list_dir(repo, depth=3, glob='*.h')",
         _corvane.list_dir(str(ROOT), depth=3, glob="*.h"))


def tour_github():
    section("GitHub access (against the local stand-in of the tests, not GitHub)")
    sys.path.insert(0, str(ROOT / "tests"))
    from github_standin import StandIn, discussion, discussion_search, issue, pull, search_results
    stand_in = StandIn()
    saved = {k: os.environ.get(k) for k in ("CORVANE_GITHUB_API_URL", "GITHUB_TOKEN", "GH_TOKEN")}
    try:
        os.environ["CORVANE_GITHUB_API_URL"] = stand_in.url
        os.environ["GITHUB_TOKEN"] = "tour-token"
        os.environ.pop("GH_TOKEN", None)
        stand_in.on("/repos/o/r/issues", [issue(12, "Crash on empty input", labels=("bug",),
                                                comments=3),
                                          issue(14, "Faster walk", pr=True)])
        stand_in.on("/repos/o/r/pulls", [pull(14, "Faster walk", draft=True, head="walk")])
        stand_in.on("/search/issues", search_results([issue(12, "Crash on empty input")], 41))
        stand_in.graphql(discussion_search([discussion(3, "How to search?", answered=True)]))
        stand_in.on("/repos/o/r/pulls/14", pull(14, "Faster walk"))
        show("has_git_token()", _corvane.has_git_token())
        show("detect_git_repo(repo)", _corvane.detect_git_repo(str(ROOT)))
        show("github_issues(repo='o/r')", _corvane.github_issues(repo="o/r"))
        show("github_issues(repo='o/r', kind='pr')", _corvane.github_issues(repo="o/r", kind="pr"))
        show("github_issues(repo='o/r', query='crash')",
             _corvane.github_issues(repo="o/r", query="crash"))
        show("git_api('o/r', 'pulls/14', truncate_at=300)",
             _corvane.git_api("o/r", "pulls/14", truncate_at=300))
        show("git_api('o/r', 'nope')", _corvane.git_api("o/r", "nope"))
        show("github_issues(repo='numpy')", _corvane.github_issues(repo="numpy"))
    finally:
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v
        stand_in.close()


STEPS = [tour_refs, tour_search, tour_lines, tour_read_file, tour_html, tour_list_dir,
         tour_condense, tour_github]


def main():
    print(f"_corvane exports: {', '.join(_corvane.__all__)}")
    for step in STEPS:
        step()


if __name__ == "__main__":
    main()
