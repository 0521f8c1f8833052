"""A tour of _corvane on this repository and its bundled samples.

Calls every function the module has and prints what an agent would read.
Run with `make demo`.
"""
import contextlib
import json
import os
import pathlib
import pprint
import sys
import tempfile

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
    header = (ROOT / "core" / "src" / "grep" / "json_grep.h").read_text().splitlines()
    show("ripgrep_lines(json_grep.h, 'CACHED_RE|thread', 1)",
         _corvane.ripgrep_lines(header, "CACHED_RE|thread", 1))
    doc = json.dumps({"samples": {p.name: p.read_text() for p in sorted(SAMPLES.iterdir())
                                  if p.is_file()}})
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
    header = (ROOT / "core" / "src" / "github" / "compact.h").read_text()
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
    show("read_file('core/src/files/read_file.h', end_line=12)",
         _corvane.read_file("core/src/files/read_file.h", allowed, end_line=12))
    show("read_file('core/src/files/read_file.h', grep='std::string read_file', grep_context=1)",
         _corvane.read_file("core/src/files/read_file.h", allowed, grep="std::string read_file",
                            grep_context=1))
    show("read_file('core/src/files/html.cc', max_chars=200)",
         _corvane.read_file("core/src/files/html.cc", allowed, max_chars=200))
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


@contextlib.contextmanager
def stand_in_for_github():
    """The local stand-in of the tests, started for one section. The API URL
    and a made-up token point the module at it inside this process only; the
    variables are put back afterwards."""
    sys.path.insert(0, str(ROOT / "tests"))
    from github_standin import StandIn
    stand_in = StandIn()
    saved = {k: os.environ.get(k) for k in ("CORVANE_GITHUB_API_URL", "GITHUB_TOKEN", "GH_TOKEN")}
    try:
        os.environ["CORVANE_GITHUB_API_URL"] = stand_in.url
        os.environ["GITHUB_TOKEN"] = "tour-token"
        os.environ.pop("GH_TOKEN", None)
        yield stand_in
    finally:
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v
        stand_in.close()


def tour_github():
    section("GitHub access (against the local stand-in of the tests, not GitHub)")
    with stand_in_for_github() as stand_in:
        from github_standin import discussion, discussion_search, issue, pull, search_results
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


def added_patch(path):
    """A file of this repository as an added file's patch."""
    lines = (ROOT / path).read_text().splitlines()
    return "\n".join([f"@@ -0,0 +1,{len(lines)} @@"] + ["+" + line for line in lines])


def cut(value, limit):
    """`value` with every text in it longer than `limit` characters cut, for
    showing; the cut says how long the text was."""
    if isinstance(value, str):
        return value if len(value) <= limit else value[:limit] + f" ... [{len(value)} chars]"
    if isinstance(value, dict):
        return {k: cut(v, limit) for k, v in value.items()}
    if isinstance(value, list):
        return [cut(v, limit) for v in value]
    return value


