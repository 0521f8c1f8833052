"""list_dir: the tree, summaries, sizes, annotations, globs, skip sets,
ignore files (in real git repositories), display names and errors."""
import os
import subprocess

import pytest

import _corvane as c


@pytest.fixture(autouse=True)
def isolated_git_config(tmp_path_factory, monkeypatch):
    # The walk reads the user's global excludes file; keep the machine's out.
    home = tmp_path_factory.mktemp("home")
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(home / ".config"))
    return home


def make(root, spec):
    """Creates files and directories from {name: str | int | dict | None}:
    text content, a size in bytes, a subdirectory, or an empty directory."""
    root.mkdir(parents=True, exist_ok=True)
    for name, value in spec.items():
        p = root / name
        if isinstance(value, dict):
            make(p, value)
        elif value is None:
            p.mkdir()
        elif isinstance(value, int):
            with open(p, "wb") as f:
                f.truncate(value)
        else:
            p.write_text(value)
    return root


def git_init(path):
    subprocess.run(["git", "init", "-q", str(path)], check=True)


@pytest.fixture
def proj(tmp_path):
    return make(tmp_path / "proj", {
        "README.md": 512,
        "src": {"main.py": 1536, "lib": {"a.py": "", "b.py": "", "sub": {"deep.py": ""}}},
    })


def test_example_tree_with_sizes(proj):
    assert c.list_dir(str(proj), depth=2, include_size=True) == (
        "proj/\n"
        "├── README.md  (512 B)\n"
        "└── src/\n"
        "    ├── lib/           [1 dir, 2 files]\n"
        "    └── main.py  (1.5 KB)")


@pytest.mark.parametrize("depth, expected", [
    (0, "proj/ (empty)"),
    (1, "proj/\n├── README.md\n└── src/           [1 dir, 1 file]"),
    (3, "proj/\n├── README.md\n└── src/\n    ├── lib/\n    │   ├── a.py\n    │   ├── b.py\n"
        "    │   └── sub/           [1 file]\n    └── main.py"),
    (2**64 - 1, "proj/\n├── README.md\n└── src/\n    ├── lib/\n    │   ├── a.py\n    │   ├── b.py\n"
                "    │   └── sub/\n    │       └── deep.py\n    └── main.py"),
])
def test_depth(proj, depth, expected):
    assert c.list_dir(str(proj), depth=depth) == expected


@pytest.mark.parametrize("inside, summary", [
    ({}, ""),
    ({"f": ""}, "           [1 file]"),
    ({"f": "", "g": ""}, "           [2 files]"),
    ({"d": None}, "           [1 dir]"),
    ({"d": None, "e": None}, "           [2 dirs]"),
    ({"d": None, "f": ""}, "           [1 dir, 1 file]"),
    ({"d": None, "e": None, "f": "", "g": ""}, "           [2 dirs, 2 files]"),
])
def test_summaries(tmp_path, inside, summary):
    root = make(tmp_path / "r", {"x": inside})
    assert c.list_dir(str(root)) == "r/\n└── x/" + summary


def test_empty_directory(tmp_path):
    (tmp_path / "e").mkdir()
    assert c.list_dir(str(tmp_path / "e"), depth=5) == "e/ (empty)"


def test_dirs_only_still_counts_files(proj):
    assert c.list_dir(str(proj), depth=2, dirs_only=True) == (
        "proj/\n└── src/\n    └── lib/           [1 dir, 2 files]")


def test_names_in_byte_order(tmp_path):
    root = make(tmp_path / "r", {"b": "", "B": "", "a": "", "_": "", "Z": None})
    assert c.list_dir(str(root)) == "r/\n├── B\n├── Z/\n├── _\n├── a\n└── b"


@pytest.mark.parametrize("size, text", [
    (0, "0 B"), (1023, "1023 B"), (1024, "1.0 KB"), (1536, "1.5 KB"),
    (1048575, "1024.0 KB"), (1048576, "1.0 MB"), (1024**3 - 1, "1024.0 MB"), (1024**3, "1.0 GB"),
    (5 * 1024**4, "5120.0 GB"),
])
def test_format_size(tmp_path, size, text):
    root = make(tmp_path / "r", {"f": size})
    assert c.list_dir(str(root), include_size=True) == f"r/\n└── f  ({text})"


