"""The server manifest as SkillRegistry.from_manifest reports it: every
validation message (each the first error of its file), the inputs that load,
and hostile bytes, which give a message and never a crash or a hang."""
import os

import pytest

from _corvane import SkillRegistry

TOP = ('["name", "instructions", "overview_prefix", "source_root", "source_roots", "trust", '
       '"tools", "embedder", "builtins", "env_file", "workspace", "extensions", "skills"]')
TOOL = ('["name", "description", "parameters", "cypher", "python", "function", "bundled", '
        '"hidden", "rename"]')
OVERRIDE_ONLY = "(only `description:`, `hidden:`, and `rename:` are permitted on overrides)"
IDENT = "^[a-zA-Z_][a-zA-Z0-9_]*$"
SEGMENT = ("must be a single path segment (no embedded `/`) \u2014 parent-walk discovery is "
           "bounded to one level")

ERRORS = [
    ("- a\n", "top-level must be a mapping"),
    ("just text\n", "top-level must be a mapping"),
    ("zeta: 1\nalpha: 2\nname: x\n", f'unknown top-level keys: ["alpha", "zeta"]. Allowed: {TOP}'),
    ("1: x\n", f'unknown top-level keys: ["<non-string-key>"]. Allowed: {TOP}'),
    ("source_root: a\nsource_roots: []\n",
     "specify either source_root (str) or source_roots (list), not both"),
    ("source_root: ''\n", "source_root must be a non-empty string"),
    ("source_root: 5\n", "source_root must be a non-empty string"),
    ("source_roots: []\n", "source_roots must be non-empty when set"),
    ("source_roots: [a, '']\n", "source_roots must be a list of non-empty strings"),
    ("source_roots: a\n", "source_roots must be a list of non-empty strings"),
    ("trust: ~\n", "trust must be a mapping"),
    ("trust: {x: 1}\n", 'unknown trust keys: ["x"]. Allowed: ["allow_python_tools", '
     '"allow_embedder", "allow_query_preprocessor"]'),
    ("trust: {allow_python_tools: yes}\n", "trust.allow_python_tools must be a bool"),
    ("trust: {allow_embedder: 1}\n", "trust.allow_embedder must be a bool"),
    ("trust: {allow_query_preprocessor: ~}\n", "trust.allow_query_preprocessor must be a bool"),
    ("tools: {}\n", "tools must be a list"),
    ("tools: [5]\n", "tools[0] must be a mapping"),
    ("tools: [{timeout: 1, args: 2, cypher: x}]\n",
     f'unknown tool keys: ["args", "timeout"]. Allowed: {TOOL}'),
    ("tools: [{name: a}]\n", 'tools[0] needs exactly one of: ["cypher", "python", "bundled"]'),
    ("tools: [{bundled: grep, cypher: x}]\n",
     'tools[0] has multiple kinds set (["cypher", "bundled"]); pick exactly one'),
    ("tools: [{bundled: 'a b'}]\n",
     f"tools[0] `bundled:` must be a string naming a bundled tool (must match {IDENT})"),
    ("tools: [{bundled: grep, name: x}]\n",
     f'tools[0] bundled override "grep" cannot set `name:` {OVERRIDE_ONLY}'),
    ("tools: [{bundled: grep, function: f, parameters: {}}]\n",
     f'tools[0] bundled override "grep" cannot set `parameters:` {OVERRIDE_ONLY}'),
    ("tools: [{bundled: grep, description: 5}]\n",
     'tools[0] bundled override "grep".description must be a string'),
    ("tools: [{bundled: grep, hidden: 'yes'}]\n",
     'tools[0] bundled override "grep".hidden must be a bool'),
    ("tools: [{bundled: grep, rename: a-b}]\n",
     f'tools[0] bundled override "grep".rename must be a valid identifier ({IDENT}), got "a-b"'),
    ("tools: [{bundled: grep, rename: [x]}]\n",
     'tools[0] bundled override "grep".rename must be a string'),
    ("tools: [{cypher: x}]\n", f"tools[0] needs a string `name:` matching {IDENT}"),
    ("tools: [{name: q, cypher: x, hidden: false}]\n",
     'tools[0] ("q") `hidden:` is only valid on `bundled:` override entries'),
    ("tools: [{name: q, cypher: x, description: [x]}]\n",
     'tools[0] ("q").description must be a string'),
    ("tools: [{name: q, cypher: x, parameters: [x]}]\n",
     'tools[0] ("q").parameters must be a mapping'),
    ("tools: [{name: q, cypher: \"  \\n \"}]\n", 'tools[0] ("q").cypher must be a non-empty string'),
    ("tools: [{name: q, python: ''}]\n", 'tools[0] ("q").python must be a non-empty path string'),
    ("tools: [{name: q, python: t.py, function: x-y}]\n",
     'tools[0] ("q") python tools need `function:` set to a valid Python identifier'),
    ("tools: [{bundled: grep}, {name: grep, cypher: x}]\n", 'duplicate tool name: "grep"'),
    ("tools: [{bundled: grep}, {bundled: grep}]\n", 'duplicate tool name: "grep"'),
    ("embedder: 5\n", "embedder must be a mapping"),
    ("embedder: {module: m, class: C, extra: 1}\n",
     'unknown embedder keys: ["extra"]. Allowed: ["module", "class", "kwargs"]'),
    ("embedder: {class: C}\n", "embedder.module must be a non-empty string (path or dotted name)"),
    ("embedder: {module: m, class: C D}\n",
     f"embedder.class must be a valid identifier matching {IDENT}"),
    ("embedder: {module: m, class: C, kwargs: [1]}\n", "embedder.kwargs must be a mapping"),
    ("builtins: []\n", "builtins must be a mapping"),
    ("builtins: {x: 1}\n", 'unknown builtins keys: ["x"]. Allowed: ["save_graph", "temp_cleanup"]'),
    ("builtins: {save_graph: ~}\n", "builtins.save_graph must be a bool"),
    ("builtins: {temp_cleanup: sometimes}\n",
     'builtins.temp_cleanup must be one of ["never", "on_overview"], got "sometimes"'),
    ("builtins: {temp_cleanup: 5}\n", 'builtins.temp_cleanup must be one of ["never", "on_overview"]'),
    ("builtins: {temp_cleanup: ~}\n", 'builtins.temp_cleanup must be one of ["never", "on_overview"]'),
    ("workspace: 5\n", "workspace must be a mapping"),
    ("workspace: {x: 1}\n",
     'unknown workspace keys: ["x"]. Allowed: ["kind", "root", "watch", "applies_to"]'),
    ("workspace: {kind: Local}\n", 'workspace.kind must be one of ["github", "local"], got "Local"'),
    ("workspace: {kind: 5}\n", 'workspace.kind must be one of ["github", "local"]'),
    ("workspace: {root: ''}\n", "workspace.root must be a non-empty string"),
    ("workspace: {watch: 1}\n", "workspace.watch must be a bool"),
    ("workspace: {applies_to: '  '}\n", "workspace.applies_to: pattern must not be empty"),
    ("workspace: {applies_to: ./}\n",
     "workspace.applies_to: pattern must not be empty after stripping `./` prefix"),
    ("workspace: {applies_to: ' a/b'}\n", f'workspace.applies_to: pattern " a/b" {SEGMENT}'),
    ("workspace: {applies_to: /abs}\n", f'workspace.applies_to: pattern "/abs" {SEGMENT}'),
    ("workspace: {applies_to: ../x}\n", f'workspace.applies_to: pattern "../x" {SEGMENT}'),
    ("workspace: {applies_to: ..}\n", 'workspace.applies_to: pattern ".." must not contain `..`'),
    ("workspace: {applies_to: []}\n", "workspace.applies_to: list must contain at least one pattern"),
    ("workspace: {applies_to: [a, 5]}\n", "workspace.applies_to[1] must be a string"),
    ("workspace: {applies_to: [a, '']}\n",
     "workspace.applies_to[1]: workspace.applies_to: pattern must not be empty"),
    ("workspace: {applies_to: {a: 1}}\n",
     "workspace.applies_to must be a non-empty string (a pattern) or a list of patterns"),
    ("workspace: {kind: local}\n", "workspace.kind: local requires workspace.root to be set"),
    ("workspace: {watch: true}\n", "workspace.watch is only valid with workspace.kind: local"),
    ("extensions: [1]\n", "extensions must be a mapping (downstream-binary-specific keys)"),
    ("extensions: {? [a] : b}\n", "yaml\u2192json conversion failed: key must be a string"),
    ("skills: ''\n", "skills: path must be a non-empty string"),
    ("skills: [false]\n", "skills[0]: `false` is not a valid entry in a `skills:` list "
     "(only `true` for bundled, or a path string)"),
    ("skills: [true, '']\n", "skills[1]: path must be a non-empty string"),
    ("skills: [5]\n", "skills[0]: each entry must be `true` (for bundled) or a path string"),
    ("skills: 5\n",
     "skills must be `false`, `true`, a path string, or a list of (true | path string) entries"),
    # A tag is looked through to the value as written: quoted or block text stays text.
    ("trust: {allow_python_tools: !t \"true\"}\n", "trust.allow_python_tools must be a bool"),
    ("builtins:\n  save_graph: !t |-\n    true\n", "builtins.save_graph must be a bool"),
    ("skills: !pack p\n",
     "skills must be `false`, `true`, a path string, or a list of (true | path string) entries"),
    ("name: 5\n", "name must be a string"),
    ("instructions: [x]\n", "instructions must be a string"),
    ("overview_prefix: true\n", "overview_prefix must be a string"),
    ("env_file: {a: 1}\n", "env_file must be a string"),
]


