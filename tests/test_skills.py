"""Skill documents, the skills registry, the built-in documents and the
skill template, through the Python classes: documents and directories are
made in temporary folders and resolved with SkillRegistry.from_manifest."""
import json
import os
import pathlib
import re

import pytest

import _corvane
from _corvane import Skill, SkillRegistry, render_skill_template, write_skill_template

MISSING_DELIM = "is missing the `---` YAML frontmatter delimiter at the start of the file"


def doc(name="a", description="b", body="Body\n", extra=""):
    return f"---\nname: {name}\ndescription: {description}\n{extra}---\n{body}"


@pytest.fixture
def project(tmp_path):
    """A manifest with an empty project directory beside it; returns a loader
    that writes files into that directory and resolves the registry."""
    manifest = tmp_path / "app_mcp.yaml"
    manifest.write_text("")
    skills_dir = tmp_path / "app_mcp.skills"
    skills_dir.mkdir()

    def load(files=None, manifest_text="", include_bundled=False):
        for name, data in (files or {}).items():
            (skills_dir / name).write_bytes(data if isinstance(data, bytes) else data.encode())
        manifest.write_text(manifest_text)
        return SkillRegistry.from_manifest(manifest, include_bundled=include_bundled)

    load.dir = skills_dir
    load.manifest = manifest
    return load


# ---------------------------------------------------------------------------
# Documents

@pytest.mark.parametrize("text,name,description,body", [
    (doc(), "a", "b", "Body\n"),
    ("---\r\nname: a\r\ndescription: b\r\n---\r\nBody\r\n", "a", "b", "Body\r\n"),
    ("---\r\nname: a\ndescription: b\n---\nBody", "a", "b", "Body"),  # mixed line ends
    ("---\nname: a\ndescription: b\n---", "a", "b", ""),
    ("---\nname: a\ndescription: b\n---\n\nBody\n", "a", "b", "\nBody\n"),
    (doc(description="x --- y"), "a", "x --- y", "Body\n"),
    (doc(name="1.0", description="true"), "1.0", "true", "Body\n"),  # scalars as written
    (doc(extra="version: 3\nextra: {deep: [1, 2]}\n"), "a", "b", "Body\n"),
    ("---\nname: ~\ndescription: null\n---\n", "~", "null", ""),
    # A byte-order mark may open the YAML text after the delimiter line.
    ("---\n\ufeffname: ~\ndescription: null\n---\n", "~", "null", ""),
])
def test_document_decodes(project, text, name, description, body):
    reg = project({"s.md": text})
    assert reg.parse_warnings() == []
    (skill,) = reg.skills()
    assert (skill.name, skill.description, skill.body) == (name, description, body)


@pytest.mark.parametrize("text,error", [
    ("--- \nname: a\ndescription: b\n---\n", MISSING_DELIM),
    ("\ufeff" + doc(), MISSING_DELIM),
    ("---", MISSING_DELIM),
    ("---\nname: a\ndescription: b\n----\nBody\n", MISSING_DELIM),
    ("---\nname: a\ndescription: b\n--- x\nBody\n", MISSING_DELIM),
    ("---\nname: a\ndescription: b\n---\r", MISSING_DELIM),
    ("---\n---\n", "is missing required frontmatter field `name`"),
    ("---\nname: a\n---\n", "is missing required frontmatter field `description`"),
    ("---\nversion: 1\n---\n", "is missing required frontmatter field `name`"),
    ("---\nName: a\ndescription: b\n---\n", "is missing required frontmatter field `name`"),
    ("---\nname: a\nname: b\ndescription: c\n---\n", "duplicate field `name`"),
    ("---\n- a\n---\n", "struct SkillFrontmatter"),
    (doc(extra="applies_when: 5\n"), "struct AppliesWhen"),
    (doc(extra="applies_when: {graph_has_property: [x]}\n"), "struct GraphPropertyCheck"),
    (doc(extra="applies_when: {graph_has_property: {node_type: T}}\n"), "missing field `prop_name`"),
    (doc(extra="applies_when: {graph_has_property: {}}\n"), "missing field `node_type`"),
    (doc(extra="auto_inject_hint: yes\n"), "is not valid YAML"),
    (doc(extra="auto_inject_hint:\n"), "is not valid YAML"),
    (doc(extra="references_tools: a\n"), "is not valid YAML"),
    (doc(name="[a]"), "is not valid YAML"),
    ("---\nname: [a\n---\n", "is not valid YAML"),
    ("---\n,\n---\n", 'is not valid YAML: unexpected "," at line 1 column 1'),
])
def test_document_refused(project, text, error):
    reg = project({"s.md": text})
    assert len(reg) == 0
    (w,) = reg.parse_warnings()
    assert w["path"] == str(project.dir / "s.md")
    assert error in w["error"], w["error"]
    assert w["error"].startswith(f"skill at {project.dir / 's.md'} ") or \
        w["error"].startswith(f"skill frontmatter at {project.dir / 's.md'} is not valid YAML: ")


