"""Calls every registered function many times, with good and bad arguments,
and checks that reference counts and the memory held stay flat."""
import atexit
import gc
import json
import os
import shutil
import sys
import tempfile

import pytest

import _corvane as c
from conftest import heap_kib_in_use

# A discussion that reaches every compaction step.
LEAK_DOC = {
    "body": "b" * 3000 + "\n```\n" + "c\n" * 30 + "```",
    "comments": [{"author": "u", "author_association": "MEMBER" if i % 3 else "NONE",
                  "created_at": "t", "body": "x" * (100 + 50 * i)} for i in range(60)]
    + [{"author": "ci[bot]", "body": "bot"}],
    "files": [{"filename": "f", "additions": 1, "deletions": 0, "patch": "+l\n" * 100}],
    "reviews": [{"author": "r", "inline_comments": [{"path": "p", "line": 1, "body": "a\nb\nc\nd",
                                                    "replies": [{"body": "ok"}]}]}],
}

# A small real tree for the code search calls (one of them on the parallel
# road, whose thread start-up dominates the round).
LEAK_ROOT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples", "samples")

# (function name, args, kwargs); bad calls are expected to raise.
CALLS = [
    ("validate_repo", ("numpy/numpy",), {}),
    ("validate_repo", ("bad",), {}),
    ("validate_repo", (None,), {}),
    ("validate_repo", ("a", "b"), {}),
    ("validate_repo", (), {"nope": 1}),
    ("extract_github_refs", ("see #1, a/b#2 and https://github.com/x/y/pull/3", "o/r"), {}),
    ("extract_github_refs", ("x", None), {}),
    ("extract_github_refs", ("\ud800", "o/r"), {}),
    ("ripgrep_files", ([LEAK_ROOT], "the|and"), {"context": 1, "max_results": 5, "match_limit": 9}),
    ("ripgrep_files", ([LEAK_ROOT], "^[a-z]+ [0-9]"), {"output_mode": "count", "transform": str.lower}),
    ("ripgrep_files", ([LEAK_ROOT], "x"), {"transform": lambda t: t + "x\n", "output_mode": "files_with_matches"}),
    ("ripgrep_files", ([LEAK_ROOT], "x"), {"transform": lambda t: 1 / 0}),
    ("ripgrep_files", ([LEAK_ROOT], "("), {}),
    ("ripgrep_files", ([LEAK_ROOT], "x"), {"output_mode": "bad"}),
    ("ripgrep_files", ("src", "x"), {}),
    ("ripgrep_files", ([LEAK_ROOT], "x"), {"glob": None}),
    ("ripgrep_lines", (["a", "b", "c"], "b", 1), {}),
    ("ripgrep_lines", (["a"], "(", 0), {}),
    ("ripgrep_lines", ("abc", "b", 0), {}),
    ("ripgrep_lines", (["a"], "a", -1), {}),
    ("list_dir", (".",), {"depth": 2, "include_size": True, "annotate": lambda p: p[:3]}),
    ("list_dir", (".",), {"glob": "*.py", "skip_dirs": ["build"], "annotate": lambda p: 1 / 0}),
    ("list_dir", ("/no/such/dir",), {}),
    ("list_dir", (".",), {"depth": None}),
    ("ripgrep_json_fields", ('{"a": ["x\\ny", 1]}', "y", 1), {}),
    ("ripgrep_json_fields", ("{", "x", 0), {}),
    ("ripgrep_json_fields", ("[]", "(", 0), {}),
    ("ripgrep_json_fields", ("[]", "x", None), {}),
    ("read_file", ("README.md", ["."]), {"grep": "c", "max_chars": 50}),
    ("read_file", ("tests/test_leaks.py", ["."]), {"rows": [0, 2], "transform": str.upper}),
    ("read_file", ("tests/test_leaks.py", ["."]), {"section": "x", "transform": lambda t: 1 / 0}),
    ("read_file", ("../x", ["."]), {"transform": "nope"}),
    ("read_file", ("x", "."), {}),
    ("read_file", ("x", ["."]), {"rows": [-1, 2]}),
    ("html_to_text", ("<h1>T</h1><p>a &amp; b<br><img alt='x'></p>",), {}),
    ("html_to_text", (None,), {}),
    ("collapse_code_blocks", ("```py\n" + "x\n" * 30 + "```\n<details>\n1\n2\n3\n4\n</details>", '{"_n": 1}'), {}),
    ("collapse_code_blocks", ("x", "[]"), {}),
    ("collapse_code_blocks", (b"x",), {}),
    ("compact_text", ("é" * 100, 51, "{}"), {}),
    ("compact_text", ("x", -1), {}),
    ("compact_text", ("x", 1, 2), {}),
    ("compact_discussion", (json.dumps(LEAK_DOC), '{"_n": 0}', 0), {}),
    ("compact_discussion", (json.dumps(LEAK_DOC), None, None, 100), {}),
    ("compact_discussion", ("{",), {}),
    ("compact_discussion", ("[1]", "{}"), {}),
    ("compact_discussion", ("{}", None, 1.5), {}),
    # The GitHub functions on roads that send nothing (their requests are
    # measured against the stand-in in test_github_transport.py).
    ("has_git_token", (), {}),
    ("has_git_token", (1,), {}),
    ("detect_git_repo", ("/no/such/dir",), {}),
    ("detect_git_repo", (None,), {}),
    ("git_api", ("bad", "issues"), {"truncate_at": 5}),
    ("git_api", ("o/r", "x", 1), {}),
    ("github_issues", (), {"repo": "o/r", "number": 3, "labels": "a"}),
    ("github_issues", (), {"repo": "a/b/c", "query": "q"}),
    ("github_issues", (), {"number": -1}),
    ("github_issues", (), {"kind": None}),
    # ElementCache: one object, whose element sets are replaced, not grown.
    ("ElementCache", (), {}),
    ("ElementCache", (1,), {}),
    ("cache.store_elements", ("o/r", 1, json.dumps({"_n": 2, "patch_1": {"type": "patch", "content": "a\nb\nc"},
                                                  "m": {"type": "comment_segment", "content": LEAK_DOC["comments"]}})), {}),
    ("cache.update_elements", ("o/r", 1, '{"cb_2": {"content": [1, {"author": "a", "body": "x", "_index": 3}]}}'), {}),
    ("cache.store_elements", ("o/r", 2, "not json"), {}),
    ("cache.get", ("o/r", 1, "patch_1"), {}),
    ("cache.get", ("o/r", -1, "patch_1"), {}),
    ("cache.available", ("o/r", 1), {}),
    ("cache.retrieve", ("o/r", 1, "patch_1", "2-3"), {}),
    ("cache.retrieve", ("o/r", 1, "m"), {}),
    ("cache.retrieve", ("o/r", 1, "m", None, "x+"), {"context": 1}),
    ("cache.retrieve", ("o/r", 1, "cb_2", "1-1", "x"), {}),
    ("cache.retrieve", ("o/r", 1, "patch_1", None, "["), {}),
    ("cache.retrieve", ("o/r", 1, "nope", "a"), {}),
    ("cache.retrieve", ("o/r", 1, "m"), {"context": None}),
    ("cache.fetch_issue", ("o/r", 1), {"element_id": "patch_1", "grep": "b"}),
    ("cache.fetch_issue", ("bad", 1), {}),
    ("cache.fetch_issue", ("o/r", 1), {}),
    ("cache.fetch_issue", ("o/r", 1), {"refresh": 1}),
    ("cache.compact_and_store", ("o/r", 3, json.dumps(LEAK_DOC)), {}),
    ("cache.compact_and_store", ("o/r", 3, "{"), {}),
    ("cache.compact_and_store", ("o/r", 3, {}), {}),
]