def load_error(path):
    with pytest.raises(ValueError) as e:
        SkillRegistry.from_manifest(path)
    prefix = f"manifest load failed at {path}: "
    text = str(e.value)
    assert text.startswith(prefix), text
    return text[len(prefix):]


@pytest.mark.parametrize("text,message", ERRORS, ids=[m[:60] for _, m in ERRORS])
def test_manifest_error(tmp_path, text, message):
    path = tmp_path / "app_mcp.yaml"
    path.write_text(text)
    assert load_error(path) == message


def test_invalid_glob_pattern_carries_the_compiler_text(tmp_path):
    path = tmp_path / "app_mcp.yaml"
    path.write_text("workspace: {applies_to: '[a'}\n")
    assert load_error(path).startswith('workspace.applies_to: invalid glob pattern "[a": ')


@pytest.mark.parametrize("text", [
    "", "# only a comment\n", "~\n", "!custom {}\n",
    "source_roots: [a]\ntrust: !t {allow_embedder: !b true}\nembedder: ~\nbuiltins: ~\n"
    "workspace: {kind: local, root: /r, watch: true, applies_to: [' ./tests ', '..x', '.']}\n"
    "tools: [{name: q, cypher: \"\\n MATCH (n)\\n\", rename: dropped}, {bundled: grep, hidden: ~}]\n"
    "name: ~\nextensions: ~\n",
    "source_root: !t \"123\"\nembedder: {module: !t '5', class: C}\n"
    "workspace: {applies_to: [!t \"7\", !t\n  'x']}\n",
    "{embedder: !t, \"name\": n}\n",  # a tag alone before a comma tags an empty value
])
def test_manifest_loads(tmp_path, text):
    path = tmp_path / "app_mcp.yaml"
    path.write_text(text)
    reg = SkillRegistry.from_manifest(path)
    assert len(reg) == 0 and reg.parse_warnings() == []  # skills disabled