def test_fields_and_applies_when(project):
    reg = project({
        "none.md": doc("none"),
        "empty.md": doc("empty", extra="applies_when: {}\nauto_inject_hint: false\n"),
        "null.md": doc("null", extra="applies_when:\nreferences_tools:\n"),
        "one.md": doc("one", extra="applies_when: {tool_registered: t}\nreferences_tools: [x, 2]\n"),
        "all.md": doc("all", extra="applies_when:\n  extension_enabled: e\n  tool_registered: t\n"
                      "  graph_has_property: {prop_name: p, node_type: n}\n"
                      "  graph_has_node_type: [A, B]\n"),
    })
    assert reg.get("none").applies_when is None and reg.get("none").auto_inject_hint is True
    assert reg.get("empty").applies_when == {} and reg.get("empty").auto_inject_hint is False
    assert reg.get("null").applies_when is None and reg.get("null").references_tools == []
    assert reg.get("one").applies_when == {"tool_registered": "t"}
    assert reg.get("one").references_tools == ["x", "2"]
    w = reg.get("all").applies_when
    assert list(w) == ["graph_has_node_type", "graph_has_property", "tool_registered",
                       "extension_enabled"]
    assert w["graph_has_node_type"] == ["A", "B"]
    assert list(w["graph_has_property"].items()) == [("node_type", "n"), ("prop_name", "p")]


@pytest.mark.parametrize("size,ok", [(16384, True), (16385, False)])
def test_hard_size_limit(project, size, ok):
    head = doc(body="")
    reg = project({"big.md": head + "x" * (size - len(head)), "small.md": doc("small")})
    assert "small" in reg
    assert ("a" in reg) is ok
    if not ok:
        (w,) = reg.parse_warnings()
        assert w["error"] == (f"skill at {project.dir / 'big.md'} is 16385 bytes; "
                              "exceeds the 16384 byte hard limit")


BOMB = "bomb:\n  a: &a [x, x, x, x, x, x, x, x, x, x]\n" + "".join(
    f"  {chr(98 + i)}: &{chr(98 + i)} [" + ", ".join([f"*{chr(97 + i)}"] * 10) + "]\n"
    for i in range(8))