def test_annotations_align_per_directory(tmp_path):
    root = make(tmp_path / "r", {
        "a.py": 1229, "longer_name.py": 10240, "d": {"x": ""}, "z": {"sub": {"q": ""}}})
    notes = {"a.py": "short", "longer_name.py": "long", "d": "dir note", "z/sub": "inner"}
    out = c.list_dir(str(root), depth=2, include_size=True, annotate=notes.get)
    # Widest label of the root's children: "longer_name.py  (10.0 KB)", 25 bytes.
    assert out.split("\n") == [
        "r/",
        "├── a.py  (1.2 KB)" + " " * 11 + "  short",
        "├── d/" + " " * 23 + "  dir note",
        "│   └── x  (0 B)",
        "├── longer_name.py  (10.0 KB)  long",
        "└── z/",
        "    └── sub/           [1 file]  inner",  # one child only: no padding
    ]


def test_annotation_of_a_directory_with_a_summary_follows_the_summary(tmp_path):
    root = make(tmp_path / "r", {"dir": {"f": ""}, "much_longer_file": ""})
    out = c.list_dir(str(root), annotate=lambda p: "N" if p == "dir" else None)
    assert out == "r/\n├── dir/           [1 file]" + " " * 12 + "  N\n└── much_longer_file"


def test_annotate_failures_give_no_annotation(tmp_path):
    root = make(tmp_path / "r", {"a": "", "b": "", "c": "", "d": ""})
    seen = []

    def note(p):
        seen.append(p)
        if p == "a":
            raise RuntimeError("boom")
        return {"b": 42, "c": None, "d": "ok"}[p]

    assert c.list_dir(str(root), annotate=note) == "r/\n├── a\n├── b\n├── c\n└── d  ok"
    assert seen == ["a", "b", "c", "d"]
    # A non-callable fails at every call, so nothing is annotated.
    assert c.list_dir(str(root), annotate="nope") == "r/\n├── a\n├── b\n├── c\n└── d"


def test_annotate_sees_every_entry_in_output_order(proj, tmp_path):
    seen = []
    c.list_dir(str(proj), depth=2, annotate=lambda p: seen.append(p))
    assert seen == ["README.md", "src", "src/lib", "src/main.py"]
    seen.clear()
    c.list_dir(str(proj / "src"), relative_to=str(proj), annotate=lambda p: seen.append(p))
    assert seen == ["src/lib", "src/main.py"]
    seen.clear()
    other = tmp_path / "elsewhere"
    other.mkdir()
    c.list_dir(str(proj / "src"), relative_to=str(other), annotate=lambda p: seen.append(p))
    assert seen == [str(proj / "src" / "lib"), str(proj / "src" / "main.py")]


def test_display_name_relative_to(tmp_path):
    proj = make(tmp_path.resolve() / "proj", {"sub": {"f": ""}})
    sub = str(proj / "sub")
    assert c.list_dir(sub, relative_to=str(tmp_path.resolve())).startswith("proj/sub/\n")
    assert c.list_dir(sub, relative_to=str(tmp_path.resolve()) + "/").startswith("proj/sub/\n")
    assert c.list_dir(sub, relative_to=str(proj / "sub")).startswith("sub/\n")
    assert c.list_dir(sub, relative_to="/nowhere").startswith("sub/\n")
    # The prefix is compared by whole components, not by characters.
    assert c.list_dir(sub, relative_to=str(proj)[:-1]).startswith("sub/\n")
    assert c.list_dir(str(proj) + "/./sub/../sub").startswith("sub/\n")
    # A relative prefix never leads an absolute path.
    assert c.list_dir(sub, relative_to=".").startswith("sub/\n")
    assert c.list_dir(sub, relative_to=str(proj) + "/.").startswith("sub/\n")


def test_hidden_files_and_skip_dirs(tmp_path):
    root = make(tmp_path / "r", {
        ".env": "", ".git": {"HEAD": ""}, "node_modules": {"m": ""}, "build": "", "target": None})
    assert c.list_dir(str(root)) == "r/\n├── .env\n└── build"
    assert c.list_dir(str(root), skip_dirs=[]) == (
        "r/\n├── .env\n├── .git/           [1 file]\n├── build\n"
        "├── node_modules/           [1 file]\n└── target/")
    assert c.list_dir(str(root), skip_dirs=["node_modules"]) == (
        "r/\n├── .env\n├── .git/           [1 file]\n├── build\n└── target/")