# A manifest with a project layer (one good skill with every predicate, one
# refused file), for the template functions and the skills classes.
SKILLS_TMP = tempfile.mkdtemp(prefix="corvane-leaks-")
atexit.register(shutil.rmtree, SKILLS_TMP, True)
os.makedirs(os.path.join(SKILLS_TMP, "app_mcp.skills"))
with open(os.path.join(SKILLS_TMP, "app_mcp.skills", "s.md"), "w") as f:
    f.write("---\nname: s\ndescription: d\nreferences_tools: [a]\napplies_when:\n"
            "  graph_has_node_type: [T]\n  graph_has_property: {node_type: T, prop_name: p}\n"
            "  tool_registered: t\n  extension_enabled: e\n---\nbody\n")
with open(os.path.join(SKILLS_TMP, "app_mcp.skills", "bad.md"), "w") as f:
    f.write("no front matter")
SKILLS_MANIFEST = os.path.join(SKILLS_TMP, "app_mcp.yaml")
with open(SKILLS_MANIFEST, "w") as f:
    f.write("skills: true\n")
CALLS += [
    ("render_skill_template", ("n", "d"), {}),
    ("render_skill_template", ("n", None), {}),
    ("write_skill_template", (SKILLS_TMP, "s", "d"), {}),  # exists after the first round
    ("write_skill_template", (SKILLS_TMP, " ", "d"), {}),
    ("write_skill_template", (SKILLS_TMP, "s", 5), {}),
]