def test_hostile_skill_files(project, tmp_path):
    (project.dir / "dir.md").mkdir()
    os.mkfifo(project.dir / "fifo.md")
    os.symlink("loop2.md", project.dir / "loop1.md")
    os.symlink("loop1.md", project.dir / "loop2.md")
    with open(project.dir / "huge.md", "wb") as f:
        f.truncate(100 << 20)
    reg = project({
        "latin1.md": b"---\nname: caf\xe9\ndescription: d\n---\n",
        "nul.md": b"---\nname: a\x00\ndescription: d\n---\n",
        "bom.md": "\ufeff" + doc("bom"),
        "alias.md": doc("alias", extra="references_tools: &r [x]\nreferences_properties: *r\n"),
        "bomb.md": doc("bomb", extra=BOMB),
        "cycle.md": doc("cycle", extra="self: &s [*s]\n"),
        "deep.md": doc("deep", extra="x: " + "[" * 5000 + "]" * 5000 + "\n"),
        "ok.md": doc("ok"),
    })
    assert sorted(reg.skill_names()) == ["alias", "bomb", "cycle", "ok"]
    assert reg.get("alias").references_tools == ["x"]
    errors = {pathlib.Path(w["path"]).name: w["error"] for w in reg.parse_warnings()}
    io = lambda name, text: f"skill I/O error at {project.dir / name}: {text}"
    assert errors["latin1.md"] == io("latin1.md", "file is not valid UTF-8")
    assert errors["dir.md"] == io("dir.md", "Is a directory")
    assert errors["fifo.md"] == io("fifo.md", "not a regular file")
    assert errors["loop1.md"] == io("loop1.md", "Too many levels of symbolic links")
    assert errors["loop2.md"] == io("loop2.md", "Too many levels of symbolic links")
    assert errors["huge.md"] == (f"skill at {project.dir / 'huge.md'} is 104857600 bytes; "
                                 "exceeds the 16384 byte hard limit")
    assert "control characters are not allowed" in errors["nul.md"]
    assert MISSING_DELIM in errors["bom.md"]
    assert "nesting too deep" in errors["deep.md"]
    assert len(errors) == 9


# ---------------------------------------------------------------------------
# Registry

def test_project_layer_without_skills_key(project):
    reg = project({"grep.md": doc("grep"), "mine.md": doc("mine")}, include_bundled=True)
    assert reg.skill_names() == ["grep", "mine"]
    assert {s.provenance for s in reg.skills()} == {"project"}


BUILTINS = ["github_issues", "grep", "list_source", "read_source", "repo_management"]


def test_bundled_layer_needs_both_switches(project):
    reg = project({"mine.md": doc("mine")}, manifest_text="skills: true\n", include_bundled=True)
    assert reg.skill_names() == sorted(BUILTINS + ["mine"])
    assert len(reg) == 6 and repr(reg) == "SkillRegistry(skills=6)"
    assert project(manifest_text="skills: true\n").skill_names() == ["mine"]
    assert project(manifest_text="", include_bundled=True).skill_names() == ["mine"]


def test_precedence_across_layers(project, tmp_path):
    a, b = tmp_path / "a", tmp_path / "b"
    for pack in (a, b):
        pack.mkdir()
        (pack / "foo.md").write_text(doc("foo", body=f"from {pack.name}\n"))
        (pack / "grep.md").write_text(doc("grep", body=f"from {pack.name}\n"))
    (b / "only_b.md").write_text(doc("only_b"))
    reg = project({"grep.md": doc("grep", body="from project\n")},
                  manifest_text="skills: [true, a, b]\n", include_bundled=True)
    assert reg.get("foo").body == "from a\n"
    assert reg.get("foo").provenance == f"domain_pack:{a}"
    assert reg.get("only_b").provenance == f"domain_pack:{b}"
    assert reg.get("grep").body == "from project\n" and reg.get("grep").provenance == "project"
    assert reg.get("read_source").provenance == "bundled"
    assert reg.get("Grep") is None


def test_same_pack_twice_and_two_names_in_one_directory(project, tmp_path):
    pack = tmp_path / "p"
    pack.mkdir()
    (pack / "x.md").write_text(doc("x"))
    reg = project({"one.md": doc("dup", body="1\n"), "two.md": doc("dup", body="2\n")},
                  manifest_text="skills: [p, p]\n")
    assert reg.skill_names() == ["dup", "x"]
    assert reg.get("dup").body in ("1\n", "2\n")  # the later-listed file wins


def test_missing_pack_fails_the_build(project, tmp_path):
    with pytest.raises(ValueError) as e:
        project(manifest_text="skills: [nope]\n")
    assert str(e.value) == (f'skill path "nope" (resolved to {tmp_path / "nope"}) '
                            "does not exist or is not a directory")
    os.symlink("loop", tmp_path / "loop")
    with pytest.raises(ValueError, match="does not exist or is not a directory"):
        project(manifest_text="skills: loop\n")