def tour_element_cache():
    section("Element cache: fetch, cached notice, drill-down (pull request from the stand-in)")
    with stand_in_for_github() as stand_in:
        from github_standin import (Pages, changed_file, comment, cross_referenced, issue, pull,
                                    review, review_comment)
        # The changed files are four of this repository's sources, added whole:
        # more than the 60,000 bytes a fetched item may take, so it is condensed.
        files = ["core/src/github/fetch_and_store.h", "core/src/github/fetch_and_store.cc",
                 "core/src/github/compact.h", "core/src/github/compact.cc"]
        listing = (ROOT / files[0]).read_text()
        patch_lines = added_patch(files[0]).splitlines()
        hunk = "\n".join(patch_lines[:1] + patch_lines[25:28])  # up to the commented line
        stand_in.on("/repos/o/r/issues/21", issue(
            21, "Element cache for fetched items", pr=True, comments=3,
            html_url="https://github.com/o/r/pull/21",
            body="Keeps what compaction removes, so an agent can drill down. Fixes #12."))
        stand_in.on("/repos/o/r/issues/21/comments", Pages(per_page=100, items=[
            comment(0, "Does `retrieve` take a line range as well as a pattern?", login="erin"),
            comment(1, "Both; here is the header as it stands:\n\n```cpp\n" + listing + "```",
                    login="alice"),
            comment(2, "Thanks, that answers it.", login="erin")]))
        stand_in.on("/repos/o/r/issues/21/timeline", Pages(per_page=100, items=[
            cross_referenced(30, title="Drill into patches")]))
        stand_in.on("/repos/o/r/pulls/21", pull(21) | {
            "head": {"label": "alice:element-cache", "ref": "element-cache"},
            "merged": False, "additions": sum(added_patch(f).count("\n") for f in files),
            "deletions": 0, "changed_files": len(files)})
        stand_in.on("/repos/o/r/pulls/21/reviews", Pages(per_page=100, items=[
            review(1, "CHANGES_REQUESTED", "One question on the overflow head."),
            review(2, "APPROVED", "")]))
        stand_in.on("/repos/o/r/pulls/21/comments", Pages(per_page=100, items=[
            review_comment(11, "Why cut back to the last line feed?", review_id=1,
                           path=files[0], line=27) | {"diff_hunk": hunk}]))
        stand_in.on("/repos/o/r/pulls/21/files", Pages(per_page=100, items=[
            changed_file(f, added_patch(f), status="added",
                         additions=added_patch(f).count("\n"))
            for f in files]))

        cache = _corvane.ElementCache()
        text = cache.fetch_issue("o/r", 21)
        doc = json.loads(text)
        show(f"cache.fetch_issue('o/r', 21): a {len(text.encode())}-byte JSON text; some of its fields",
             {k: doc[k] for k in ("type", "title", "state", "head", "base", "comment_count",
                                   "related_refs")})
        show("  its files (each patch an element, the long ones now previews; cut here at 60)",
             cut(doc["files"], 60))
        show("  its comments", cut(doc["comments"], 300))
        show("  its reviews", cut(doc["reviews"], 200))
        show("cache.available('o/r', 21)", cache.available("o/r", 21))
        requests = len(stand_in.requests)
        show("cache.fetch_issue('o/r', 21) again", cache.fetch_issue("o/r", 21))
        show("  requests sent by the second call", len(stand_in.requests) - requests)

    # Drill-down needs no request: the elements are in the cache.
    source = "core/src/github/fetch_and_store.cc"
    patch_id = next(f["patch_id"] for f in doc["files"] if f["filename"] == source)
    show(f"cache.retrieve('o/r', 21, {patch_id!r}, lines='28-31')  ({source})",
         cache.retrieve("o/r", 21, patch_id, lines="28-31"))
    show(f"cache.retrieve('o/r', 21, {patch_id!r}, grep='OVERFLOW_', context=1)",
         cache.retrieve("o/r", 21, patch_id, grep="OVERFLOW_", context=1))
    show(f"cache.fetch_issue('o/r', 21, element_id={patch_id!r}, grep='^\\+std::string', "
         "context=0)",
         cache.fetch_issue("o/r", 21, element_id=patch_id, grep=r"^\+std::string", context=0))
    show(f"cache.get('o/r', 21, {patch_id!r})", cut(cache.get("o/r", 21, patch_id), 150))
    show("cache.retrieve('o/r', 21, 'nope')", cache.retrieve("o/r", 21, "nope"))

    # A document built here, condensed and stored without any request: a pull
    # request that adds the release notes of the samples.
    notes = (SAMPLES / "release-notes.md").read_text()
    local = {"type": "pull_request", "number": 30, "repo": "corvane/corvane",
             "title": "Release notes", "author": "corvane", "body": "Notes for the release.",
             "comments": [], "reviews": [],
             "files": [{"filename": "examples/samples/release-notes.md", "status": "added",
                        "additions": notes.count("\n"), "deletions": 0,
                        "patch": "\n".join("+" + line for line in notes.splitlines())}]}
    out = json.loads(cache.compact_and_store("corvane/corvane", 30, json.dumps(local)))
    show("cache.compact_and_store('corvane/corvane', 30, <pull request adding release-notes.md>)"
         ": its files", cut(out["files"], 60))
    show("  cache.available('corvane/corvane', 30)", cache.available("corvane/corvane", 30))
    cache.update_elements("corvane/corvane", 30, json.dumps(
        {"note_1": {"type": "text", "content": "kept by the caller\nsecond line"}}))
    show("cache.update_elements('corvane/corvane', 30, {note_1: ...}); available",
         cache.available("corvane/corvane", 30))
    show("  cache.retrieve('corvane/corvane', 30, 'note_1', lines='2-2')",
         cache.retrieve("corvane/corvane", 30, "note_1", lines="2-2"))
    cache.store_elements("corvane/corvane", 30, "{}")
    show("cache.store_elements('corvane/corvane', 30, {}); available",
         cache.available("corvane/corvane", 30))