def test_find_sibling(tmp_path):
    data = tmp_path / "foo.vqg"
    with pytest.raises(ValueError) as e:
        SkillRegistry.find_sibling(data)
    assert str(e.value) == f"no sibling `<stem>_mcp.yaml` found next to {data}"
    (tmp_path / "foo_mcp.yaml").mkdir()
    with pytest.raises(ValueError):  # a directory of that name is no manifest
        SkillRegistry.find_sibling(data)
    os.rmdir(tmp_path / "foo_mcp.yaml")
    (tmp_path / "foo_mcp.yaml").write_text("")
    found = SkillRegistry.find_sibling(str(data))
    assert type(found).__name__ == "PosixPath" and found == tmp_path / "foo_mcp.yaml"
    with pytest.raises(ValueError):
        SkillRegistry.find_sibling("/")


def test_find_sibling_of_bare_name_looks_in_current_directory(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "foo_mcp.yaml").write_text("")
    assert str(SkillRegistry.find_sibling("foo.vqg")) == "foo_mcp.yaml"


def nested(depth):
    return "extensions: " + "[" * depth + "]" * depth + "\n"


BOMB = "a: &a [x, x, x, x, x, x, x, x, x, x]\n" + "".join(
    f"{chr(98 + i)}: &{chr(98 + i)} [" + ", ".join([f"*{chr(97 + i)}"] * 10) + "]\n"
    for i in range(8))