def test_home_expansion(project, tmp_path, monkeypatch):
    home = tmp_path / "home"
    (home / "skills").mkdir(parents=True)
    (home / "skills" / "h.md").write_text(doc("h"))
    monkeypatch.setenv("HOME", str(home))
    assert project(manifest_text="skills: ~/skills\n").get("h").provenance == \
        f"domain_pack:{home / 'skills'}"
    monkeypatch.delenv("HOME")
    with pytest.raises(ValueError) as e:
        project(manifest_text="skills: ~/skills\n")
    assert f"(resolved to {tmp_path / '~/skills'})" in str(e.value)
    (tmp_path / "~").mkdir()
    with pytest.raises(ValueError, match=r"resolved to .*/~user/s\)"):
        project(manifest_text="skills: ~user/s\n")


def test_relative_manifest_path_resolves_against_current_directory(project, tmp_path, monkeypatch):
    (tmp_path / "pack").mkdir()
    (tmp_path / "pack" / "p.md").write_text(doc("p"))
    project.manifest.write_text("skills: [pack]\n")
    monkeypatch.chdir(tmp_path)
    reg = SkillRegistry.from_manifest("app_mcp.yaml")
    assert reg.get("p").provenance == "domain_pack:pack"


def test_ignored_names_and_warning_order(project, tmp_path):
    p1, p2 = tmp_path / "p1", tmp_path / "p2"
    for p in (p1, p2):
        p.mkdir()
        (p / "bad.md").write_text("no front matter")
    reg = project({"README.txt": "x", "guide.MD": "x", ".md": "x", "bad.md": "nope"},
                  manifest_text="skills: [p2, p1]\n")
    (project.dir / "extra.md").mkdir()
    reg = SkillRegistry.from_manifest(project.manifest, include_bundled=False)
    paths = [w["path"] for w in reg.parse_warnings()]
    assert paths[:2] == [str(p2 / "bad.md"), str(p1 / "bad.md")]
    assert sorted(paths[2:]) == [str(project.dir / "bad.md"), str(project.dir / "extra.md")]
    assert all(list(w) == ["path", "error"] for w in reg.parse_warnings())


def test_names_sorted_by_bytes(project):
    reg = project({"1.md": doc("b"), "2.md": doc("B"), "3.md": doc("a")})
    assert reg.skill_names() == ["B", "a", "b"]
    assert [s.name for s in reg.skills()] == ["B", "a", "b"]


def test_class_surface(project):
    reg = project({"q.md": doc("a'b", body="abc")})
    s1, s2 = reg.get("a'b"), reg.get("a'b")
    assert s1 is not s2 and s1 != s2 and s1.name == s2.name
    assert repr(s1) == "Skill(name='a'b', provenance='project', body_bytes=3)"
    s1.references_tools.append("x")
    assert s1.references_tools == []
    assert "a'b" in reg and "x" not in reg
    with pytest.raises(TypeError, match="argument 'name'"):
        5 in reg
    with pytest.raises(TypeError):
        iter(reg)
    with pytest.raises(TypeError):
        Skill()
    with pytest.raises(TypeError):
        SkillRegistry()
    for cls in (Skill, SkillRegistry):
        assert cls.__module__ == "builtins"
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    with pytest.raises(TypeError):
        reg.skill_names(1)
    with pytest.raises(TypeError):
        SkillRegistry.from_manifest(project.manifest, include_bundled=None)
    empty_dir = project.dir
    for f in empty_dir.iterdir():
        f.unlink()
    assert not SkillRegistry.from_manifest(project.manifest)
    del reg
    assert s1.body == "abc"  # a Skill outlives its registry


# ---------------------------------------------------------------------------
# Built-in documents