def tour_skills():
    section("Skills: a server manifest, its project skills and the built-in ones")
    manifest = SAMPLES / "tour_mcp.yaml"
    show("SkillRegistry.find_sibling('examples/samples/tour.vqg'), shown relative to the repo "
         "(no data file needed)",
         _corvane.SkillRegistry.find_sibling(SAMPLES / "tour.vqg").relative_to(ROOT))
    try:
        _corvane.SkillRegistry.find_sibling(SAMPLES / "release-notes.md")
    except ValueError as e:
        show("SkillRegistry.find_sibling('examples/samples/release-notes.md')",
             f"ValueError: {str(e).replace(str(ROOT) + '/', '')}")

    registry = _corvane.SkillRegistry.from_manifest(manifest)
    show("registry = SkillRegistry.from_manifest('examples/samples/tour_mcp.yaml')", repr(registry))
    show("registry.skill_names()", registry.skill_names())
    show("  name and provenance of registry.skills()",
         [(skill.name, skill.provenance) for skill in registry.skills()])
    show("registry.parse_warnings()  (the draft in tour_mcp.skills/ has no description)",
         [{k: v.replace(str(ROOT) + "/", "") for k, v in w.items()}
          for w in registry.parse_warnings()])
    show("len(registry), 'grep' in registry, 'release_checklist' in registry",
         (len(registry), "grep" in registry, "release_checklist" in registry))
    skill = registry.get("corvane_layout")
    show("registry.get('corvane_layout')", repr(skill))
    show("  its properties", {
        "name": skill.name, "description": skill.description, "provenance": skill.provenance,
        "auto_inject_hint": skill.auto_inject_hint, "references_tools": skill.references_tools,
        "applies_when": skill.applies_when, "body": cut(skill.body, 120)})
    grep = registry.get("grep")
    show("registry.get('grep'): a built-in skill", {
        "provenance": grep.provenance, "references_tools": grep.references_tools,
        "auto_inject_hint": grep.auto_inject_hint, "applies_when": grep.applies_when,
        "description": cut(grep.description, 100), "body": cut(grep.body, 100)})
    show("registry.get('nope')", registry.get("nope"))
    project_only = _corvane.SkillRegistry.from_manifest(manifest, include_bundled=False)
    show("SkillRegistry.from_manifest(..., include_bundled=False).skill_names()",
         project_only.skill_names())

    template = _corvane.render_skill_template("changelog", "Keep the changelog in step.")
    show("render_skill_template('changelog', 'Keep the changelog in step.'): first 12 lines",
         "\n".join(template.split("\n")[:12]))
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        written = _corvane.write_skill_template(tmp / "skills", "changelog",
                                                "Keep the changelog in step.")
        show("write_skill_template(<tmp>/skills, 'changelog', ...)  (creates the directory)",
             f"{written.relative_to(tmp)}: {len(written.read_bytes())} bytes, "
             f"the rendered text: {written.read_text() == template}")
        try:
            _corvane.write_skill_template(tmp / "skills", "changelog", "Again.")
        except ValueError as e:
            show("write_skill_template(<tmp>/skills, 'changelog', ...) again",
                 f"ValueError: {str(e).replace(str(tmp) + '/', '<tmp>/')}")
        (tmp / "app_mcp.yaml").write_text("skills: [true]\nsource_root: ''\n")
        try:
            _corvane.SkillRegistry.from_manifest(tmp / "app_mcp.yaml")
        except ValueError as e:
            show("SkillRegistry.from_manifest(<manifest with source_root: ''>)",
                 f"ValueError: {str(e).replace(str(tmp) + '/', '<tmp>/')}")


STEPS = [tour_refs, tour_search, tour_lines, tour_read_file, tour_html, tour_list_dir,
         tour_condense, tour_github, tour_element_cache, tour_skills]


def main():
    print(f"_corvane exports: {', '.join(_corvane.__all__)}")
    for step in STEPS:
        step()


if __name__ == "__main__":
    main()