LEAK_CACHE = c.ElementCache()


def resolve(name):
    if name.startswith("cache."):
        return getattr(LEAK_CACHE, name[len("cache."):])
    return getattr(c, name)


def skills_round():
    reg = c.SkillRegistry.from_manifest(SKILLS_MANIFEST)
    for s in reg.skills():
        (s.name, s.description, s.body, s.provenance, s.auto_inject_hint, s.references_tools,
         s.applies_when, repr(s))
    reg.skill_names(), reg.get("s"), reg.get("x"), reg.parse_warnings(), len(reg), repr(reg)
    "s" in reg
    c.SkillRegistry.find_sibling(os.path.join(SKILLS_TMP, "app.vqg"))
    for bad in (lambda: 5 in reg, lambda: c.SkillRegistry.from_manifest("/no/such_mcp.yaml"),
                lambda: c.SkillRegistry.find_sibling("/no/x.vqg"), lambda: reg.get(None)):
        try:
            bad()
        except (TypeError, ValueError):
            pass

ROUNDS = 3000

# The calls in groups that run as tests of their own (in parallel under
# pytest-xdist): the element cache's drill-down (its calls build on each
# other's elements), the cache's compaction, the other document readers,
# the readers of files and trees, and the rest with the skills classes. Each
# group keeps the bounds the calls had when they ran as one test: a call that
# leaks shows in its group as it did in the whole (a block a round is 3,000
# blocks), while what the bounds allow for is the test process's own noise
# (the pytest-xdist worker's thread allocates while the calls run), which
# does not shrink with the number of calls in a group.
GROUPS = {
    "cache drill-down": lambda n: n.startswith("cache.") and n != "cache.compact_and_store"
    or n == "ElementCache",
    "cache compaction": lambda n: n == "cache.compact_and_store",
    "documents": lambda n: n in ("compact_discussion", "compact_text", "collapse_code_blocks",
                                 "html_to_text"),
    "files": lambda n: n in ("ripgrep_files", "list_dir", "read_file"),
}


def group_calls(group):
    if group in GROUPS:
        return [call for call in CALLS if GROUPS[group](call[0])]
    return [call for call in CALLS if not any(is_in(call[0]) for is_in in GROUPS.values())]


def run_round(calls, skills):
    for name, args, kwargs in calls:
        try:
            resolve(name)(*args, **kwargs)
        except (TypeError, ValueError, OverflowError, UnicodeEncodeError, RuntimeError):
            pass
    if skills:
        skills_round()


@pytest.mark.parametrize("group", [*GROUPS, "the rest"])
def test_refcounts_and_memory_stay_flat(group):
    calls, skills = group_calls(group), group == "the rest"
    for _ in range(200):  # warm caches and lazily built statics
        run_round(calls, skills)
    gc.collect()
    objects_before = len(gc.get_objects())
    blocks_before = sys.getallocatedblocks()
    heap_before = heap_kib_in_use()
    for _ in range(ROUNDS):
        run_round(calls, skills)
    gc.collect()
    assert len(gc.get_objects()) - objects_before < 50
    # Every object the interpreter allocates counts here, also those the
    # collector does not track (str, int, tuples of them): one reference kept
    # by any call would add a block per round.
    assert sys.getallocatedblocks() - blocks_before < ROUNDS // 4
    # A leak of even a few bytes per call shows as megabytes here. Under the
    # sanitizers the allocator is another one, so only objects count there.
    if os.environ.get("CORVANE_ASAN") != "1":
        assert heap_kib_in_use() - heap_before < 4096


def test_every_group_holds_calls():
    assert all(group_calls(group) for group in [*GROUPS, "the rest"])
    assert sum(len(group_calls(group)) for group in [*GROUPS, "the rest"]) == len(CALLS)


def test_every_registered_function_is_exercised():
    called = {name for name, _, _ in CALLS}
    functions = {n for n in c.__all__ if callable(getattr(c, n)) and not isinstance(getattr(c, n), type)}
    assert functions <= called