DESCRIPTION_STARTS = {
    "grep": "Search code using regex patterns across the configured source roots",
    "read_source": "Read source files from the configured source roots",
    "list_source": "List directory contents under the configured source roots in tree format",
    "github_issues": "Search, list, or fetch GitHub issues, pull requests, and Discussions",
    "repo_management": "Clone GitHub repos into the workspace",
}
HEADINGS = {
    "grep": ["Overview", "Quick Reference", "Choosing a good pattern", "Scoping with `glob`",
             "Reading results", "Common Pitfalls", "When `grep` is the wrong tool", "Size limits"],
    "read_source": ["Overview", "Quick Reference", "Path semantics", "Slicing",
                    "In-file filtering with `grep`", "Output sizing", "Common Pitfalls",
                    "When `read_source` is the wrong tool", "Common patterns"],
    "list_source": ["Overview", "Quick Reference", "When to reach for `list_source`",
                    "Depth control", "Reading the tree output", "Common Pitfalls",
                    "When `list_source` is the wrong tool", "Common patterns"],
    "github_issues": ["Overview", "Quick Reference", "Mode dispatch \u2014 decision tree",
                      "Mode dispatch \u2014 what triggers what",
                      "FETCH compaction and `element_id` drill-down", "SEARCH efficiency",
                      "Common Pitfalls", "When `github_issues` is the wrong tool",
                      "Common patterns", "Authorisation"],
    "repo_management": ["Overview", "Quick Reference", "Workspace types: github vs. local",
                        "SHA-gating and the post-activate hook", "TTL cleanup", "Common patterns",
                        "Common Pitfalls", "When `repo_management` is the wrong tool"],
}
TOOLS = {"repo_management": ["repo_management", "set_root_dir"]}


@pytest.fixture
def builtins(project):
    return project(manifest_text="skills: true\n", include_bundled=True)


def test_builtin_documents(builtins):
    assert builtins.skill_names() == BUILTINS
    total = 0
    for s in builtins.skills():
        assert s.provenance == "bundled" and s.auto_inject_hint is True and s.applies_when is None
        assert s.references_tools == TOOLS.get(s.name, [s.name])
        assert s.description.startswith(DESCRIPTION_STARTS[s.name])
        for clause in ("TRIGGER when", "ALSO TRIGGER", "SKIP"):
            assert clause in s.description
        assert s.body.startswith(f"\n# `{s.name}` methodology\n\n")
        headings = [l[3:] for l in s.body.splitlines() if l.startswith("## ")]
        assert headings == HEADINGS[s.name]
        assert s.body.endswith("\n") and not s.body.endswith("\n\n")
        assert len(s.body.encode()) + len(s.description.encode()) < 4096 - 300
        total += len(s.body.encode())
    assert total < 65536 // 4


# The arguments each built-in document's front matter lists.
ARGUMENTS = {
    "grep": ["pattern", "glob", "max_results"],
    "read_source": ["file_path", "start_line", "end_line", "grep", "grep_context", "max_chars"],
    "list_source": ["path", "depth"],
    "github_issues": ["number", "query", "kind", "state", "element_id", "lines", "grep", "refresh"],
    "repo_management": ["action", "name", "expire_days"],
}


def test_builtin_bodies_name_their_arguments(builtins):
    for s in builtins.skills():
        for argument in ARGUMENTS[s.name]:
            # As code: `name` or name=value.
            assert re.search(f"(?<![\\w.]){argument}(?=[`=])", s.body), (s.name, argument)


def test_builtin_documents_round_trip_through_skill(builtins, tmp_path):
    pack = tmp_path / "copy"
    pack.mkdir()
    originals = builtins.skills()
    for s in originals:
        tools = "".join(f"  - {t}\n" for t in s.references_tools)
        (pack / f"{s.name}.md").write_text(
            f"---\nname: {s.name}\ndescription: {json.dumps(s.description, ensure_ascii=False)}\n"
            f"references_tools:\n{tools}---\n{s.body}")
    (tmp_path / "c_mcp.yaml").write_text("skills: [copy]\n")
    copy = SkillRegistry.from_manifest(tmp_path / "c_mcp.yaml", include_bundled=False)
    assert copy.parse_warnings() == []
    for s in originals:
        c = copy.get(s.name)
        assert (c.name, c.description, c.body, c.references_tools, c.auto_inject_hint) == \
            (s.name, s.description, s.body, s.references_tools, s.auto_inject_hint)


# ---------------------------------------------------------------------------
# Template