@pytest.mark.parametrize("data,message", [
    (b"name: caf\xe9\n", "read error: file is not valid UTF-8"),
    (b"name: a\x00b\n", "YAML parse error: control characters are not allowed at line 1 column 8"),
    (b"\xef\xbb\xbfname: 5\n", "name must be a string"),  # a BOM is allowed before YAML
    (b"name: &n x\ninstructions: *n\nextensions: {a: *n}\n", None),
    (b"extensions: &e {a: 1}\nname: *e\n", "name must be a string"),
    (nested(10_000).encode(), "YAML parse error: nesting too deep"),
    (("extensions:\n  bomb:\n" + "".join("    " + l + "\n" for l in BOMB.splitlines())).encode(),
     "yaml\u2192json conversion failed: value expands to more than 100000 nodes"),
    (b"extensions: &a {self: *a}\n",
     "yaml\u2192json conversion failed: value nests deeper than 256 levels"),
    (b"a: 1\n---\nb: 2\n", "YAML parse error: more than one document in the stream"),
    (b"name: [unclosed\n", "YAML parse error:"),
    # Every YAML node costs hundreds of bytes once parsed, so a manifest far
    # beyond any real one is refused before it is parsed.
    pytest.param(b"extensions: {a: [" + b"1," * (1 << 20) + b"1]}\n", "read error: File too large",
                 id="2 MB flow list"),
    # A stray flow entry once read as an endless run of empty documents.
    (b",", 'YAML parse error: unexpected "," at line 1 column 1'),
    (b"name: x\n---\n  ,\n", "YAML parse error: more than one document in the stream"),
])
def test_hostile_manifest_bytes(tmp_path, data, message):
    path = tmp_path / "app_mcp.yaml"
    path.write_bytes(data)
    if message is None:
        assert len(SkillRegistry.from_manifest(path)) == 0
    else:
        assert load_error(path).startswith(message)


def test_manifest_that_is_not_a_readable_file(tmp_path):
    assert load_error(tmp_path / "missing_mcp.yaml") == "read error: No such file or directory"
    (tmp_path / "dir_mcp.yaml").mkdir()
    assert load_error(tmp_path / "dir_mcp.yaml") == "read error: Is a directory"
    os.mkfifo(tmp_path / "fifo_mcp.yaml")  # opening it for reading must not block
    assert load_error(tmp_path / "fifo_mcp.yaml") == "read error: not a regular file"
    big = tmp_path / "big_mcp.yaml"
    with open(big, "wb") as f:
        f.truncate(100 << 20)  # 100 MB, sparse
    assert load_error(big) == "read error: File too large"