def test_skip_set_also_applies_to_the_summary_level(tmp_path):
    root = make(tmp_path / "r", {"a": {"f": "", "node_modules": None, "venv": {"x": ""}}})
    assert c.list_dir(str(root)) == "r/\n└── a/           [1 file]"


@pytest.fixture
def repo(tmp_path):
    root = make(tmp_path / "repo", {
        ".gitignore": "*.log\nout/\n",
        ".ignore": "secret.txt\n",
        "a.py": "", "x.log": "", "secret.txt": "",
        "out": {"gen.py": ""},
        "pkg": {"m.py": "", "n.log": "", "readme.md": ""},
    })
    git_init(root)
    return root


def test_gitignore_inside_a_repository(repo):
    assert c.list_dir(str(repo), depth=2) == (
        "repo/\n├── .gitignore\n├── .ignore\n├── a.py\n└── pkg/\n    ├── m.py\n    └── readme.md")


def test_respect_gitignore_false_keeps_dot_ignore(repo):
    assert c.list_dir(str(repo), depth=2, respect_gitignore=False) == (
        "repo/\n├── .gitignore\n├── .ignore\n├── a.py\n├── out/\n│   └── gen.py\n├── pkg/\n"
        "│   ├── m.py\n│   ├── n.log\n│   └── readme.md\n└── x.log")


def test_gitignore_outside_a_repository_is_not_applied(repo):
    subprocess.run(["rm", "-rf", str(repo / ".git")], check=True)
    out = c.list_dir(str(repo), depth=2)
    assert "x.log" in out and "out/" in out and "secret.txt" not in out


def test_ignore_files_of_parent_directories_count(repo):
    assert c.list_dir(str(repo / "pkg")) == "pkg/\n├── m.py\n└── readme.md"


def test_repository_exclude_and_global_excludes(repo, isolated_git_config):
    (repo / ".git" / "info").mkdir(exist_ok=True)
    (repo / ".git" / "info" / "exclude").write_text("a.py\n")
    (isolated_git_config / ".config" / "git").mkdir(parents=True)
    (isolated_git_config / ".config" / "git" / "ignore").write_text("readme.md\n")
    assert c.list_dir(str(repo), depth=2) == (
        "repo/\n├── .gitignore\n├── .ignore\n└── pkg/\n    └── m.py")


@pytest.mark.parametrize("glob, depth, expected", [
    ("*.py", 1, "repo/\n└── a.py"),  # the last shown level's directories are pruned
    ("*.py", 2, "repo/\n├── a.py\n├── out/\n│   └── gen.py\n└── pkg/\n    └── m.py"),
    ("*.log", 2, "repo/\n├── pkg/\n│   └── n.log\n└── x.log"),  # the whitelist beats .gitignore
    ("secret.txt", 1, "repo/\n└── secret.txt"),  # and .ignore
    ("*", 2, "repo/\n├── .gitignore\n├── .ignore\n├── a.py\n├── out/\n│   └── gen.py\n├── pkg/\n"
             "│   ├── m.py\n│   ├── n.log\n│   └── readme.md\n├── secret.txt\n└── x.log"),
    ("!*.py", 2, "repo/ (empty)"),
    ("*.none", 3, "repo/ (empty)"),
])
def test_glob_whitelist(repo, glob, depth, expected):
    assert c.list_dir(str(repo), depth=depth, glob=glob) == expected


@pytest.mark.parametrize("glob, expected", [
    # Repeated "**" components collapse into one.
    ("**/**/*.py", "repo/\n├── a.py\n├── out/\n│   └── gen.py\n└── pkg/\n    └── m.py"),
    ("pkg/**/**", "repo/\n└── pkg/\n    ├── m.py\n    ├── n.log\n    └── readme.md"),
    ("**/**", "repo/\n├── .gitignore\n├── .ignore\n├── a.py\n├── out/\n│   └── gen.py\n├── pkg/\n"
              "│   ├── m.py\n│   ├── n.log\n│   └── readme.md\n├── secret.txt\n└── x.log"),
    ("**/" * 50 + "m.py", "repo/\n└── pkg/\n    └── m.py"),
])
def test_glob_with_repeated_recursive_components(repo, glob, expected):
    assert c.list_dir(str(repo), depth=2, glob=glob) == expected