def test_render_template():
    text = render_skill_template("demo", "d")
    lines = text.split("\n")
    assert text.endswith("\n") and len(lines) == 41 and lines[40] == ""
    assert [i + 1 for i, l in enumerate(lines) if "demo" in l] == [2, 8, 10, 14, 38]
    assert lines[2] == "description: d"
    assert lines[5] == '#   corvane: ">=0.3.35"'
    assert lines[9] == "#   - demo.<arg_name>"
    assert lines[17] == "<TODO: 2\u20133 sentences. What this skill enables, when to reach for it,"
    assert lines[33] == "\u274c <TODO: specific anti-pattern, framed as a behaviour to avoid>"
    assert lines[39] == "- **<TODO: scenario>** \u2014 use <other tool> because <reason>."
    assert len(render_skill_template("", "").split("\n")) == 41


def test_write_template_targets(tmp_path):
    assert write_skill_template(tmp_path, "grep", "d") == tmp_path / "grep.md"
    md_dir = tmp_path / "dir.md"
    md_dir.mkdir()
    assert write_skill_template(md_dir, "x", "d") == md_dir / "x.md"
    explicit = tmp_path / "deep" / "er" / "Skill.MD"
    assert write_skill_template(str(explicit), "x", "d") == explicit
    missing = tmp_path / "new" / "dir"
    written = write_skill_template(missing, "n", "d")
    assert written == missing / "n.md" and type(written).__name__ == "PosixPath"
    assert written.read_text() == render_skill_template("n", "d")
    # Every file appears whole: no temporary names are left behind.
    assert sorted(p.name for p in tmp_path.iterdir()) == ["deep", "dir.md", "grep.md", "new"]
    assert write_skill_template(tmp_path, " x ", "y") == tmp_path / " x .md"


def test_written_template_is_a_skill(project):
    write_skill_template(project.dir, "demo", "what it does")
    reg = SkillRegistry.from_manifest(project.manifest, include_bundled=False)
    assert reg.get("demo").description == "what it does" and reg.parse_warnings() == []


def test_write_template_refusals(tmp_path):
    target = write_skill_template(tmp_path, "x", "first")
    with pytest.raises(ValueError) as e:
        write_skill_template(tmp_path, "x", "second")
    assert str(e.value) == (f"template write failed: skill I/O error at {target}: "
                            "destination already exists; delete it before re-running")
    assert "first" in target.read_text()
    os.symlink("nowhere.md", tmp_path / "dangling.md")  # never written through
    with pytest.raises(ValueError, match="destination already exists"):
        write_skill_template(tmp_path, "dangling", "d")
    assert not (tmp_path / "nowhere.md").exists()
    (tmp_path / "file").write_text("")
    with pytest.raises(ValueError) as e:
        write_skill_template(tmp_path / "file" / "sub", "x", "d")
    assert str(e.value).startswith(f"template write failed: skill I/O error at {tmp_path / 'file' / 'sub'}: ")
    with pytest.raises(ValueError, match="^template write failed: "):
        write_skill_template(tmp_path, "a\0b", "d")


# Texts that a YAML reader takes for something other than themselves, or
# that end the front matter, when written plainly after "name: ".
HOSTILE = [
    "Use when: x", "#x", "'q", "- x", "? x", "a #b", "line\nbreak", "\n---\ninjected",
    " lead", "trail ", "\ttab", "in\ttab", "true", "False", "yes", "off", "null", "~", "1.0",
    "0x1F", "1_000", "2001-12-14", "12:30", ".inf", "-.5", "<<", "=", "@x", "%x", "*x", "&x", "!x",
    "`x", "|", ">", "{", "[", "]x", "\"q", "x:", "a\rb", "\x01\x1b\x7f", "\x85nel", "\u2028ls",
    "\u00e9t\u00e9 \u2014 \U0001f600", "\ufeffbom", "back\\slash", "x" * 6000,
]


def front_matter_by_pyyaml(text):
    yaml = pytest.importorskip("yaml")
    return yaml.safe_load(text.removeprefix("---\n").split("\n---\n", 1)[0])


@pytest.mark.parametrize("text", HOSTILE, ids=range(len(HOSTILE)))
def test_written_template_reads_back(project, text):
    name = text if len(text) < 200 else "long"
    write_skill_template(project.dir, name, text)
    reg = SkillRegistry.from_manifest(project.manifest, include_bundled=False)
    assert reg.parse_warnings() == []
    skill = reg.get(name)
    assert (skill.name, skill.description) == (name, text)
    rendered = render_skill_template(text, text)
    assert front_matter_by_pyyaml(rendered) == {"name": text, "description": text}
    assert rendered.split("\n---\n", 1)[0].count("\n") == 10  # no line of it broken


@pytest.mark.parametrize("name,description", [
    ("demo", "what it does"),
    ("find_callers", "Find call sites (textually) \u2014 then open them with read_source, it's fast."),
    ("x-y.z", "a:b, a#b, [1], {x}, 100% \"quoted\" -x ?y :z C++/Rust"),
    # Starting with a digit makes no number or date.
    ("2fa", "3D."),
    ("10x-cd", "10 of 20"),
    ("3d.db", "1.0 to 2.0, 2024-01 or 12:30 am"),
])
def test_template_keeps_ordinary_texts_plain(name, description):
    lines = render_skill_template(name, description).split("\n")
    assert lines[1:3] == [f"name: {name}", f"description: {description}"]
    assert (lines[7], lines[9]) == (f"#   - {name}", f"#   - {name}.<arg_name>")
    assert front_matter_by_pyyaml("\n".join(lines)) == {"name": name, "description": description}


# Texts that a YAML 1.1 or 1.2 reader resolves to a number, a date, a
# boolean or a null when written plainly.
RESOLVED = [
    "0b1_0", "0755", "0o17", "0x_1F", "+12", "1_000", "190:20:30", "1:20.5", "1.", ".5", "1.2.3",
    "...", "1e5", "-.inf", ".NaN", "2001-12-14", "2001-12-14 21:59:43.10 -5", "2001-1-1t1:00:00Z",
    "y", "No", "ON", "~", "Null",
]


@pytest.mark.parametrize("text", RESOLVED)
def test_template_quotes_texts_yaml_resolves(text):
    lines = render_skill_template(text, text).split("\n")
    assert lines[1:3] == [f'name: "{text}"', f'description: "{text}"']


@pytest.mark.parametrize("name", [
    "../../outside/evil", "a/b", "{tmp}/abs/evil", "x/", ".", "..", "a\0b",
])
def test_write_template_refuses_names_that_are_not_one_component(tmp_path, name):
    name = name.replace("{tmp}", str(tmp_path))
    dest = tmp_path / "in" / "d"
    with pytest.raises(ValueError, match="^template write failed: "):
        write_skill_template(dest, name, "x")
    with pytest.raises(ValueError, match="^template write failed: "):
        write_skill_template(dest / "explicit.md", name, "x")
    assert list(tmp_path.iterdir()) == []


def test_write_template_refuses_an_empty_destination(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError, match="^template write failed: "):
        write_skill_template("", "x", "d")
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("name,description,message", [
    ("  ", "x", "skill name must not be empty"),
    ("", "x", "skill name must not be empty"),
    ("x", "\t\n", "description must not be empty \u2014 it's the agent's only signal for triggering"),
    ("x", "\u3000", "description must not be empty \u2014 it's the agent's only signal for triggering"),
])
def test_write_template_blank_arguments(tmp_path, name, description, message):
    with pytest.raises(ValueError) as e:
        write_skill_template(tmp_path / "out", name, description)
    assert str(e.value) == message
    assert not (tmp_path / "out").exists()


def test_docstrings():
    assert SkillRegistry.from_manifest.__doc__.startswith("Build a registry from a manifest YAML file.")
    assert SkillRegistry.skill_names.__doc__ == "All resolved skill names, sorted alphabetically."
    assert Skill.__doc__.startswith("A single resolved skill \u2014 frontmatter metadata")
    assert Skill.provenance.__doc__.startswith("Where the skill came from \u2014 one of:")
    assert Skill.name.__doc__ is None
    assert _corvane.write_skill_template.__doc__.startswith("Scaffold a starter SKILL.md")