def test_glob_does_not_override_the_skip_set(repo):
    make(repo / "node_modules", {"dep.py": ""})
    assert "node_modules" not in c.list_dir(str(repo), depth=2, glob="*.py")
    assert "node_modules/\n" in c.list_dir(str(repo), depth=2, glob="*.py", skip_dirs=[".git"])


def test_glob_with_dirs_only_does_not_prune(repo):
    assert c.list_dir(str(repo), depth=1, glob="*.py", dirs_only=True) == (
        "repo/\n├── out/           [1 file]\n└── pkg/           [1 file]")


def test_invalid_glob_raises(tmp_path):
    with pytest.raises(ValueError):
        c.list_dir(str(tmp_path), glob="a[")


# The tree words a bad glob as the glob compiler's own text.
@pytest.mark.parametrize("glob, text", [
    ("[ab", "unclosed character class; missing ']'"),
    ("{a,b", "unclosed alternate group; missing '}'"),
    ("a\\", "dangling '\\'"),
    ("[[:nope:]]", "unknown character class name 'nope'"),
])
def test_invalid_glob_text(tmp_path, glob, text):
    with pytest.raises(ValueError) as e:
        c.list_dir(str(tmp_path), glob=glob)
    assert e.value.args == (text,)


def test_symbolic_links_are_listed_not_followed(tmp_path):
    root = make(tmp_path / "r", {"real": {"f": 2000}})
    os.symlink(root / "real", root / "link")
    os.symlink(root / "missing", root / "dangling")
    assert c.list_dir(str(root), depth=2, include_size=True) == (
        "r/\n├── dangling  ({} B)\n├── link  ({} B)\n└── real/\n    └── f  (2.0 KB)".format(
            len(str(root / "missing")), len(str(root / "real"))))
    # The listed path itself is resolved.
    assert c.list_dir(str(root / "link")) == "real/\n└── f"


def test_unreadable_directory_is_passed_over(tmp_path):
    if os.geteuid() == 0:
        pytest.skip("root reads every directory")
    root = make(tmp_path / "r", {"locked": {"f": ""}, "ok": ""})
    os.chmod(root / "locked", 0)
    try:
        assert c.list_dir(str(root), depth=2) == "r/\n├── locked/\n└── ok"
    finally:
        os.chmod(root / "locked", 0o755)


def test_non_utf8_names_are_shown_lossily(tmp_path):
    root = tmp_path / "r"
    root.mkdir()
    open(os.path.join(os.fsencode(root), b"bad\xffname"), "w").close()
    assert c.list_dir(str(root)) == "r/\n└── bad\ufffdname"


def test_not_a_directory_is_a_result(tmp_path):
    f = tmp_path / "file.txt"
    f.write_text("x")
    assert c.list_dir(str(f)) == f"Error: '{f}' is not a directory."


@pytest.mark.parametrize("path", ["/no/such/dir", "", "a\0b"])
def test_cannot_resolve(tmp_path, monkeypatch, path):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "a").mkdir()  # "a\0b" must not resolve to "a"
    with pytest.raises(ValueError) as e:
        c.list_dir(path)
    assert e.value.args[0].startswith(f"Cannot resolve '{path}': ")


@pytest.mark.parametrize("kwargs, exc", [
    ({"depth": None}, TypeError),
    ({"depth": -1}, OverflowError),
    ({"skip_dirs": "node_modules"}, TypeError),
    ({"dirs_only": 1}, TypeError),
    ({"glob": 3}, TypeError),
    ({"nope": 1}, TypeError),
])
def test_argument_errors(tmp_path, kwargs, exc):
    with pytest.raises(exc):
        c.list_dir(str(tmp_path), **kwargs)


def test_path_must_be_text(tmp_path):
    with pytest.raises(TypeError):
        c.list_dir(tmp_path)
    with pytest.raises(TypeError):
        c.list_dir(str(tmp_path), 1)  # depth is keyword-only
